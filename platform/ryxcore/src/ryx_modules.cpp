/* Format dispatch: the table from format code to module file and export
 * names, loading modules from libryxcore's own directory, and the module
 * version test. */
#include "ryx_host.h"
#include "ryx_version.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

struct FormatEntry {
  std::string module;           // lib<module>.so
  std::string fmt;              // ryx<FMT>ReadNextScanLine ...
  std::string word;             // ryxGet<V>Version
  int32_t major, minor, micro;  // the version asked for
};

/* An entry asking for the module version ryx_codes.h gives for the word. */
#define MODULE(file, fmt, word) \
  { file, fmt, #word, RYX_MODULE_VERSION_##word }

const std::map<int32_t, FormatEntry> &builtinFormats() {
  static const std::map<int32_t, FormatEntry> table = {
      {ryxJPEG, MODULE("ryxjpeg", "JPEG", Jpeg)},     {ryxTIFF, MODULE("ryxtiff", "TIFF", Tiff)},
      {ryxG4, MODULE("ryxtiff", "G4", Tiff)},         {ryxG3, MODULE("ryxtiff", "G3", Tiff)},
      {ryxBMP, MODULE("ryxbmp", "BMP", Bmp)},         {ryxASC85, MODULE("ryxasc", "ASC85", Asc85)},
      {ryxLZW, MODULE("ryxlzw", "LZW", Lzw)},         {ryxJP2, MODULE("ryxjp2", "JP2", Jp2)},
      {ryxJ2K, MODULE("ryxjp2", "J2K", Jp2)},         {ryxFLATE, MODULE("ryxflate", "Flate", Flate)},
      {ryxPSD, MODULE("ryxpsd", "PSD", Psd)},         {ryxPSB, MODULE("ryxpsd", "PSD", Psd)},
      {ryxPNG, MODULE("ryxpng", "PNG", Png)},         {ryxDCRAW, MODULE("ryxdcraw", "DCRaw", Dcraw)},
      {ryxRLE, MODULE("ryxrle", "RLE", Rle)},         {ryxWMP, MODULE("ryxwmp", "WMP", Wmp)},
      {ryxBZIP2, MODULE("ryxbzip2", "BZIP2", Bzip2)}, {ryxJBIG, MODULE("ryxjbig", "JBIG", Jbig)},
      {ryxJBIG2, MODULE("ryxjbig2", "JBIG2", JBIG2)},
  };
  return table;
}
#undef MODULE

/* Entries added with ryxRegisterFormatModule. */
std::mutex registeredLock;
std::map<int32_t, FormatEntry> registered;

bool lookupFormat(int32_t code, FormatEntry &out) {
  {
    std::lock_guard<std::mutex> hold(registeredLock);
    auto it = registered.find(code);
    if (it != registered.end()) {
      out = it->second;
      return true;
    }
  }
  auto it = builtinFormats().find(code);
  if (it == builtinFormats().end()) return false;
  out = it->second;
  return true;
}

template <typename Fn>
Fn exportOf(void *lib, const std::string &name) {
  return reinterpret_cast<Fn>(dlsym(lib, name.c_str()));
}

/* "ryxtiff", "libryxtiff" and "libryxtiff.so" all name libryxtiff.so. */
std::string moduleFileName(const std::string &name) {
  if (name.compare(0, 3, "lib") == 0 && name.size() > 3)
    return name.find(".so") != std::string::npos ? name : name + ".so";
  return "lib" + name + ".so";
}

/* Modules stay loaded from their first use until libryxcore itself is
 * unloaded, so that records made one after another do not map, relocate and
 * unmap the same module each time: a record's bindings use the handle kept
 * here and never close it. */
class KeptModules {
 public:
  // Modules are not closed at exit: a module may have started threads of
  // its libraries (LibRaw's OpenMP workers) that would run on in unmapped
  // code; the process's end releases them.

  /* The module of file, loaded on first use; NULL when it cannot be loaded
   * (dlerror tells why). */
  void *open(const std::string &module, const std::string &file) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = handles_.find(file);
    if (it != handles_.end()) return it->second;
    void *kept = dlopenwr(module.c_str(), 0);
    if (kept) handles_[file] = kept;
    return kept;
  }

 private:
  std::mutex lock_;
  std::map<std::string, void *> handles_;
};

KeptModules &keptModules() {
  static KeptModules kept;
  return kept;
}

/* Loads the module of an entry and runs its version test; NULL after a
 * message when it is missing or refuses. */
void *loadModule(ryx_info *info, const FormatEntry &entry) {
  std::string file = moduleFileName(entry.module);
  void *lib = keptModules().open(entry.module, file);
  if (!lib) {
    const char *why = dlerror();
    ryx::errorf(info, "Unable to load module %s: %s", file.c_str(), why ? why : "not found");
    return nullptr;
  }
  std::string testName = "ryxGet" + entry.word + "Version";
  auto test = exportOf<ryx_version_export>(lib, testName);
  if (!test) {
    ryx::errorf(info, "Module %s has no version test %s.", file.c_str(), testName.c_str());
    return nullptr;
  }
  if (!test(info, entry.major, entry.minor, entry.micro)) {
    ryx::errorf(info, "Module %s does not serve version %d.%d.%d.", file.c_str(), entry.major, entry.minor,
                entry.micro);
    return nullptr;
  }
  return lib;
}

}  // namespace

namespace ryx {

bool isKnownFormat(int32_t code) {
  FormatEntry entry;
  return code == ryxRAW || isChainedFormat(code) || lookupFormat(code, entry);
}

bool isFilterFormat(int32_t code) {
  return code == ryxASC85 || code == ryxLZW || code == ryxFLATE || code == ryxRLE || code == ryxBZIP2;
}

bool isChainedFormat(int32_t code) { return code == ryxG4ASC85 || code == ryxJPEGASC85; }

int32_t chainedBaseFormat(int32_t code) {
  return code == ryxG4ASC85 ? ryxG4 : code == ryxJPEGASC85 ? ryxJPEG : code;
}

const RyxBinding *bindFormat(ryx_info *info, int32_t code);

// Names and bindings are built in strings and a deque: a failed allocation
// there fails the binding.
const RyxBinding *bind(ryx_info *info, int32_t code) {
  try {
    return bindFormat(info, code);
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return nullptr;
  }
}

const RyxBinding *bindFormat(ryx_info *info, int32_t code) {
  for (const RyxBinding &b : info->host->bindings)
    if (b.code == code) return &b;
  FormatEntry entry;
  if (!lookupFormat(code, entry)) {
    errorf(info, "Format code %d is not supported.", code);
    return nullptr;
  }
  void *lib = loadModule(info, entry);
  if (!lib) return nullptr;
  RyxBinding b;
  b.code = code;
  b.lib = lib;
  b.file = moduleFileName(entry.module);
  const std::string &f = entry.fmt;
  b.getInfo = exportOf<ryx_getinfo_export>(lib, "ryx" + f + "GetInfo");
  b.readLine = exportOf<ryx_readline_export>(lib, "ryx" + f + "ReadNextScanLine");
  b.writeLine = exportOf<ryx_writeline_export>(lib, "ryx" + f + "WriteNextScanLine");
  b.toFrame = exportOf<ryx_toframe_export>(lib, "ryx" + f + "ToFrameBuffer");
  b.fromFrame = exportOf<ryx_fromframe_export>(lib, "ryxFrameBufferTo" + f);
  b.destroy = exportOf<ryx_destroy_export>(lib, "ryxDestroy" + f);
  b.copyPage = exportOf<ryx_copypage_export>(lib, "ryx" + f + "CopyPage");
  b.transform = exportOf<ryx_transform_export>(lib, "ryx" + f + "Transform");
  b.quickInfo = exportOf<ryx_quickinfo_export>(lib, "ryx" + f + "QuickGetImageInfo");
  b.checkStream = exportOf<ryx_checkstream_export>(lib, "ryx" + f + "CheckStream");
  info->host->bindings.push_back(b);
  return &info->host->bindings.back();
}

void unloadAll(ryx_info *info) {
  info->host->bindings.clear();
  if (info->host->modules.tiffhandle) {
    dlclose(info->host->modules.tiffhandle);
    info->host->modules.tiffhandle = nullptr;
  }
}

std::string ownDirectory() {
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void *>(&dlopenwr), &where) || !where.dli_fname) return ".";
  std::string path = where.dli_fname;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const char *versionRefusal(const ryx_version &own, int32_t major, int32_t minor, int32_t micro) {
  if (major != own.major) return "Major";
  if (minor > own.minor) return "Minor";
  if (minor == own.minor && micro > own.micro) return "Micro";
  return nullptr;
}

std::string versionText(const ryx_version &own, const char *refusal) {
  std::string part = refusal;
  std::string lower = part;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  return part + " " + own.word + " Version Mismatch: Incorrect " + lower + " version.";
}

}  // namespace ryx

extern "C" {

RYX_API void *dlopenwr(const char *name, int flags) {
  if (!name || !*name || strchr(name, '/')) return nullptr;
  std::string path = ryx::ownDirectory() + "/" + moduleFileName(name);
  return dlopen(path.c_str(), flags ? flags : RTLD_NOW | RTLD_LOCAL);
}

RYX_API void *dlsymwr(void *handle, const char *name) {
  if (!handle || !name) return nullptr;
  return dlsym(handle, name);
}

RYX_API int ryxModuleVersionTest(ryx_info *info, const ryx_moduleversion *module, int32_t major,
                                 int32_t minor, int32_t micro) {
  if (!info || !module || !module->word) return 0;
  const ryx_version own{module->word, module->major, module->minor, module->micro};
  const char *refusal = ryx::versionRefusal(own, major, minor, micro);
  if (!refusal) return 1;
  ryxError(info, ryx::versionText(own, refusal).c_str());
  if (!module->longreport) return 0;
  ryxError(info, "\n");
  char *line = static_cast<char *>(malloc(1024));
  if (!line) return 0;
  snprintf(line, 1024, "Library version Major=%d Minor=%d Micro=%d\n", own.major, own.minor, own.micro);
  ryxError(info, line);
  snprintf(line, 1024, "Caller expects Major=%d Minor=%d Micro=%d\n", major, minor, micro);
  ryxError(info, line);
  Dl_info where{};
  std::string name = "unknown";
  if (module->anchor && dladdr(module->anchor, &where) && where.dli_fname) {
    name = where.dli_fname;
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.find(".so"));
  }
  snprintf(line, 1024, "Module name: %s.so", name.c_str());
  ryxError(info, line);
  ryxError(info, "\n");
  free(line);
  return 0;
}

RYX_API int ryxRegisterFormatModule(int32_t code, const char *module, const char *fmt,
                                    const char *versionword, int32_t major, int32_t minor, int32_t micro) {
  if (code <= ryxRAW || ryx::isChainedFormat(code)) return 0;
  std::lock_guard<std::mutex> hold(registeredLock);
  if (!module) {
    registered.erase(code);
    return 1;
  }
  if (!*module || strchr(module, '/') || !fmt || !*fmt || !versionword || !*versionword) return 0;
  registered[code] = FormatEntry{module, fmt, versionword, major, minor, micro};
  return 1;
}

}  // extern "C"

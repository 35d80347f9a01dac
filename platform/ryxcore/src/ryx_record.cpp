/* Life cycle of a translation record: creation with the caller's allocator
 * and version, destruction that finishes an output and releases everything
 * the record holds. */
#include "ryx_host.h"
#include "ryx_version.h"
#include "uvo_process.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

/* Frees what modules leave in the record for the host: the page's
 * attributes and a BMP writer's pending strip. The work and frame buffers
 * are not freed here: a reader points them into the caller's source, and a
 * writer's block has been handed to the caller when the output finished. */
void freeModuleBlocks(ryx_info *info) {
  ryx::freePageAttributes(info);
  if (info->stripbuffer) {
    info->freefn(info->stripbuffer);
    info->stripbuffer = nullptr;
  }
  if (info->host->frame.block) {
    info->freefn(info->host->frame.block);
    info->host->frame = RyxFrameRows{};
  }
}

/* The JBIG2 decoder program of this build or installation, when it stands
 * among the helper programs. */
void defaultJbig2Program(ryx_info *info) {
  std::string program =
      uvo_process::helperProgram(reinterpret_cast<const void *>(&freeModuleBlocks), "jbig2dec");
  if (program.empty()) return;
  info->host->jbig2 = program;
  info->jbig2executable = &info->host->jbig2[0];
}

/* The records made here, by address, with their state. Records are made
 * and destroyed on any thread; the table is built once and never destroyed,
 * so that a record destroyed during the process's exit still finds it. */
struct RecordTable {
  std::mutex lock;
  std::unordered_map<const ryx_info *, ryx_host *> states;
};

RecordTable &recordTable() {
  static RecordTable *table = new RecordTable;
  return *table;
}

}  // namespace

namespace ryx {

ryx_host *stateOf(const ryx_info *info) {
  if (!info) return nullptr;
  RecordTable &table = recordTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.states.find(info);
  return it == table.states.end() ? nullptr : it->second;
}

bool enterRecord(const ryx_info *info, ryx_host *host) {
  RecordTable &table = recordTable();
  std::lock_guard<std::mutex> hold(table.lock);
  try {
    table.states[info] = host;
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void leaveRecord(const ryx_info *info) {
  RecordTable &table = recordTable();
  std::lock_guard<std::mutex> hold(table.lock);
  table.states.erase(info);
}

}  // namespace ryx

extern "C" {

RYX_API ryx_info *_ryxCreateInfo(ryx_allocfn allocfn, ryx_freefn freefn, ryx_reallocfn reallocfn,
                                 ryx_handlerfn errorfn, ryx_handlerfn warningfn, ryx_handlerfn messagefn,
                                 int32_t options, int32_t major, int32_t minor, int32_t micro) {
  (void)options;
  const ryx_version own{"Ryxcore", RYX_VERSION_MAJOR, RYX_VERSION_MINOR, RYX_VERSION_MICRO};
  if (const char *refusal = ryx::versionRefusal(own, major, minor, micro)) {
    if (errorfn) errorfn(0, ryx::versionText(own, refusal).c_str());
    return nullptr;
  }
  bool anyAllocator = allocfn || freefn || reallocfn;
  if (anyAllocator && !(allocfn && freefn && reallocfn)) return nullptr;
  if (!anyAllocator) {
    allocfn = malloc;
    freefn = free;
    reallocfn = realloc;
  }
  auto *info = static_cast<ryx_info *>(calloc(1, sizeof(ryx_info)));
  if (!info) return nullptr;
  // The host's containers allocate in its constructor, which a nothrow new
  // does not shield.
  try {
    info->host = new ryx_host;
  } catch (const std::bad_alloc &) {
    info->host = nullptr;
  }
  if (!info->host) {
    free(info);
    return nullptr;
  }
  info->allocfn = allocfn;
  info->freefn = freefn;
  info->reallocfn = reallocfn;
  info->errorfn = errorfn;
  info->warningfn = warningfn;
  info->messagefn = messagefn;
  info->host->userError = errorfn;
  info->host->userWarning = warningfn;
  info->host->userMessage = messagefn;
  info->modules = &info->host->modules;
  info->state = ryxDEFAULTSTATE;
  info->srcbitspersample = 8;
  info->destbitspersample = 8;
  info->srccurrentpage = 1;
  try {
    defaultJbig2Program(info);
  } catch (const std::bad_alloc &) {
    delete info->host;
    free(info);
    return nullptr;
  }
  if (!ryx::enterRecord(info, info->host)) {
    delete info->host;
    free(info);
    return nullptr;
  }
  return info;
}

RYX_API void ryxDestroyInfo(ryx_info **slot) {
  if (!slot || !*slot) return;
  ryx_info *info = *slot;
  if (info->host->destPrepared && !info->host->destFinished) ryx::finishOutput(info);
  ryx::endReader(info);
  if (info->host->chain) {
    ryx_info *chain = info->host->chain;
    info->host->chain = nullptr;
    ryxDestroyInfo(&chain);
  }
  freeModuleBlocks(info);
  ryx::closeSource(info);
  /* The camera-raw module leaves the TIFF it converted to for the host. */
  if (info->srcistemp) uvo_process::removeTempFile(info->srcfilename);
  /* A file a module wrote without the library finishing it is put in place
   * unless an error was reported since it was opened. */
  if (info->host->destStaging) ryx::finishOutputFile(info);
  ryx::closeDestination(info);
  ryx::unloadAll(info);
  ryx::leaveRecord(info);
  delete info->host;
  free(info);
  *slot = nullptr;
}

}  // extern "C"

// Image types by name, extension and signature, read from the library's
// format table.
#include "image_types.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include <strings.h>
#include "uvoqil.h"

#include "io/formats.h"
#include "ryxcore.h"

namespace qilconvert {

namespace {

const uint16_t kDngVersionTag = 50706;

uint32_t readUnsigned(const uint8_t *p, int bytes, bool little) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[little ? i : bytes - 1 - i]) << (8 * i);
  return v;
}

/* Whether the first directory of a TIFF file carries a DNG version: a
 * camera's raw data in a TIFF container, which the TIFF reader would take
 * for a plain image (or its small preview). */
bool firstDirectoryIsDng(FILE *f, const uint8_t *head) {
  const bool little = head[0] == 'I';
  const uint32_t offset = readUnsigned(head + 4, 4, little);
  uint8_t count[2];
  if (fseek(f, long(offset), SEEK_SET) != 0 || fread(count, 1, 2, f) != 2) return false;
  const uint32_t entries = readUnsigned(count, 2, little);
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t entry[12];
    if (fread(entry, 1, sizeof entry, f) != sizeof entry) return false;
    if (readUnsigned(entry, 2, little) == kDngVersionTag) return true;
  }
  return false;
}

/* Whether the camera-raw module (LibRaw underneath, which knows its own
 * formats by their contents) can decode the file. */
bool cameraRawDecodes(const std::string &path) {
  ryx_info *info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info == nullptr) return false;
  ryxUseDefaultHandlers(info);
  int32_t decodable = 0, layout = 0;
  uint32_t width = 0, height = 0;
  const bool decodes = ryxSetSourceType(info, qil_format(QIL_ImageCameraRaw)->ryxCode) &&
                       ryxSetSourceFile(info, path.c_str()) &&
                       ryxQuickGetImageInfo(info, &decodable, &width, &height, &layout) && decodable == 1;
  ryxDestroyInfo(&info);
  return decodes;
}

/* A type qilconvert can write: a file output with a name of its own. */
bool writableByName(int32_t type) {
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  return f != nullptr && (f->writeTo & QIL_OutFile) != 0 && f->extensions[0] != '\0';
}

}  // namespace

int32_t outputTypeFromName(const std::string &name) {
  int32_t type = qil_formatFromExtension(name.c_str());
  return writableByName(type) ? type : -1;
}

int32_t typeFromExtension(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return -1;
  return qil_formatFromExtension(path.substr(dot + 1).c_str());
}

bool isWritableType(int32_t type) { return writableByName(type); }

int32_t typeFromContents(const std::string &path) {
  uint8_t head[16] = {0};
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  const size_t got = fread(head, 1, sizeof head, f);
  const int32_t type = qil_formatFromSignature(head, got);
  const bool dng = type == QIL_ImageTiff && firstDirectoryIsDng(f, head);
  fclose(f);
  /* Camera raw formats share no signature: their module is asked when
   * nothing else matches, and for DNG files. */
  if ((type < 0 || dng) && cameraRawDecodes(path)) return QIL_ImageCameraRaw;
  return type;
}

const char *typeName(int32_t type) {
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  return f != nullptr ? f->name : "unknown";
}

}  // namespace qilconvert

namespace qilconvert {

namespace {

/* Names of --compression. */
struct NamedCode {
  const char *name;
  int32_t code; /* QIL_CompressType, or -1 for a name no output writes */
};

const NamedCode kCompressions[] = {{"none", QIL_CompressNone},
                                   {"g3", QIL_CompressG3},
                                   {"g4", QIL_CompressG4},
                                   {"jpeg", QIL_CompressJpeg},
                                   {"flate", QIL_CompressFlate},
                                   {"deflate", QIL_CompressFlate},
                                   {"default", QIL_CompressDefault},
                                   {"lzw", -1},
                                   {"packbits", -1}};

/* What --compression offers a type, in QIL_CompressType order, from the
 * format table. */
std::vector<int32_t> compressionsOf(int32_t type) {
  std::vector<int32_t> offered;
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  if (f == nullptr) return offered;
  for (int32_t c = QIL_CompressNone; c < QIL_CompressDefault; ++c)
    if (f->compressions & QIL_CompressBit(c)) offered.push_back(c);
  return offered;
}

std::string kinds(uint8_t mask, bool output) {
  static const char *const kIn[] = {"file", "buffer", "function"};
  static const char *const kOut[] = {"file", "buffer", "function", "band"};
  std::string text;
  for (int bit = 0; bit < (output ? 4 : 3); ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ",";
    text += output ? kOut[bit] : kIn[bit];
  }
  return text.empty() ? "-" : text;
}

std::string depths(const QIL_Format &f) {
  if ((f.writeTo & QIL_OutFile) == 0) return "-";
  if (f.outputDepths == 0) return holdsSixteenBits((int32_t)f.type) ? "1,8,16" : "1,8";
  std::string text;
  if (f.outputDepths & QIL_Depth1) text += "1,";
  if (f.outputDepths & QIL_Depth8) text += "8,";
  if (f.outputDepths & QIL_Depth16) text += "16,";
  text.pop_back();
  return text;
}

}  // namespace

const char *compressionName(int32_t compression) {
  for (const NamedCode &c : kCompressions)
    if (c.code == compression) return c.name;
  return "?";
}

int32_t compressionFromName(const std::string &name) {
  for (const NamedCode &c : kCompressions)
    if (strcasecmp(name.c_str(), c.name) == 0) return c.code < 0 ? kNotOffered : c.code;
  return -1;
}

bool holdsSixteenBits(int32_t type) {
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  if (f == nullptr) return false;
  if (f->outputDepths != 0) return (f->outputDepths & QIL_Depth16) != 0;
  return f->writesSixteenBits;
}

bool offersCompression(int32_t type, int32_t compression) {
  if (compression == QIL_CompressDefault) return !compressionsOf(type).empty();
  for (int32_t c : compressionsOf(type))
    if (c == compression) return true;
  return false;
}

std::string offeredCompressions(int32_t type) {
  std::string text;
  for (int32_t c : compressionsOf(type)) text += std::string(text.empty() ? "" : ", ") + compressionName(c);
  return text;
}

std::string writableExtensions() {
  size_t count = 0;
  const QIL_Format *formats = qil_formats(&count);
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (!isWritableType((int32_t)formats[i].type)) continue;
    std::string list = formats[i].extensions;
    for (size_t start = 0; start < list.size();) {
      size_t space = list.find(' ', start);
      if (space == std::string::npos) space = list.size();
      text += std::string(text.empty() ? "." : " .") + list.substr(start, space - start);
      start = space + 1;
    }
  }
  return text;
}

void listFormats(FILE *out) {
  size_t count = 0;
  const QIL_Format *formats = qil_formats(&count);
  const char kRow[] = "%-22s %-8s %-10s %-21s %-26s %-8s %s\n";
  fprintf(out, kRow, "type", "--type", "extensions", "read from", "written to", "depths", "compressions");
  for (size_t i = 0; i < count; ++i) {
    const QIL_Format &f = formats[i];
    const bool writable = isWritableType((int32_t)f.type);
    std::string ext = f.extensions[0] != '\0' ? f.extensions : "-";
    const std::string typeOption = writable ? ext.substr(0, ext.find(' ')) : "-";
    for (char &c : ext)
      if (c == ' ') c = ',';
    const std::string compressions = offeredCompressions((int32_t)f.type);
    fprintf(out, kRow, f.name, typeOption.c_str(), ext.c_str(), kinds(f.readFrom, false).c_str(),
            kinds(f.writeTo, true).c_str(), depths(f).c_str(),
            compressions.empty() ? "-" : compressions.c_str());
  }
}

}  // namespace qilconvert

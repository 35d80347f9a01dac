// Image types by name, extension and signature, read from the library's
// format table.
#include "image_types.h"

#include <stdio.h>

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

// Image types by name, extension and signature, read from the library's
// format table.
#include "image_types.h"

#include <stdio.h>
#include <string.h>

#include "io/formats.h"

namespace qilconvert {

namespace {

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
  size_t got = fread(head, 1, sizeof head, f);
  fclose(f);
  return qil_formatFromSignature(head, got);
}

std::string writableExtensions(const char *prefix, const char *separator) {
  std::string list;
  size_t count = 0;
  const QIL_Format *formats = qil_formats(&count);
  for (size_t i = 0; i < count; ++i) {
    if (!writableByName(static_cast<int32_t>(formats[i].type))) continue;
    for (const char *p = formats[i].extensions; *p != '\0';) {
      const char *end = strchr(p, ' ');
      const size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
      if (!list.empty()) list += separator;
      list.append(prefix).append(p, n);
      p += n;
      while (*p == ' ') ++p;
    }
  }
  return list;
}

const char *typeName(int32_t type) {
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  return f != nullptr ? f->name : "unknown";
}

}  // namespace qilconvert

// Image types by name, extension and signature.
#include "image_types.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cctype>

#include "uvoqil.h"

namespace qilconvert {

namespace {

struct NamedType {
  const char *name;
  int32_t type;
};

/* Type names and file extensions (without the dot) qilconvert writes. */
const NamedType kOutputNames[] = {
    {"tiff", QIL_ImageTiff}, {"tif", QIL_ImageTiff}, {"jpeg", QIL_ImageJpeg},
    {"jpg", QIL_ImageJpeg},  {"png", QIL_ImagePng},  {"bmp", QIL_ImageBmp},
    {"jp2", QIL_ImageJp2},   {"j2k", QIL_ImageJ2k},  {"pdf", QIL_ImagePdf},
    {"ps", QIL_ImagePostScript}};

/* Further extensions an input may carry. */
const NamedType kInputOnlyNames[] = {{"psd", QIL_ImagePsd}, {"psb", QIL_ImagePsb}, {"jxr", QIL_ImageJpegXr},
                                     {"wdp", QIL_ImageJpegXr}};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  return s;
}

int32_t lookUp(const std::string &name, const NamedType *table, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (name == table[i].name) return table[i].type;
  return -1;
}

struct Signature {
  size_t offset;
  const char *bytes;
  size_t length;
  int32_t type;
};

const Signature kSignatures[] = {
    {0, "II*\0", 4, QIL_ImageTiff},
    {0, "MM\0*", 4, QIL_ImageTiff},
    {0, "\xFF\xD8\xFF", 3, QIL_ImageJpeg},
    {0, "\x89PNG\r\n\x1A\n", 8, QIL_ImagePng},
    {0, "BM", 2, QIL_ImageBmp},
    {0, "\0\0\0\x0CjP  \r\n\x87\n", 12, QIL_ImageJp2},
    {0, "\xFF\x4F\xFF\x51", 4, QIL_ImageJ2k},
    {0, "%PDF-", 5, QIL_ImagePdf},
    {0, "8BPS\0\x01", 6, QIL_ImagePsd},
    {0, "8BPS\0\x02", 6, QIL_ImagePsb},
    {0, "II\xBC", 3, QIL_ImageJpegXr},
};

}  // namespace

int32_t outputTypeFromName(const std::string &name) {
  return lookUp(lower(name), kOutputNames, sizeof kOutputNames / sizeof kOutputNames[0]);
}

int32_t typeFromExtension(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return -1;
  std::string ext = lower(path.substr(dot + 1));
  int32_t type = lookUp(ext, kOutputNames, sizeof kOutputNames / sizeof kOutputNames[0]);
  return type >= 0 ? type : lookUp(ext, kInputOnlyNames, sizeof kInputOnlyNames / sizeof kInputOnlyNames[0]);
}

int32_t typeFromContents(const std::string &path) {
  unsigned char head[16] = {0};
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  size_t got = fread(head, 1, sizeof head, f);
  fclose(f);
  for (const Signature &s : kSignatures)
    if (got >= s.offset + s.length && memcmp(head + s.offset, s.bytes, s.length) == 0) return s.type;
  return -1;
}

const char *typeName(int32_t type) {
  switch (type) {
    case QIL_ImageRaw: return "raw";
    case QIL_ImageTiff: return "TIFF";
    case QIL_ImageJpeg: return "JPEG";
    case QIL_ImagePng: return "PNG";
    case QIL_ImageBmp: return "BMP";
    case QIL_ImageJp2: return "JPEG 2000 (JP2)";
    case QIL_ImageJ2k: return "JPEG 2000 code stream";
    case QIL_ImagePdf: return "PDF";
    case QIL_ImagePostScript: return "PostScript";
    case QIL_ImagePsd: return "PSD";
    case QIL_ImagePsb: return "PSB";
    case QIL_ImageJpegXr: return "JPEG XR";
    default: return "unknown";
  }
}

}  // namespace qilconvert

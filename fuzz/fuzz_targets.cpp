// The table of fuzz targets: one read path each.
#include "fuzz_targets.h"

#include "ryxcore.h"
#include "uvoqil.h"

namespace uvo_fuzz {
namespace {

template <uint32_t type>
int buffer(const uint8_t *d, size_t n) {
  return decodeQilBuffer(type, d, n);
}
template <uint32_t type>
int file(const uint8_t *d, size_t n) {
  return decodeQilFile(type, d, n);
}
template <uint32_t type>
int headerless(const uint8_t *d, size_t n) {
  return decodeQilHeaderless(type, d, n);
}
template <int32_t format>
int ryx(const uint8_t *d, size_t n) {
  return decodeRyx(format, d, n);
}

}  // namespace

const std::vector<Target> &targets() {
  static const std::vector<Target> all = {
      {"tiff", buffer<QIL_ImageTiff>},
      {"jpeg", buffer<QIL_ImageJpeg>},
      {"bmp", buffer<QIL_ImageBmp>},
      {"g4", headerless<QIL_ImageCcittG4>, kHeaderlessPrefix},
      {"g3", headerless<QIL_ImageCcittG3>, kHeaderlessPrefix},
      {"lzw", headerless<QIL_ImageCompressedRaw>, kHeaderlessPrefix},
      {"flate", headerless<QIL_ImageFlateRaw>, kHeaderlessPrefix},
      {"rle", headerless<QIL_ImageCompressedRaw2>, kHeaderlessPrefix},
      {"png", file<QIL_ImagePng>},
      {"jp2", file<QIL_ImageJp2>},
      {"j2k", file<QIL_ImageJ2k>},
      {"psd", file<QIL_ImagePsd>},
      {"psb", file<QIL_ImagePsb>},
      {"jpegxr", file<QIL_ImageJpegXr>},
      {"pdf", file<QIL_ImagePdf>},
      {"jbig", ryx<ryxJBIG>},
      {"jbig2", ryx<ryxJBIG2>},
      {"asc85", ryx<ryxASC85>},
      {"bzip2", ryx<ryxBZIP2>},
      {"rlecodec", decodeRleCodec},
      {"psdreader", decodePsdReader},
      {"stream", decodeStreamBuffers},
      {"streamline", runStreamline},
  };
  return all;
}

const Target *findTarget(const std::string &name) {
  for (const Target &t : targets())
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace uvo_fuzz

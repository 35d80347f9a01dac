// The table of fuzz targets: one read path each.
#include "fuzz_targets.h"

#include "ryxcore.h"
#include "uvoqil.h"

namespace uvo_fuzz {
namespace {

// A decoder of the given family bound to one type or format code.
template <typename Code, int (*decode)(Code, const uint8_t *, size_t), Code code>
int bound(const uint8_t *d, size_t n) {
  // code is a template argument, not a parameter, so each instance is a plain two-argument
  // function that fits Target::decode.
  return decode(code, d, n);
}
template <uint32_t type>
constexpr auto buffer = bound<uint32_t, decodeQilBuffer, type>;
template <uint32_t type>
constexpr auto file = bound<uint32_t, decodeQilFile, type>;
// Entries made from this one also set their prefix to kHeaderlessPrefix, so that malformedFrom
// leaves the geometry bytes whole.
template <uint32_t type>
constexpr auto headerless = bound<uint32_t, decodeQilHeaderless, type>;
template <int32_t format>
constexpr auto ryx = bound<int32_t, decodeRyx, format>;

}  // namespace

const std::vector<Target> &targets() {
  // Built on the first call and not changed after, so pointers into it stay valid. An entry
  // without a third value has prefix 0. The names also serve as directory names in make_seeds, so
  // each has to be unique and fit for a path.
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
      {"jbig2page", decodeJbig2Page},
      {"wmpdecode", decodeWmpProgram},
      {"dcraw", file<QIL_ImageCameraRaw>},
      {"asc85", ryx<ryxASC85>},
      {"bzip2", ryx<ryxBZIP2>},
      {"rlecodec", decodeRleCodec},
      {"psdreader", decodePsdReader},
      {"stream", decodeStreamBuffers},
      {"streamline", runStreamline},
  };
  return all;
}

void boundLibraryMemory() { QIL_setImageMemoryLimit(kLibraryMemoryBound); }

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// name.
const Target *findTarget(const std::string &name) {
  for (const Target &t : targets())
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace uvo_fuzz

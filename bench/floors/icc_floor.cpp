// The ICC floor for the converter's benchmark: lcms2 alone transforms
// PIXELS pixels of 8-bit samples from one profile to another, in bands of
// rows as a streaming converter would, with the same intent (perceptual).
//
//   icc_floor IN.icc OUT.icc PIXELS
//
// The input profile's colour space picks RGB or CMYK input, likewise the
// output profile's.
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

cmsUInt32Number format_of(cmsHPROFILE profile, int* channels) {
  switch (cmsGetColorSpace(profile)) {
    case cmsSigCmykData:
      *channels = 4;
      return TYPE_CMYK_8;
    case cmsSigGrayData:
      *channels = 1;
      return TYPE_GRAY_8;
    default:
      *channels = 3;
      return TYPE_RGB_8;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: icc_floor IN.icc OUT.icc PIXELS\n");
    return 2;
  }
  cmsHPROFILE in = cmsOpenProfileFromFile(argv[1], "r");
  cmsHPROFILE out = cmsOpenProfileFromFile(argv[2], "r");
  if (in == nullptr || out == nullptr) {
    std::fprintf(stderr, "icc_floor: cannot open the profiles\n");
    return 1;
  }
  int in_ch = 0, out_ch = 0;
  const cmsUInt32Number in_fmt = format_of(in, &in_ch), out_fmt = format_of(out, &out_ch);
  cmsHTRANSFORM xf = cmsCreateTransform(in, in_fmt, out, out_fmt, INTENT_PERCEPTUAL, 0);
  if (xf == nullptr) {
    std::fprintf(stderr, "icc_floor: no transform between the profiles\n");
    return 1;
  }
  const unsigned long long pixels = std::strtoull(argv[3], nullptr, 10);
  constexpr unsigned long long band = 1 << 18;
  std::vector<unsigned char> src(band * in_ch), dst(band * out_ch);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + i / 97);
  unsigned sum = 0;
  for (unsigned long long done = 0; done < pixels; done += band) {
    const unsigned long long n = pixels - done < band ? pixels - done : band;
    cmsDoTransform(xf, src.data(), dst.data(), static_cast<cmsUInt32Number>(n));
    sum += dst[0];
  }
  cmsDeleteTransform(xf);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return sum == 0xFFFFFFFFu ? 3 : 0;
}

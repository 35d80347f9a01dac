// The ICC floor for the converter's benchmark: lcms2 alone transforms the
// 8-bit pixels of a binary PNM (the benchmark's own image, so that lcms2's
// one-pixel cache meets the same data) from one profile to another, read in
// bands of rows as a streaming converter would, with the same intent
// (perceptual).
//
//   icc_floor IN.icc OUT.icc IMAGE.pnm
//
// A profile named "sRGB" is lcms2's built-in one, the converter's own sRGB
// (qilconvert converts to it, and --to-cmyk without --profile starts from it).
// The input profile's colour space picks RGB or CMYK input, likewise the
// output profile's.
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

cmsUInt32Number format_of(cmsHPROFILE profile, int *channels) {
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

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: icc_floor IN.icc OUT.icc IMAGE.pnm\n");
    return 2;
  }
  const auto open = [](const char *name) {
    return std::strcmp(name, "sRGB") == 0 ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(name, "r");
  };
  cmsHPROFILE in = open(argv[1]);
  cmsHPROFILE out = open(argv[2]);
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
  std::FILE *image = std::fopen(argv[3], "rb");
  unsigned long long cols = 0, rows = 0, maxval = 0;
  int kind = 0;
  if (image == nullptr || std::fscanf(image, "P%d %llu %llu %llu", &kind, &cols, &rows, &maxval) != 4 ||
      kind != (in_ch == 1 ? 5 : 6) || maxval != 255 || std::fgetc(image) == EOF) {
    std::fprintf(stderr, "icc_floor: %s is not an 8-bit PNM of the input profile's channels\n", argv[3]);
    return 1;
  }
  const unsigned long long band = 1 << 18;
  std::vector<unsigned char> src(band * in_ch), dst(band * out_ch);
  unsigned sum = 0;
  for (unsigned long long left = cols * rows; left > 0;) {
    const unsigned long long n = left < band ? left : band;
    if (std::fread(src.data(), in_ch, n, image) != n) {
      std::fprintf(stderr, "icc_floor: %s is cut short\n", argv[3]);
      return 1;
    }
    cmsDoTransform(xf, src.data(), dst.data(), static_cast<cmsUInt32Number>(n));
    sum += dst[0];
    left -= n;
  }
  std::fclose(image);
  cmsDeleteTransform(xf);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return sum == 0xFFFFFFFFu ? 3 : 0;
}

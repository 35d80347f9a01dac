// Operations of qilconvert onto libuvoqil's calls.
#include "operations.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace qilconvert {

// Checks a list of image operations against the shape each one receives, then turns them into
// library calls. prepareOperations walks the list once with a running ImageShape: prepare refuses
// what does not fit and moves the shape on, while the shape from before the operation is stored
// beside it. appendOperation runs afterwards and works from that stored shape, so sizes,
// resolutions and profiles worked out in both places have to follow the same rules. Errors of the
// first pass are texts, empty for success; in the second, -1 stands for a failure found here.
const char kSystemCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char kSystemSrgbProfile[] = "/usr/share/color/icc/ghostscript/srgb.icc";

namespace {

/* What an ICC profile's header says: its device class and the colour
 * space of its device side. */
struct ProfileHeader {
  std::string deviceClass, space;
  uint32_t channels = 0; /* of the device side; 0: a space qilconvert does not convert */
};

// Returns an empty string on success and otherwise the text to show. The header is filled in after
// the last check, so a failure leaves it as it came.
std::string readProfileHeader(const std::string &path, ProfileHeader *header) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "cannot read profile " + path + ": " + strerror(errno);
  uint8_t head[128];
  size_t got = fread(head, 1, sizeof head, f);
  fclose(f);
  if (got < sizeof head || memcmp(head + 36, "acsp", 4) != 0) return path + " is not an ICC profile";
  header->deviceClass.assign(reinterpret_cast<const char *>(head + 12), 4);
  header->space.assign(reinterpret_cast<const char *>(head + 16), 4);
  header->channels = header->space == "GRAY"   ? 1
                     : header->space == "RGB " ? 3
                     : header->space == "CMYK" ? 4
                                               : 0;
  return std::string();
}

/* A resolution the library's scan calls take: the image's, else 300. */
uint32_t dpiOr300(uint32_t dpi) { return dpi >= 1 && dpi <= 1200 ? dpi : 300; }

/* The size a rescale asks for; a size left out keeps the proportions. */
void rescaleSize(const Operation &op, const ImageShape &s, uint32_t *rows, uint32_t *cols) {
  *cols = op.cols;
  *rows = op.rows;
  // Rounded to the nearest whole number and at least 1: for 400 x 300 pixels, x150 gives 400 * 150
  // / 300 = 200 columns, while 10 x 1000 pixels with x20 give 0.2, which becomes 1. parseSize lets
  // at most one size be 0, so the other is there to scale by.
  if (*cols == 0) *cols = (uint32_t)fmax(1.0, floor((double)s.cols * op.rows / s.rows + 0.5));
  if (*rows == 0) *rows = (uint32_t)fmax(1.0, floor((double)s.rows * op.cols / s.cols + 0.5));
}

/* Whether an operation passes alpha channels on: moved with their pixels
 * (turns, flips, crops, enlargements, filters), or left as they are while
 * the colours change (profiles, levels, inversion). The others reduce,
 * measure or recode colours in ways that take no alpha. */
bool carriesAlpha(const Operation &op, const ImageShape &s) {
  switch (op.kind) {
    case Operation::Rotate:
    case Operation::SmallRotate:
    case Operation::FlipHorizontal:
    case Operation::FlipVertical:
    case Operation::BitDepth:
    case Operation::Crop:
    case Operation::Deskew:
    case Operation::Filter3x3:
    case Operation::Profile:
    case Operation::ToSrgb:
    case Operation::ToCmyk:
    case Operation::Levels:
    case Operation::Invert:
      return true;
    case Operation::Rescale: {
      // The size decides here, because one --rescale may keep alpha and another lose it: 400 x 300
      // to 800 x 600 keeps it, to 800 x 200 does not, as the rows shrink.
      uint32_t rows = 0, cols = 0;
      rescaleSize(op, s, &rows, &cols);
      return rows >= s.rows && cols >= s.cols; /* area averaging takes no alpha */
    }
    case Operation::Gray:
      return s.colours() == 1 && s.bits != 1; /* already gray: nothing is done */
    default:
      return false;
  }
}

/* Checks one operation on the shape it receives and moves the shape on.
 * sourceProfile is the profile set by the last --profile. */
std::string prepare(const Operation &op, ImageShape *s, std::string *sourceProfile) {
  const std::string &name = op.spelling;
  const bool contone = s->bits != 1;
  static const std::string cmykRefused =
      " takes gray and RGB images, not CMYK; convert the image first (--profile CMYK.icc)";
  auto needGray = [&]() -> std::string {
    if (s->colours() != 1) return name + " takes a gray image; put --gray before it";
    return std::string();
  };
  switch (op.kind) {
    case Operation::Rotate:
      // Quarter turns swap the sides and their resolutions. Adding 360 makes a negative remainder
      // positive: -90 becomes 270, and 270 % 180 is 90, so it swaps; 180 and -180 give 0 and do
      // not.
      if (((op.value % 360) + 360) % 180 == 90) std::swap(s->rows, s->cols), std::swap(s->xdpi, s->ydpi);
      return std::string();
    case Operation::SmallRotate:
    case Operation::FlipHorizontal:
    case Operation::FlipVertical:
    case Operation::Deskew:
    case Operation::AutoExposure:
    case Operation::Invert:
      return std::string();
    case Operation::BitDepth:
      if (contone) s->bits = (uint32_t)op.value;
      return std::string();
    case Operation::Rescale: {
      uint32_t rows = 0, cols = 0;
      rescaleSize(op, *s, &rows, &cols);
      /* Area averaging takes 1-bit, gray and RGB rows. */
      if ((rows < s->rows || cols < s->cols) && s->colours() == 4) return name + cmykRefused;
      s->rows = rows;
      s->cols = cols;
      // A 1-bit image leaves a rescale with 8-bit samples, so a --despeckle after it is refused
      // until a --threshold, --dither or --halftone comes between.
      if (!contone) s->bits = 8;
      return std::string();
    }
    case Operation::Crop:
      // The width is cut at the image's edge: with 100 columns, X = 80 and W = 50, min(50, 20)
      // leaves 20. The test on op.x keeps the unsigned subtraction from wrapping.
      if (op.x < s->cols) s->cols = std::min(op.cols, s->cols - op.x);
      if (op.y < s->rows) s->rows = std::min(op.rows, s->rows - op.y);
      return std::string();
    case Operation::Sharpen:
      if (!contone || (s->channels != 1 && s->channels != 3))
        return name + " takes gray or RGB images of 8 or 16 bits";
      // Carries on the resolution that appendOperation will tell the library. An image without one
      // leaves as 300 dpi, so a later --enhance-scan accepts it without a DPI of its own.
      s->xdpi = dpiOr300(s->xdpi);
      s->ydpi = dpiOr300(s->ydpi);
      return std::string();
    case Operation::Unsharp:
      if (s->bits != 8) return name + " takes 8-bit images; put --bit-depth 8 before it";
      if (s->colours() == 4) return name + cmykRefused; /* its blur is an area average */
      return std::string();
    case Operation::Filter3x3:
    case Operation::Moire:
      if (!contone) return name + " takes images of 8 or 16 bits, not 1-bit images";
      return std::string();
    case Operation::Profile:
    case Operation::ToSrgb:
    case Operation::ToCmyk: {
      if (!contone) return name + " takes images of 8 or 16 bits, not 1-bit images";
      // --profile brings its own source; the other two take the one carried along. An empty source
      // stands for sRGB, an empty destination for sRGB or the far end of a device link.
      std::string from = op.kind == Operation::Profile ? op.path : *sourceProfile;
      std::string to = op.kind == Operation::Profile ? op.path2 : std::string();
      if (op.kind == Operation::ToSrgb && from.empty())
        return name + " converts from the image's profile, and it has none: give --profile IN.icc before it";
      if (op.kind == Operation::ToCmyk) to = op.path.empty() ? kSystemCmykProfile : op.path;
      ProfileHeader in, out;
      uint32_t inChannels = 3;
      std::string error;
      if (!from.empty()) {
        error = readProfileHeader(from, &in);
        if (!error.empty()) return error;
        // A device link is appended as an RGB to RGB transform, so its input counts as 3 channels
        // whatever its header says.
        inChannels = in.deviceClass == "link" ? 3 : in.channels;
        // A link already contains both ends. --to-cmyk after a --profile that named a link stops
        // here too, since it has a destination and the link is still the carried source.
        if (in.deviceClass == "link" && !to.empty()) return from + " is a device link: give it alone";
      }
      // Alpha is left out of the comparison: RGB with one alpha channel has 4 channels but 3
      // colours, and fits an RGB profile.
      if (inChannels == 0 || s->colours() != inChannels)
        return name + ": the image has " + std::to_string(s->colours()) + " colour channel(s), the profile " +
               (from.empty() ? std::string("sRGB") : from) + " describes " + std::to_string(inChannels);
      if (inChannels != 3 && to.empty()) return name + ": conversions to sRGB start from RGB";
      uint32_t outChannels = 3;
      if (!to.empty()) {
        error = readProfileHeader(to, &out);
        if (!error.empty()) return error;
        outChannels = out.channels;
        if (outChannels == 0) return to + " describes a colour space qilconvert does not convert to";
        if (op.kind == Operation::ToCmyk && outChannels != 4) return to + " is no CMYK profile";
      }
      // Later conversions start from IN, not OUT: after --profile a.icc:b.icc, a --to-srgb reads
      // a.icc.
      if (op.kind == Operation::Profile) *sourceProfile = op.path;
      s->channels = outChannels + s->alpha;
      /* The colours are handed on with the destination's profile; a device
       * link has none. */
      s->hasProfile = !(in.deviceClass == "link");
      return std::string();
    }
    case Operation::Levels:
      if (!contone) return name + " takes images of 8 or 16 bits, not 1-bit images";
      return std::string();
    case Operation::Threshold:
    case Operation::Dither:
    case Operation::Halftone: {
      std::string error = needGray();
      if (!error.empty()) return error;
      s->bits = 1;
      return std::string();
    }
    case Operation::Despeckle:
      if (contone) return name + " cleans 1-bit images; put --threshold, --dither or --halftone before it";
      return std::string();
    case Operation::EnhanceScan: {
      // A value of 0 means no DPI was given, and the image's horizontal resolution is used.
      // appendOperation repeats this choice and that of the output resolution, so they must change
      // together.
      uint32_t dpi = op.value != 0 ? (uint32_t)op.value : s->xdpi;
      if (dpi != 200 && dpi != 300 && dpi != 400 && dpi != 600)
        return name + " needs a scan of 200, 300, 400 or 600 dpi; the image says " + std::to_string(s->xdpi) +
               ": give --enhance-scan=DPI";
      if (!contone || s->channels != 3) return name + " takes RGB scans of 8 or 16 bits";
      const uint32_t out = dpi <= 300 ? 300 : 600;
      // Multiplied in 64 bits so that large sizes do not overflow; fractions are dropped. From 200
      // to 300 dpi, 1700 columns become 2550 and 1001 become 1501.
      s->cols = (uint32_t)((uint64_t)s->cols * out / dpi);
      s->rows = (uint32_t)((uint64_t)s->rows * out / dpi);
      s->xdpi = s->ydpi = out;
      s->hasProfile = false;
      return std::string();
    }
    case Operation::Gray:
      if (s->colours() != 1 && s->colours() != 3) return name + " takes RGB images";
      if (!contone) s->bits = 8;
      if (s->colours() != 1) s->hasProfile = false;
      s->channels = 1 + s->alpha;
      return std::string();
  }
  return std::string();
}

/* An ordered (Bayer) screen of n x n cells, thresholds spread evenly over
 * the sample range. */
std::vector<uint8_t> orderedScreen(uint32_t n) {
  /* Each halving of the cell adds the next base-4 digit below the ones
   * before it: the finest 2 x 2 pattern is the most significant. */
  static const uint32_t kTwoByTwo[4] = {0, 2, 3, 1};
  std::vector<uint8_t> screen(n * n);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      uint32_t v = 0;
      // The lowest bit of the position is taken first and so becomes the top digit. For n = 4, x =
      // 1 and y = 0 give the digits 2 and 0, v = 8; x = 2 and y = 0 give 0 and 2, v = 2. This walk
      // over bits needs n to be a power of two.
      for (uint32_t bit = 1; bit < n; bit *= 2)
        v = v * 4 + kTwoByTwo[((y & bit) ? 2 : 0) + ((x & bit) ? 1 : 0)];
      // Puts each rank in the middle of its equal share of 256: for n = 4, ranks 0 to 15 give 8,
      // 24 and so on to 248; for n = 8 the range is 2 to 254, so the cast loses nothing.
      screen[y * n + x] = (uint8_t)((2 * v + 1) * 256 / (2 * n * n));
    }
  return screen;
}

int appendProfile(ProcessADT *p, const std::string &from, const std::string &to) {
  ProfileHeader in;
  // A link has to be recognised before the test for an empty destination: it comes without one and
  // would otherwise be taken for an ordinary profile going to sRGB.
  if (!from.empty() && readProfileHeader(from, &in).empty() && in.deviceClass == "link")
    return QIL_setDeviceLinkRGBtoRGB(p, from.c_str());
  if (to.empty()) return QIL_setDeviceRGBtoSRGB(p, from.c_str());
  if (from.empty()) return QIL_setSRGBtoCMYK(p, to.c_str(), QIL_INTENT_PERCEPTUAL);
  return QIL_setDeviceRGBtoCMYK(p, from.c_str(), to.c_str(), QIL_INTENT_PERCEPTUAL);
}

}  // namespace

std::string prepareOperations(const std::vector<Operation> &operations, const ImageShape &input,
                              std::vector<PreparedOperation> *prepared, ImageShape *output,
                              std::string *alphaStop) {
  ImageShape s = input;
  std::string sourceProfile = input.profile;
  for (const Operation &op : operations) {
    // Done before the shape is recorded, so that the checks and the stored shape both see the
    // image without alpha. Nothing sets alpha again, so this runs at most once per call.
    if (s.alpha != 0 && !carriesAlpha(op, s)) {
      if (alphaStop != nullptr && alphaStop->empty()) *alphaStop = op.spelling;
      s.channels -= s.alpha;
      s.alpha = 0;
    }
    // Has to be made before prepare, which changes s and sourceProfile: for --to-cmyk on RGB the
    // record keeps 3 channels while s goes on with 4.
    PreparedOperation ready{op, s, sourceProfile};
    std::string error = prepare(op, &s, &sourceProfile);
    if (!error.empty()) return error;
    prepared->push_back(ready);
  }
  *output = s;
  return std::string();
}

int appendOperation(ProcessADT *p, const std::vector<PreparedOperation> &prepared, size_t index,
                    const LowPassFn &lowPass, std::vector<std::unique_ptr<std::vector<uint8_t>>> *keep) {
  const Operation &op = prepared[index].op;
  const ImageShape &s = prepared[index].in;
  switch (op.kind) {
    case Operation::Rotate:
      return QIL_setRotate(p, op.value, 1);
    case Operation::SmallRotate:
      return QIL_setSmallRotate(p, op.number);
    case Operation::FlipHorizontal:
      return QIL_setHorizontalFlip(p);
    case Operation::FlipVertical:
      return QIL_setVerticalFlip(p);
    case Operation::BitDepth:
      return QIL_setBitDepth(p, op.value);
    case Operation::Rescale: {
      uint32_t rows = 0, cols = 0;
      rescaleSize(op, s, &rows, &cols);
      return QIL_setRescale(p, rows, cols);
    }
    // The library gets the last column and row of the window instead of its size: 10,20,100,50
    // becomes 10, 20, 109, 69.
    case Operation::Crop:
      /* Both at most 2^31 - 1, so the last column and row fit. */
      return QIL_setCrop(p, op.x, op.y, op.x + op.cols - 1, op.y + op.rows - 1);
    case Operation::Deskew:
      return QIL_setDeskewAndFill(p, dpiOr300(s.xdpi), dpiOr300(s.ydpi), 3, nullptr, 1, nullptr, 0);
    case Operation::Sharpen:
      return QIL_setSharpen(p, (int32_t)dpiOr300(s.xdpi), (int32_t)dpiOr300(s.ydpi), (uint32_t)op.value);
    case Operation::Unsharp: {
      // The blur is the image reduced by the radius: 1000 x 800 pixels with radius 4 give 250 x
      // 200. The parser keeps the radius at 1 or above, so the copy is no larger than the image.
      const uint32_t rows = (uint32_t)fmax(1.0, floor(s.rows / op.number2 + 0.5));
      const uint32_t cols = (uint32_t)fmax(1.0, floor(s.cols / op.number2 + 0.5));
      // Each vector is allocated on its own, so its address holds when keep grows for a later
      // operation.
      keep->push_back(std::make_unique<std::vector<uint8_t>>());
      std::vector<uint8_t> *low = keep->back().get();
      if (!lowPass(index, rows, cols, low) || low->size() != (size_t)rows * cols * s.channels) return -1;
      // The amount is passed in 256ths, rounded: 1.5 becomes 384.
      return QIL_setFastSharpenUSM(p, low->data(), (int32_t)floor(op.number * 256 + 0.5), 0, 0, rows, cols,
                                   s.channels, 8, 0, 0, 0, 0);
    }
    case Operation::Filter3x3: {
      // Dividing by the sum keeps flat areas at their value: nine ones divide by 9. Eight times -1
      // around an 8 sum to 0 and divide by 1. With coefficients up to 65536 the sum stays within
      // 589824.
      int32_t sum = 0;
      for (int32_t k : op.kernel) sum += k;
      const uint32_t three = 3, divisor = sum > 0 ? (uint32_t)sum : 1;
      return QIL_set2DFilter(p, op.kernel.data(), &three, &three, &divisor, nullptr, 0);
    }
    case Operation::Profile:
      return appendProfile(p, op.path, op.path2.empty() ? std::string() : op.path2);
    case Operation::ToSrgb:
      return appendProfile(p, prepared[index].sourceProfile, std::string());
    case Operation::ToCmyk:
      return appendProfile(p, prepared[index].sourceProfile, op.path.empty() ? kSystemCmykProfile : op.path);
    case Operation::Levels: {
      /* Alpha channels keep their values: 0 to 0, full to full. */
      std::vector<uint16_t> low(s.channels, (uint16_t)op.value), high(s.channels, (uint16_t)op.value2);
      for (uint32_t c = s.colours(); c < s.channels; ++c) low[c] = 0, high[c] = 255;
      if (s.bits == 8) {
        std::vector<uint8_t> low8(low.begin(), low.end()), high8(high.begin(), high.end());
        return QIL_setLevel(p, low8.data(), high8.data(), (uint8_t)s.channels);
      }
      for (uint16_t &v : low) v = (uint16_t)(v * 257);
      for (uint16_t &v : high) v = (uint16_t)(v * 257);
      return QIL_setLevel16(p, low.data(), high.data(), s.channels);
    }
    case Operation::AutoExposure:
      return QIL_setAutoExposure(p, op.value);
    // The 128 puts the 16-bit level midway between two 8-bit steps: 127 gives 32767, between 32639
    // and 32896. For 255 it is 65663, above any 16-bit sample, so it needs the 32-bit type.
    case Operation::Threshold: {
      /* 16-bit samples are compared with the level brought to 16 bits. */
      const int32_t level = s.bits == 16 ? op.value * 257 + 128 : op.value;
      return QIL_setThreshold(p, level, 0);
    }
    case Operation::Dither:
      return QIL_setErrorDiffuse(p, 0, nullptr, 0);
    case Operation::Halftone: {
      const uint32_t n = (uint32_t)op.value;
      std::vector<uint8_t> screen = orderedScreen(n);
      if (s.bits == 8) return QIL_setHalftone(p, n, n, screen.data(), 0);
      std::vector<uint16_t> wide(screen.begin(), screen.end());
      for (uint16_t &v : wide) v = (uint16_t)(v * 257);
      return QIL_setHalftone16(p, n, n, wide.data(), 0);
    }
    case Operation::Despeckle:
      return QIL_setDespeckle(p, 0, (uint32_t)op.value);
    case Operation::Moire:
      return QIL_setMoireReduction(p, s.rows, s.cols, (uint32_t)op.value, 0, -1, -1);
    case Operation::EnhanceScan: {
      const uint32_t dpi = op.value != 0 ? (uint32_t)op.value : s.xdpi;
      const uint32_t out = dpi <= 300 ? 300 : 600;
      return (s.bits == 16 ? QIL_setEnhanceScannedImage16 : QIL_setEnhanceScannedImage)(
          p, 0, dpi, 0, out, 0, nullptr, nullptr, nullptr, 0, 0, nullptr);
    }
    case Operation::Invert:
      return QIL_setInvert(p);
    case Operation::Gray:
      if (s.bits == 1) return QIL_setBWtoGray(p);
      // An image that is already gray adds nothing to the process record and still counts as
      // success.
      return s.colours() == 1 ? 0 : QIL_setRGBtoGray(p);
  }
  return -1;
}

}  // namespace qilconvert

/* The enhancement chain builders: the text-enhancement chain tuned by a
 * parameters file, and the full chain for scans from the scanner's profile
 * to enhanced sRGB. */
#include "scan/enhance_chain.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "colour/colour_convert.h"
#include "colour/lut.h"
#include "colour/threshold.h"
#include "filter/cascade.h"
#include "scan/background.h"
#include "scan/composite_lut.h"
#include "scan/filtered_gray.h"
#include "scan/gray_tag.h"
#include "scan/grayness.h"
#include "scan/halftone_detect.h"
#include "scan/linear_srgb_profile.h"
#include "scan/luminance_tag.h"
#include "scan/text_enhance.h"

namespace {

/* The tag filter of the full chain: centre, axial at 1, axial at 2,
 * diagonal at 1, knight's moves, diagonal at 2. */
constexpr int8_t kTagFilter[6] = {48, 17, -12, 1, -8, -2};

constexpr uint32_t kReservedFlag = 1u << 31;

}  // namespace

// Both curves keep 0 and 255 fixed and lift the dark end, the square root more strongly: input 64
// becomes 128 in sqrtLut and 97 in power07Lut. Adding 0.5 before the cast rounds to nearest.
void qil_buildChainTables(QIL_chainTables *t) {
  for (int i = 0; i < 256; ++i) {
    t->sqrtLut[i] = uint8_t(int(pow(i / 255.0, 0.5) * 255.0 + 0.5));
    t->power07Lut[i] = uint8_t(int(pow(i / 255.0, 0.7) * 255.0 + 0.5));
  }
}

// Appends the stages in the order the rows pass through them and stops at the first that fails.
// Stages appended before the failure are not taken back here, so after -1 the caller holds a
// partly built process.
int qil_appendSegmentationStages(ProcessADT *process, uint32_t dpi, const int8_t *tagFilter, uint32_t flags,
                                 const QIL_chainTables *tables) {
  if (set8BitGray(process) != 0) return -1;
  if (QIL_setLut8BitTag(process, tables->sqrtLut) != 0) return -1;
  // The full chain's weights sum to 0 over the 5 x 5 window: 48 + 4·17 - 4·12 + 4·1 - 8·8 - 4·2.
  // The weighted sum is therefore 0 on flat gray, and only edges and texture contribute. A changed
  // weight needs a balancing change elsewhere to keep this.
  if (QIL_setSmall2DFilter(process, 5, tagFilter, 3, 128, 0, 1) != 0) return -1;
  if (setThresholdTag(process, 1) != 0) return -1;
  if (setHalftoneDetect(process, int32_t(dpi), 0.5) != 0) return -1;
  // The null stream here and in the next two calls means no parameters file; QIL_setEnhance passes
  // its own file in the same place.
  if (setGrayTag(process, dpi, tables->power07Lut, nullptr, flags, nullptr) != 0) return -1;
  if (setGrayness(process, dpi, nullptr) != 0) return -1;
  if (setCascade(process, dpi, nullptr) != 0) return -1;
  if (setFiltered5BitGray(process) != 0) return -1;
  return 0;
}

// Checks every resolution before the file is opened, so the early returns have nothing to close.
// Input at 400 or 600 dpi leaves at 600, a scale of 1.5 or 1.
QIL_API int QIL_setEnhance(ProcessADT *process, const char *paramsPath, uint32_t inXdpi, uint32_t inYdpi,
                           uint32_t outXdpi, uint32_t outYdpi, int32_t mode) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (inXdpi != 400 && inXdpi != 600) {
    QIL_LOG("QIL_setEnhance: ERROR - unsupported input xdpi (must be 400 or 600)\n");
    return -1;
  }
  if (outXdpi != 600) {
    QIL_LOG("QIL_setEnhance: ERROR - unsupported output xdpi (must be 600)\n");
    return -1;
  }
  if (inXdpi != inYdpi || outXdpi != outYdpi) {
    QIL_LOG("QIL_setEnhance: ERROR - xdpi and ydpi must be the same\n");
    return -1;
  }
  // An unknown mode falls back to 0 instead of failing the call, unlike an unsupported resolution.
  if (mode < 0 || mode > 3) mode = 0;
  FILE *stream = nullptr;
  if (paramsPath != nullptr) {
    stream = fopen(paramsPath, "rb");
    if (stream == nullptr) {
      QIL_LOG("QIL_setEnhance: error opening parameters file %s\n", paramsPath);
      return -1;
    }
  }
  int rc = -1;
  // Four of the stages share one stream and so its file position, and the && chain fixes the order
  // in which they get it. Reordering the calls can change what each one reads. The 600 given to
  // setTextEnhance equals outXdpi, which was checked above.
  if (setGrayTag(process, inXdpi, nullptr, nullptr, 0, stream) == 0 &&
      setGrayness(process, inXdpi, stream) == 0 && setCascade(process, inXdpi, stream) == 0 &&
      setFiltered5BitGray(process) == 0 && setTextEnhance(process, inXdpi, 600, mode, 0, stream) == 0 &&
      QIL_setImageResolution(process, int32_t(outXdpi), int32_t(outYdpi)) == 0)
    rc = 0;
  // Closed on success and failure alike, before any row is requested through the new stages, so
  // their parameters have to be read during set-up.
  if (stream != nullptr) fclose(stream);
  return rc;
}

namespace {

/* 8- and 16-bit forms of the full chain. */
template <typename T>
struct Chain;
// Lets one function body build both depths: full is the starting paper white and, plus one, the
// entries of a table.
template <>
struct Chain<uint8_t> {
  static constexpr uint32_t full = 255;
  static constexpr const char *profileWho = "setEnhanceScannedImage";
  static constexpr const char *compositeWho = "QIL_setEnhanceScannedImage";
  // Gamma is fixed at 2.2, the sRGB encoding, because the stages before this table work in linear
  // sRGB.
  static uint32_t composite(double contrast, const void *lut, uint32_t type, int32_t level, const int32_t *w,
                            uint8_t *out) {
    return QIL_genSECompositeLUT(contrast, static_cast<const uint8_t *>(lut), type, level, w, out, 2.2);
  }
};
template <>
struct Chain<uint16_t> {
  static constexpr uint32_t full = 65535;
  static constexpr const char *profileWho = "setEnhanceScannedImage16";
  static constexpr const char *compositeWho = "QIL_setEnhanceScannedImage16";
  static uint32_t composite(double contrast, const void *lut, uint32_t type, int32_t level, const int32_t *w,
                            uint16_t *out) {
    return QIL_genSECompositeLUT16(contrast, static_cast<const uint16_t *>(lut), type, level, w, out, 2.2);
  }
};

// The order matters: the background search runs the page through a temporary exposure job, so it
// comes before any stage of the chain is appended. The tone table is computed next, as it needs
// the whites found, but is appended last.
template <typename T>
int enhanceScannedImage(ProcessADT *process, uint32_t dpi, uint32_t outDpi, const char *inputProfile,
                        uint32_t flags, int32_t mode, const QIL_enhanceScannedImageOptions *options) {
  using C = Chain<T>;
  constexpr size_t N = size_t(C::full) + 1;
  if (!QIL_CHECK(process != nullptr)) return -1;
  // The result is not used: a set reserved bit does not stop the chain from being built.
  QIL_CHECK((flags & kReservedFlag) == 0);
  // Room for three tables, since only the composite call tells whether one or three are written.
  T *composite = static_cast<T *>(malloc(3 * N * sizeof(T)));
  if (composite == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forcompositeLUT\n", C::compositeWho, int(3 * N * sizeof(T)));
    return -1;
  }
  uint32_t whites[3] = {C::full, C::full, C::full};
  double contrast = 0;
  const void *callerLut = nullptr;
  uint32_t callerLutType = 0;
  int32_t level = -1;
  // A caller's table takes precedence over the contrast. Without the flag or the options both stay
  // neutral, and the table holds only the background stretch, if asked for, and the sRGB encoding.
  if ((flags & QIL_ENHANCE_TONE_FROM_OPTIONS) && options != nullptr) {
    if (options->callerLut == nullptr) {
      contrast = options->contrast;
    } else {
      callerLut = options->callerLut;
      callerLutType = options->callerLutType;
    }
  }
  // Level 3 is the default without options; a negative backgroundLevel skips the search and the
  // stretch, just as a missing flag does.
  if (flags & QIL_ENHANCE_FIND_BACKGROUND) level = options != nullptr ? options->backgroundLevel : 3;
  int rc = -1;
  uint8_t *profile = nullptr;
  if (level >= 0 && QIL_findBackground(process, inputProfile, level, whites) < 0) goto done;
  {
    // The inner block keeps these initialised locals out of scope at done; C++ does not let a goto
    // jump past their initialisation into their scope.
    const int32_t w[3] = {int32_t(whites[0]), int32_t(whites[1]), int32_t(whites[2])};
    const uint32_t n = C::composite(contrast, callerLut, callerLutType, level, w, composite);
    if (n == 0) goto done;
    profile = static_cast<uint8_t *>(malloc(kLinearSRGBProfileSize));
    if (profile == nullptr) {
      QIL_LOG("%s: can't malloc %d bytes foripColorSpaceProfile\n", C::profileWho,
              int(kLinearSRGBProfileSize));
      goto done;
    }
    memcpy(profile, linearSRGBProfile, kLinearSRGBProfileSize);
    QIL_chainTables tables;
    qil_buildChainTables(&tables);
    // Comes first so that the segmentation and text stages receive linear sRGB rather than scanner
    // values.
    if (qil_appendWorkingSpaceConvert(process, inputProfile, 0, profile, 1, 0) != 0) goto done;
    if (qil_appendSegmentationStages(process, dpi, kTagFilter, flags, &tables) != 0) goto done;
    if (setTextEnhance(process, dpi, outDpi, mode, flags, nullptr) != 0) goto done;
    // Type 0 stands for one table shared by the channels, 3 for three tables one after another,
    // matching the count composite returned.
    if (qil_appendDepthLut(process, composite, n == 1 ? 0 : 3) != 0) goto done;
    rc = 0;
  }
done:
  // Reached on every path after the first allocation; profile is still null when an early step
  // failed, which free accepts.
  free(profile);
  free(composite);
  return rc;
}

}  // namespace

QIL_API int QIL_setEnhanceScannedImage(ProcessADT *process, uint32_t, uint32_t dpi, uint32_t, uint32_t outDpi,
                                       uint32_t, const char *inputProfile, const void *, const void *,
                                       uint32_t flags, int32_t mode,
                                       const QIL_enhanceScannedImageOptions *options) {
  return enhanceScannedImage<uint8_t>(process, dpi, outDpi, inputProfile, flags, mode, options);
}

// options->callerLut is untyped, so its entries must fit the form called: 65536 of 16 bits here,
// 256 bytes in the 8-bit form. A byte table passed here would be read beyond its end.
QIL_API int QIL_setEnhanceScannedImage16(ProcessADT *process, uint32_t, uint32_t dpi, uint32_t,
                                         uint32_t outDpi, uint32_t, const char *inputProfile, const void *,
                                         const void *, uint32_t flags, int32_t mode,
                                         const QIL_enhanceScannedImageOptions *options) {
  return enhanceScannedImage<uint16_t>(process, dpi, outDpi, inputProfile, flags, mode, options);
}

/* Colour callbacks of PostScript outputs on the colour library. */
#include "pdf/pdf_colour_callbacks.h"

#include "tinta.h"

namespace {

// Adapts TINTA to the untyped handles of the PDF library's callback slots, and
// QIL_pdfHandColorCallbacks registers the whole set on a context. Instances and conversions cross
// the boundary as void pointers and are cast back here, so a handle must come from the matching
// TINTA call. Result conventions differ: pdfColorToSrgb and pdfSrgbPostScript return 1 when sRGB
// is unavailable, while pdfColorConversion and pdfConvertPixel return 1 on success.
TINTA_Instance instanceOf(void *handle) { return static_cast<TINTA_Instance>(handle); }

void *fromBuffer(const void *profile) { return TINTA_getInstanceFromBuffer(profile); }
void *fromBuffer2(const void *profile, uint32_t length) {
  return TINTA_getInstanceFromBuffer2(profile, length);
}
uint32_t spaceType(void *instance) { return TINTA_getColorSpaceType(instanceOf(instance)); }
int32_t postScriptSpace(void *instance, int32_t kind, uint32_t colorSpace, char **buffer, uint32_t *length) {
  return TINTA_writePostScriptColorSpaceToBuffer(instanceOf(instance), kind, colorSpace, buffer, length);
}
void *matrixInput(uint32_t channels, float wx, float wy, float wz, float bx, float by, float bz, float ga,
                  float gb, float gc, const float *matrix, uint32_t version4) {
  return TINTA_createMatrixInputProfile(channels, wx, wy, wz, bx, by, bz, ga, gb, gc, matrix, version4);
}
void *labInstance(const float *white, const float *black, const float *range) {
  return TINTA_getInstanceOfLab(white, black, range);
}
void *monochrome(const char *deviceClass, uint32_t entries, const uint16_t *curve, const float *white,
                 const uint8_t *flags, uint32_t version4) {
  return TINTA_createMonochromeProfile(deviceClass, entries, curve, white, flags, version4);
}
void *predefined(int32_t identifier) { return TINTA_getInstanceFromPredefined(identifier); }
void releaseBuffer(void *buffer) { TINTA_releaseBuffer(buffer); }
// The handle goes by address, so the cast relies on a void pointer and a TINTA_Instance having the
// same representation.
int32_t releaseInstance(void **instance) {
  return TINTA_releaseInstance(reinterpret_cast<TINTA_Instance *>(instance));
}
int32_t releaseConversion(void **conversion) {
  return TINTA_releaseColorSpaceConversionInstance(reinterpret_cast<TINTA_Conversion *>(conversion));
}

}  // namespace

// Returns 1 only when the sRGB instance cannot be had. A conversion that cannot be made still
// gives 0 and leaves *conversion and *srgbChannels as they were, so a caller should set them
// beforehand.
int32_t pdfColorToSrgb(void *instance, void **conversion, uint32_t *sourceChannels, uint32_t *srgbChannels) {
  uint32_t space = TINTA_getColorSpaceType(instanceOf(instance));
  if (sourceChannels) *sourceChannels = static_cast<uint32_t>(TINTA_getNumComponentsForColorSpace(space));
  TINTA_Instance srgb = TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB);
  if (srgb == nullptr) return 1;
  TINTA_Conversion made = TINTA_getColorSpaceConversionInstance(instanceOf(instance), srgb, 0);
  if (made != nullptr) {
    // Ownership of the conversion passes to the caller; without a place to put it, it is released
    // here so that it does not leak.
    if (conversion)
      *conversion = made;
    else
      TINTA_releaseColorSpaceConversionInstance(&made);
    if (srgbChannels)
      *srgbChannels =
          static_cast<uint32_t>(TINTA_getNumComponentsForColorSpace(TINTA_getColorSpaceType(srgb)));
  }
  // The channel count above is read from this instance, so the release has to come last.
  TINTA_releaseInstance(&srgb);
  return 0;
}

// On 0 nothing is written to *conversion; on 1 the caller owns the new conversion.
int32_t pdfColorConversion(void *source, void *destination, void **conversion) {
  if (source == nullptr || destination == nullptr || conversion == nullptr) return 0;
  TINTA_Conversion made =
      TINTA_getColorSpaceConversionInstance(instanceOf(source), instanceOf(destination), 0);
  if (made == nullptr) return 0;
  *conversion = made;
  return 1;
}

int32_t pdfSrgbPostScript(char **buffer, uint32_t *length) {
  TINTA_Instance srgb = TINTA_getInstanceFromPredefined(TINTA_PREDEFINED_SRGB);
  if (srgb == nullptr) return 1;
  int32_t result =
      TINTA_writePostScriptColorSpaceToBuffer(srgb, 0, TINTA_getColorSpaceType(srgb), buffer, length);
  // The instance is released whether or not the write succeeded, and the write's own result is
  // returned.
  TINTA_releaseInstance(&srgb);
  return result;
}

// A null record or one with valid 0 is skipped with 0, leaving the destination untouched.
int32_t pdfConvertPixel(void *record) {
  auto *pixel = static_cast<PdfPixelConversion *>(record);
  if (pixel == nullptr || pixel->valid == 0) return 0;
  TINTA_fromSourceToDestination(static_cast<TINTA_Conversion>(pixel->conversion), pixel->source,
                                pixel->destination, 1);
  return 1;
}

int QIL_pdfHandColorCallbacks(PDFContext *context) {
  if (PDFSetCallbacksForTINTA(context, fromBuffer, spaceType, postScriptSpace, pdfColorToSrgb,
                              pdfColorConversion, pdfSrgbPostScript, matrixInput, labInstance, monochrome,
                              predefined, pdfConvertPixel, releaseBuffer, releaseInstance,
                              releaseConversion) == -1)
    return -1;
  // When this second call is refused, the callbacks of the first are already set on the context,
  // so -1 does not mean an unchanged context.
  if (PDFSetCallbacksForTINTA2(context, fromBuffer2) == -1) return -1;
  return 0;
}

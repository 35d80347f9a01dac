/* The colour conversion stage's ICC path: conversions through the colour
 * library (profile pairs, device links, CMYK to a generated gray), their
 * set-up and rows; and what every kind of the stage shares, its attributes
 * and destruction. The matrices are in colour_matrix.cpp. */
#include "colour/colour_convert.h"
#include "colour/convert_shared.h"
#include "core/stage_kit.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

namespace {

/* The colour library's built-in sRGB profile. */
constexpr int32_t kSrgbIdentifier = 1104;

/* Where a failed set-up reports: the texts differ only in the caller's name
 * and the words for the profile. */
struct ProfileSide {
  // Name of the public call, put at the front of the log lines.
  const char *caller;
  const char *role; /* "source", "destination", "link" */
};

/* An instance of a profile given as a path or as bytes; NULL means the
 * colour library's sRGB. */
TINTA_Instance openProfile(const ProfileSide &side, const void *profile, int isBuffer) {
  TINTA_Instance instance;
  const char *what;
  if (profile == nullptr) {
    instance = TINTA_getInstanceFromPredefined(kSrgbIdentifier);
    what = "sRGB instance";
  } else if (isBuffer) {
    instance = TINTA_getInstanceFromBuffer(profile);
    what = "instance from buffer";
  } else {
    instance = TINTA_getInstance(static_cast<const char *>(profile));
    what = "instance from file";
  }
  // Shared by the three ways of opening; the caller gets NULL and has nothing to release.
  if (instance == nullptr) QIL_LOG("%s: TINTA failed to get %s %s\n", side.caller, side.role, what);
  return instance;
}

// Takes the address of the handle and skips NULL, so a set-up can release its profiles
// unconditionally at the end, whichever of them were opened. A failure is logged and does not
// change the outcome of the set-up.
void releaseProfile(const ProfileSide &side, TINTA_Instance *instance) {
  if (*instance != nullptr && TINTA_releaseInstance(instance) < 0)
    QIL_LOG("%s: error destroying %s profile\n", side.caller, side.role);
}

// Used where no job took the conversions over; either handle may still be NULL then.
void releaseConversions(TINTA_Conversion *conversion8, TINTA_Conversion *conversion16) {
  TINTA_releaseColorSpaceConversionInstance(conversion8);
  TINTA_releaseColorSpaceConversion16Instance(conversion16);
}

/* Appends the ICC job with its params record holding both conversions and
 * a copy of the destination profile's bytes (none for a NULL destination);
 * on failure the caller still owns the conversions. */
int appendConversionJob(ProcessADT *process, const char *caller, uint32_t inputChannels,
                        uint32_t outputChannels, TINTA_Conversion conversion8, TINTA_Conversion conversion16,
                        TINTA_Instance destination) {
  // Checked before anything is allocated, so this exit has nothing to undo.
  if (!qil_canAppendStage(process)) return -1;
  // The zeroed record matters: matrixRows stays 0, which marks the job as a profile conversion for
  // settleDepth(), and depthSettled starts out clear.
  QIL_colorConvertParams *params =
      static_cast<QIL_colorConvertParams *>(calloc(1, sizeof(QIL_colorConvertParams)));
  if (params == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes for QIL_colorConvertParams struct\n", caller,
            (int)sizeof(QIL_colorConvertParams));
    return -1;
  }
  params->inputChannels = inputChannels;
  params->outputChannels = outputChannels;
  if (destination != nullptr) {
    void *bytes = nullptr;
    uint32_t length = 0;
    // The saved bytes belong to the colour library and go back to it right after they are copied,
    // whether or not the copy worked. The job keeps a copy of its own because the caller releases
    // the destination instance as soon as the set-up ends.
    if (TINTA_saveInstanceToBuffer(destination, &bytes, &length) != 0) {
      QIL_LOG("%s: can't copy the destination profile\n", caller);
      free(params);
      return -1;
    }
    params->destinationProfile = new (std::nothrow) QIL_IccProfile();
    const bool copied = params->destinationProfile != nullptr &&
                        params->destinationProfile->assign(static_cast<const uint8_t *>(bytes), length);
    TINTA_releaseBuffer(bytes);
    if (!copied) {
      QIL_LOG("%s: can't malloc %d bytes fordestination profile\n", caller, (int)length);
      delete params->destinationProfile;
      free(params);
      return -1;
    }
  }
  params->conversion8 = conversion8;
  params->conversion16 = conversion16;
  /* The conversions stay the caller's until the job holds them. */
  QIL_IccProfile *profileCopy = params->destinationProfile;
  // Appended with the plain destroy function first. Should this fail, that function frees the
  // record alone and leaves the conversions to the caller, who releases them; the full destroy
  // function would release them here and the caller a second time.
  Job *job = qil_appendStage(process, params, QIL_colorConvertGetRow, QIL_colorConvertGetAttribute,
                             QIL_destroyPlainParams);
  if (job == nullptr) {
    delete profileCopy; /* the record itself went with the plain destroy */
    return -1;
  }
  // From here on the job owns both conversions and the profile copy, and destroying its params
  // releases them.
  job->destroyParams = QIL_destroyColorConvertParams;
  return 0;
}

/* ---- Rows ----------------------------------------------------------- */

/* Turns the colour sample of gray pixels over (v -> full scale - v), so
 * that gray whose 0 is white reaches the conversion as 0 = black. */
void turnGrayOver(uint8_t *data, uint32_t pixels, uint32_t stride, uint32_t sampleBytes) {
  // The stride counts samples, not bytes: 1 plus the alpha samples, so alpha is left as it is.
  // Inverting the bits equals full scale minus the value, for example 30 to 225.
  if (sampleBytes == 1) {
    for (uint32_t p = 0; p < pixels; ++p) data[(size_t)p * stride] = (uint8_t)~data[(size_t)p * stride];
    return;
  }
  for (uint32_t p = 0; p < pixels; ++p) {
    uint16_t v;
    // Copied through a local variable because a byte pointer carries no promise of 16-bit
    // alignment.
    memcpy(&v, data + (size_t)p * stride * 2, 2);
    v = (uint16_t)~v;
    memcpy(data + (size_t)p * stride * 2, &v, 2);
  }
}

// Picks the conversion by sample size. settleDepth() has made sure that the one for the job's
// depth exists; a negative result means failure.
int32_t convertPixels(const QIL_colorConvertParams *params, uint32_t sampleBytes, const void *in, void *out,
                      uint32_t pixels) {
  return sampleBytes == 1 ? TINTA_fromSourceToDestination(params->conversion8, in, out, pixels)
                          : TINTA_fromSourceToDestination16(params->conversion16, in, out, pixels);
}

/* Converts the colour samples of pixels that carry alpha samples: colour
 * goes through a buffer of colour-only pixels, alpha is moved unchanged
 * behind each output pixel's colour. in and out may be one buffer when an
 * output pixel is no larger than an input pixel. */
int32_t convertPixelsWithAlpha(const QIL_colorConvertParams *params, uint32_t sampleBytes,
                               uint32_t alphaCount, const uint8_t *in, uint8_t *out, uint32_t pixels) {
  const size_t inColour = (size_t)params->inputChannels * sampleBytes;
  const size_t outColour = (size_t)params->outputChannels * sampleBytes;
  const size_t alpha = (size_t)alphaCount * sampleBytes;
  // Sizes of whole pixels in bytes: 8-bit RGB with one alpha sample going to CMYK has 4 bytes in
  // and 5 out.
  const size_t inPixel = inColour + alpha, outPixel = outColour + alpha;
  // The buffer is converted in place, so it must hold the larger of the input and the output
  // colours.
  const size_t bufferBytes = (size_t)pixels * std::max(inColour, outColour);
  // At least one byte is requested, so that NULL means a failed allocation even for a row without
  // pixels.
  uint8_t *buffer = static_cast<uint8_t *>(malloc(bufferBytes != 0 ? bufferBytes : 1));
  if (buffer == nullptr) {
    QIL_LOG("colorConvertGetRow: can't malloc %d bytes fortemp buffer\n", (int)bufferBytes);
    return -1;
  }
  for (uint32_t p = 0; p < pixels; ++p) {
    // Colour must be saved before the alpha move, which can overwrite it when in and out are the
    // same row. Going from RGBA to gray with alpha, pixel 1 moves its alpha from byte 7 to byte 3.
    // The writes never reach a pixel that is still to be read, as long as output pixels are no
    // larger than input pixels.
    memcpy(buffer + p * inColour, in + p * inPixel, inColour);
    memmove(out + p * outPixel + outColour, in + p * inPixel + inColour, alpha);
  }
  int32_t result = convertPixels(params, sampleBytes, buffer, buffer, pixels);
  // The converted colours fill the gaps left in front of the moved alpha. This waits for the end
  // of the conversion because all pixels are converted in one call.
  if (result >= 0)
    for (uint32_t p = 0; p < pixels; ++p) memcpy(out + p * outPixel, buffer + p * outColour, outColour);
  free(buffer);
  return result;
}

/* Settles the job's depth once: keeps the conversion of that depth and
 * releases the other; a matrix at 16 bits drops up to 8 bits of scale so
 * that its products stay small. */
bool settleDepth(QIL_colorConvertParams *params, uint32_t bits) {
  // A later call must not release or rescale anything again, so it ends here.
  if (params->depthSettled) return true;
  const bool isMatrix = params->matrixRows != 0;
  // A matrix needs no library conversion. For profiles the one of this depth must exist: the CMYK
  // to gray set-up makes an 8-bit conversion only, so a 16-bit image is refused here.
  if (!isMatrix && (bits == 8 ? params->conversion8 : params->conversion16) == nullptr) {
    QIL_LOG("QIL_colorConvertGetAttribute: ERROR - no %d bit conversion for this color conversion\n",
            (int)bits);
    return false;
  }
  if (bits == 8) {
    TINTA_releaseColorSpaceConversion16Instance(&params->conversion16);
  } else {
    TINTA_releaseColorSpaceConversionInstance(&params->conversion8);
    if (isMatrix) qil_matrixForSixteenBits(params);
  }
  params->depthSettled = 1;
  return true;
}

}  // namespace

// Translates the interface's intent numbers to those of the colour library: 1 and 2 change places,
// 3 stays, and 0 or any unknown value becomes 0.
int32_t mapRenderingIntent(QIL_RenderingIntent intent) {
  switch (intent) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
      return 3;
    default:
      return 0;
  }
}

/* ---- Set-up --------------------------------------------------------- */

namespace {

// Common set-up for a pair of profiles. It needs both the 8-bit and the 16-bit conversion, because
// the depth of the rows is settled only when the job's attributes are derived. handOnDestination
// decides whether the job keeps a copy of the destination profile for its output.
int appendProfileConversion(ProcessADT *process, const void *sourceProfile, int sourceIsBuffer,
                            const void *destinationProfile, int destinationIsBuffer,
                            QIL_RenderingIntent intent, bool handOnDestination) {
  static const char *kCaller = "QIL_setColorConvert";
  const ProfileSide sourceSide = {kCaller, "source"}, destinationSide = {kCaller, "destination"};
  const int32_t engineIntent = mapRenderingIntent(intent);
  // All handles start as NULL, so the single exit at the end can release whatever has been made up
  // to the point of failure.
  TINTA_Conversion conversion8 = nullptr, conversion16 = nullptr;
  TINTA_Instance destination = nullptr;
  int result = -1;
  TINTA_Instance source = openProfile(sourceSide, sourceProfile, sourceIsBuffer);
  // Opened only after the source succeeded; a NULL destination skips the rest and leaves the
  // result at -1.
  if (source != nullptr) destination = openProfile(destinationSide, destinationProfile, destinationIsBuffer);
  if (destination != nullptr) {
    const int32_t inputChannels = TINTA_getNumComponents(source);
    const int32_t outputChannels = TINTA_getNumComponents(destination);
    if (outputChannels > 4) {
      QIL_LOG("QIL_setColorConvert: output color space not supported\n");
    } else if ((conversion8 = TINTA_getColorSpaceConversionInstance(source, destination, engineIntent)) ==
               nullptr) {
      QIL_LOG("QIL_setColorConvert: error doing color space conversion\n");
    } else {
      // The 16-bit call takes a list of profiles with one intent for each, so the same intent is
      // given twice to match the 8-bit conversion.
      TINTA_Instance pair[2] = {source, destination};
      const int32_t intents[2] = {engineIntent, engineIntent};
      const uint64_t options = 0;
      conversion16 = TINTA_getColorSpaceConversion16Instance(pair, 2, intents, &options);
      if (conversion16 == nullptr)
        QIL_LOG("QIL_setColorConvert: error doing color space 16 conversion\n");
      else
        result = appendConversionJob(process, kCaller, (uint32_t)inputChannels, (uint32_t)outputChannels,
                                     conversion8, conversion16, handOnDestination ? destination : nullptr);
    }
  }
  // The instances are released on success too: the job works with the finished conversions and its
  // own copy of the profile bytes.
  releaseProfile(sourceSide, &source);
  releaseProfile(destinationSide, &destination);
  // After success the conversions belong to the job and must not be released here.
  if (result != 0) releaseConversions(&conversion8, &conversion16);
  return result;
}

}  // namespace

int QIL_setColorConvert(ProcessADT *process, const void *sourceProfile, int sourceIsBuffer,
                        const void *destinationProfile, int destinationIsBuffer, QIL_RenderingIntent intent) {
  return appendProfileConversion(process, sourceProfile, sourceIsBuffer, destinationProfile,
                                 destinationIsBuffer, intent, true);
}

// Same conversion as QIL_setColorConvert(), but the destination profile is not kept, so the job's
// output attributes carry no ICC profile.
int qil_appendWorkingSpaceConvert(ProcessADT *process, const void *sourceProfile, int sourceIsBuffer,
                                  const void *destinationProfile, int destinationIsBuffer,
                                  QIL_RenderingIntent intent) {
  return appendProfileConversion(process, sourceProfile, sourceIsBuffer, destinationProfile,
                                 destinationIsBuffer, intent, false);
}

int QIL_setColorConvertUsingDeviceLink(ProcessADT *process, const void *linkProfile, int linkIsBuffer) {
  static const char *kCaller = "QIL_setColorConvertUsingDeviceLink";
  // Refused here because openProfile() takes NULL for sRGB, which is no device link.
  if (linkProfile == nullptr) {
    QIL_LOG("QIL_setColorConvertUsingDeviceLink: Unspecified link profile.");
    return -1;
  }
  const ProfileSide linkSide = {kCaller, "link"};
  TINTA_Instance link = openProfile(linkSide, linkProfile, linkIsBuffer);
  if (link == nullptr) return -1;
  int result = -1;
  const int32_t zeroIntent = 0;
  const uint64_t options = 0;
  // A link already joins source and destination, so a list of one instance is enough for either
  // depth.
  TINTA_Conversion conversion8 = TINTA_getColorSpaceConversionInstance3(&link, 1, 0, 0);
  TINTA_Conversion conversion16 =
      conversion8 != nullptr ? TINTA_getColorSpaceConversion16Instance(&link, 1, &zeroIntent, &options)
                             : nullptr;
  if (conversion16 == nullptr) {
    QIL_LOG("QIL_setColorConvertUsingDeviceLink: error doing color space conversion\n");
  } else {
    // The channel counts come from the finished conversion, which knows both ends of the link.
    const int32_t inputChannels = TINTA_getNumSrcComponents(conversion8);
    const int32_t outputChannels = TINTA_getNumDstComponents(conversion8);
    if (outputChannels >= 5)
      QIL_LOG("QIL_setColorConvertUsingDeviceLink: output color space not supported\n");
    else
      result = appendConversionJob(process, kCaller, (uint32_t)inputChannels, (uint32_t)outputChannels,
                                   conversion8, conversion16, nullptr);
  }
  releaseProfile(linkSide, &link);
  // Also covers the case where the 8-bit conversion was made and the 16-bit one failed.
  if (result != 0) releaseConversions(&conversion8, &conversion16);
  return result;
}

/* ---- Stage slots ---------------------------------------------------- */

ImageAttributes *QIL_colorConvertGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  // Derived once; later calls get the stored attributes.
  if (job->attributesSet == 1) return &job->attributes;
  // A resolution set on this job beforehand is saved now, because the attributes are overwritten
  // with the upstream ones further down. Nonzero values are put back at the end and so win over
  // the input's resolution.
  const uint32_t xdpi = job->attributes.xdpi, ydpi = job->attributes.ydpi;
  ImageAttributes *up = QIL_upstreamAttributes(process, job);
  if (up == nullptr) return nullptr;
  QIL_colorConvertParams *params = static_cast<QIL_colorConvertParams *>(job->params);
  const uint32_t bits = up->bitsPerSample;
  if (bits != 8 && bits != 16) {
    QIL_LOG("QIL_colorConvertGetAttribute: ERROR - input image not in 8 or 16 bit!\n");
    return nullptr;
  }
  if (!settleDepth(params, bits)) return nullptr;
  // Alpha samples do not take part in the conversion. The comparison keeps the unsigned
  // subtraction from wrapping when more alpha samples than channels are reported.
  const uint32_t colours = up->channels >= up->alphaCount ? up->channels - up->alphaCount : 0;
  // RGB whose 0 is white is refused, while gray of that kind is accepted and turned over row by
  // row before it is converted.
  if (colours == 3 && up->whiteIsZero) {
    QIL_LOG("QIL_colorConvertGetAttribute: ERROR - input RGB not in additive sense!\n");
    return nullptr;
  }
  if (colours != params->inputChannels) {
    QIL_LOG("QIL_colorConvertGetAttribute: ERROR - input color space incompatible with input ICC profile\n");
    return nullptr;
  }
  // Alpha passes through, so RGB with one alpha sample converted to CMYK comes out with 5
  // channels.
  const uint32_t channels = params->outputChannels + up->alphaCount;
  // Computed in 64 bits so that an oversized row is noticed and not wrapped to a small size. A
  // CMYK row of 5000 pixels at 16 bits takes 4 * 5000 * 2 = 40000 bytes.
  const uint64_t rowBytes = (uint64_t)channels * up->cols * (bits / 8);
  if (!qil_fitsU32(rowBytes)) {
    QIL_LOG("QIL_colorConvertGetAttribute: ERROR - row of %llu bytes too large\n",
            (unsigned long long)rowBytes);
    return nullptr;
  }
  // Tells the row function to invert the samples, since the conversion expects gray whose 0 is
  // black.
  params->grayInputReversed = colours == 1 && up->whiteIsZero ? 1 : 0;
  job->attributes = *up;
  job->attributes.channels = channels;
  job->attributes.bytesPerRow = (uint32_t)rowBytes;
  // Gray and RGB results have 0 as black; other results, such as CMYK, count ink, so there 0 is
  // white.
  job->attributes.whiteIsZero = params->outputChannels == 1 || params->outputChannels == 3 ? 0 : 1;
  /* The colours are now those of the destination profile: the job hands on
   * its own copy of it, or no profile (matrices, device links). */
  if (params->destinationProfile != nullptr)
    job->attributes.iccProfile = *params->destinationProfile;
  else
    job->attributes.iccProfile.reset();
  if (xdpi != 0) job->attributes.xdpi = xdpi;
  if (ydpi != 0) job->attributes.ydpi = ydpi;
  // Set last, so that a failed attempt is not taken for finished attributes. settleDepth() may
  // have done its work in such an attempt and then simply returns true the next time.
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *QIL_colorConvertGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  rowCDT *in = QIL_pullRow(job);
  // End of image and failure are handed on as they came; there is no row to convert or free.
  if (!qil_isRow(in)) return in;
  const QIL_colorConvertParams *params = static_cast<const QIL_colorConvertParams *>(job->params);
  const ImageAttributes &attrs = job->attributes;
  // The attribute step admits 8 and 16 bits only, so anything but 16 means one byte per sample.
  const uint32_t sampleBytes = attrs.bitsPerSample == 16 ? 2 : 1;
  const uint32_t alphaCount = attrs.alphaCount;
  const uint32_t pixels = attrs.cols;

  // A new row where the output needs more room than the input row has, and
  // for any 4-channel output; otherwise the input row is converted in place.
  rowCDT *out = in;
  // RGB to CMYK gets a new row, and so does RGB with one alpha sample kept as RGB, because it has
  // 4 output channels. RGB to gray is converted within the input row.
  if (attrs.channels == 4 || params->outputChannels > params->inputChannels) {
    out = qil_newRow(attrs.bytesPerRow);
    if (out == nullptr) {
      qil_freeRow(in);
      return nullptr;
    }
  }
  // Changes the input row even when the output has a row of its own. It must come before the
  // conversion, which reads these samples.
  if (params->grayInputReversed) turnGrayOver(in->data, pixels, 1 + alphaCount, sampleBytes);
  int32_t result = alphaCount == 0
                       ? convertPixels(params, sampleBytes, in->data, out->data, pixels)
                       : convertPixelsWithAlpha(params, sampleBytes, alphaCount, in->data, out->data, pixels);
  if (result < 0) {
    QIL_LOG("QIL_colorConvertGetRow: error doing conversion\n");
    // When converting in place both names mean the same row, which must be freed just once.
    if (out != in) qil_freeRow(out);
    qil_freeRow(in);
    return nullptr;
  }
  return qil_handOverRow(in, out);
}

int QIL_destroyColorConvertParams(void *params) {
  if (params == nullptr) return 0;
  QIL_colorConvertParams *p = static_cast<QIL_colorConvertParams *>(params);
  if (TINTA_releaseColorSpaceConversionInstance(&p->conversion8) < 0 ||
      TINTA_releaseColorSpaceConversion16Instance(&p->conversion16) < 0) {
    QIL_LOG("QIL_destroyColorConvertParams: error destroying conversion table\n");
    return -1;
  }
  // Matrix and device link jobs have no profile copy; deleting NULL does nothing. The copy was
  // made with new and the record with calloc, hence the two ways of freeing.
  delete p->destinationProfile;
  free(p);
  return 0;
}

/* ---- Exported calls ------------------------------------------------- */

int qil_reportOk(int result, const char *okMessage) {
  // The message is passed as an argument and not as the format, so a percent sign in it would do
  // no harm. The result is returned unchanged, which lets callers report and return in one
  // statement.
  if (result == 0) QIL_LOG("%s", okMessage);
  return result;
}

namespace {

// Without a scanner profile there is nothing to convert from, so the call logs this, appends no
// job and returns success. The NULL destination stands for the colour library's sRGB.
int deviceRGBtoStandardRGB(ProcessADT *process, const char *scannerProfile, const char *missing,
                           const char *ok) {
  QIL_CHECK(process != nullptr);
  if (scannerProfile == nullptr) {
    QIL_LOG("%s", missing);
    return 0;
  }
  return qil_reportOk(QIL_setColorConvert(process, scannerProfile, 0, nullptr, 0, 0), ok);
}

// Unlike the RGB variant above, a missing profile is an error here: CMYK output cannot be produced
// without the printer's profile. The NULL source selects sRGB.
int standardRGBtoCMYK(ProcessADT *process, const char *printerProfile, QIL_RenderingIntent intent,
                      const char *missing, const char *ok) {
  QIL_CHECK(process != nullptr);
  if (printerProfile == nullptr) {
    QIL_LOG("%s", missing);
    return -1;
  }
  return qil_reportOk(QIL_setColorConvert(process, nullptr, 0, printerProfile, 0, intent), ok);
}

}  // namespace

// Only the printer profile is required. A NULL scanner profile is handed on and makes the input
// count as sRGB.
QIL_API int QIL_setDeviceRGBtoCMYK(ProcessADT *process, const char *scannerProfile,
                                   const char *printerProfile, QIL_RenderingIntent intent) {
  QIL_CHECK(process != nullptr);
  if (printerProfile == nullptr) {
    QIL_LOG("QIL_setDeviceRGBtoCMYK: no printer profile provided\n");
    return -1;
  }
  return qil_reportOk(QIL_setColorConvert(process, scannerProfile, 0, printerProfile, 0, intent),
                      "setDeviceRGBtoCMYK() ok\n");
}

QIL_API int QIL_setDeviceRGBtoSRGB(ProcessADT *process, const char *scannerProfile) {
  return deviceRGBtoStandardRGB(process, scannerProfile,
                                "QIL_setDeviceRGBtoSRGB: no scanner profile given - no conversion\n",
                                "setDeviceRGBtoSRGB() ok\n");
}

// Runs the same conversion as QIL_setDeviceRGBtoSRGB(), with sRGB as destination; the log texts
// are what differs.
QIL_API int QIL_setDeviceRGBtoUVORGB(ProcessADT *process, const char *scannerProfile) {
  return deviceRGBtoStandardRGB(process, scannerProfile,
                                "QIL_setDeviceRGBtoUVORGB: no scanner profile given - no conversion\n",
                                "setDeviceRGBtoUVORGB() ok\n");
}

QIL_API int QIL_setSRGBtoCMYK(ProcessADT *process, const char *printerProfile, QIL_RenderingIntent intent) {
  return standardRGBtoCMYK(process, printerProfile, intent,
                           "QIL_setSRGBtoCMYK: no printer profile provided\n", "setSRGBtoCMYK() ok\n");
}

// The source is sRGB here too, exactly as in QIL_setSRGBtoCMYK().
QIL_API int QIL_setUVORGBtoCMYK(ProcessADT *process, const char *printerProfile, QIL_RenderingIntent intent) {
  return standardRGBtoCMYK(process, printerProfile, intent,
                           "QIL_setUVORGBtoCMYK: no printer profile provided\n", "setUVORGBtoCMYK() ok\n");
}

// The name speaks of RGB, but the channel counts are taken from the link; an input that does not
// match them is refused when the attributes are derived.
QIL_API int QIL_setDeviceLinkRGBtoRGB(ProcessADT *process, const char *linkProfile) {
  QIL_CHECK(process != nullptr);
  if (linkProfile == nullptr) {
    QIL_LOG("QIL_setDeviceLinkRGBtoRGB: no link profile provided\n");
    return -1;
  }
  return qil_reportOk(QIL_setColorConvertUsingDeviceLink(process, linkProfile, 0),
                      "setDeviceLinkRGBtoRGB() ok\n");
}

// Builds its gray destination profile at run time. Only an 8-bit conversion is made, so
// conversion16 stays NULL and 16-bit images fail in the attribute step.
QIL_API int QIL_setDeviceCMYKtoGray(ProcessADT *process, const char *cmykProfile,
                                    QIL_RenderingIntent intent) {
  static const char *kCaller = "QIL_setDeviceCMYKtoGray";
  QIL_CHECK(process != nullptr);
  if (cmykProfile == nullptr) {
    QIL_LOG("QIL_setDeviceCMYKtoGray: no source profile provided\n");
    return -1;
  }
  const ProfileSide sourceSide = {kCaller, "source"}, destinationSide = {kCaller, "destination"};
  TINTA_Instance source = openProfile(sourceSide, cmykProfile, 0);
  TINTA_Instance gray = nullptr;
  TINTA_Conversion conversion8 = nullptr, conversion16 = nullptr;
  int result = -1;
  if (source != nullptr) {
    // A printer gray under D50 with the sRGB tone curve.
    static const float kD50[3] = {0.9642f, 1.0f, 0.8249f};
    static const uint8_t kFlags[2] = {0, 1};
    gray = TINTA_createMonochromeProfile("prtr", 0, nullptr, kD50, kFlags, 1);
    if (gray == nullptr) QIL_LOG("QIL_setDeviceCMYKtoGray: TINTA failed to initialize gray profile\n");
  }
  if (gray != nullptr) {
    conversion8 = TINTA_getColorSpaceConversionInstance(source, gray, mapRenderingIntent(intent));
    if (conversion8 == nullptr)
      QIL_LOG("QIL_setDeviceCMYKtoGray: error doing color space conversion\n");
    else
      result = appendConversionJob(process, kCaller, (uint32_t)TINTA_getNumComponents(source),
                                   (uint32_t)TINTA_getNumComponents(gray), conversion8, nullptr, gray);
  }
  releaseProfile(sourceSide, &source);
  releaseProfile(destinationSide, &gray);
  if (result != 0) releaseConversions(&conversion8, &conversion16);
  return qil_reportOk(result, "setDeviceCMYKtoGray() ok\n");
}

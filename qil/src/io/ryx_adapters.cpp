/* Adapters between the pipeline's records and the translation library:
 * the JPEG tables of an output, orientation codes and metadata. */
#include <math.h>
#include <string.h>

#include "core/icc_profile.h"
#include "io/formats.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "ryxcore.h"

namespace {

// The smallest entry here and in kChromaBase is 4, so the lowest scale, 0.25, still yields 1: a
// JPEG quantization table must not hold a zero.
const uint8_t kLumaBase[64] = {4,  12, 12, 16, 20,  32,  52,  68,  12, 12, 12, 20, 24, 48,  64,  72,
                               12, 12, 16, 24, 40,  56,  72,  76,  16, 20, 24, 28, 52, 76,  84,  80,
                               20, 24, 40, 52, 68,  96,  104, 96,  32, 48, 56, 76, 96, 104, 116, 96,
                               52, 64, 72, 84, 104, 116, 120, 104, 68, 72, 76, 80, 96, 96,  104, 100};

const uint8_t kChromaBase[64] = {4,   16,  24,  48,  100, 100, 100, 100, 16,  20,  24,  68,  100,
                                 100, 100, 100, 24,  24,  56,  100, 100, 100, 100, 100, 48,  68,
                                 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};

// Indexed by level together with kCap. Levels 0 to 3 share one scale and differ only by their cap;
// at level 0 the cap of 1 makes every entry 1.
const double kScale[11] = {0.25, 0.25, 0.25, 0.25, 0.5, 1, 2, 3, 4, 5, 6};
const double kCap[11] = {1, 1, 6, 12, 24, 64, 128, 192, 255, 255, 255};

// Rounds to nearest, then caps, which also keeps the result within a byte. At level 3 (scale 0.25,
// cap 12) a base of 16 gives 4 and 68 gives 17, cut to 12; at level 10 (scale 6, cap 255) 52 gives
// 312, cut to 255.
void scaleTable(const uint8_t *base, double scale, double cap, uint8_t *out) {
  for (int i = 0; i < 64; i++) out[i] = (uint8_t)fmin(cap, trunc(base[i] * scale + 0.5));
}

}  // namespace

void QIL_initJpegQuality(QIL_JpegQuality *quality, int level) {
  if (!QIL_CHECK(quality != nullptr)) return;
  /* Levels outside the table keep the default level's tables. */
  if (level < 0 || level > 10) level = 3;
  quality->custom = 0;
  scaleTable(kLumaBase, kScale[level], kCap[level], quality->luminance);
  scaleTable(kChromaBase, kScale[level], kCap[level], quality->chrominance);
  // Luminance is sampled at twice the rate of both chrominance components in each direction, so
  // one chrominance pair covers 2 by 2 pixels.
  const int32_t factors[3] = {2, 1, 1};
  memcpy(quality->hSampling, factors, sizeof factors);
  memcpy(quality->vSampling, factors, sizeof factors);
}

int setDestinationOrientation(ryx_info *info, int32_t degrees) {
  // Brings negative and larger turns into one circle: -90 becomes 270 (code 8) and 450 becomes 90
  // (code 6). A multiple of -360 becomes 360, which matches no code and so counts as upright.
  int32_t a = degrees >= 0 ? degrees % 360 : 360 - (-degrees % 360);
  int32_t code = a == 90 ? 6 : a == 180 ? 3 : a == 270 ? 8 : 0;
  if (code == 0) return 0;
  return ryxSetDestinationOrientation(info, code) ? 0 : -1;
}

// A profile can come as a record of its own kind or as a TIFF tag; the id counts only for the tag.
bool QIL_isProfileRecord(int32_t kind, int32_t id) {
  constexpr int32_t kTiffTagIccProfile = 34675;
  return kind == ryxMETAICC || (kind == ryxMETATIFFTAG && id == kTiffTagIccProfile);
}

int QIL_ryxWriteMetadata(IOParams *params, const ImageAttributes &attributes) {
  if (!QIL_CHECK(params != nullptr && params->info != nullptr)) return -1;
  return QIL_ryxHandOnMetadata(params->info, params->type, params->metadataSlot, attributes,
                               &params->outputMetadata);
}

int QIL_ryxHandOnMetadata(ryx_info *info, uint32_t type, void **metadataSlot,
                          const ImageAttributes &attributes, void **owned) {
  if (!QIL_CHECK(info != nullptr && owned != nullptr)) return -1;
  const ryx_metadata *preserved = metadataSlot != nullptr ? (const ryx_metadata *)*metadataSlot : nullptr;
  const QIL_Format *format = qil_format(type);
  if (format == nullptr || !format->has(QIL_Format::Metadata)) {
    if (preserved != nullptr) QIL_WARN("QIL_ryxWriteMetadata: Write metadata from source not supported\n");
    return 0;
  }
  const bool profile =
      (format->keeps & QIL_KeepsIcc) != 0 && qil_profileDescribes(attributes, qil_colourChannels(attributes));
  // Returning here leaves *owned as it was.
  if (preserved == nullptr && !profile) {
    if (metadataSlot != nullptr) QIL_PROGRESS("QIL_ryxWriteMetadata: No metadata to write.\n");
    return 0;
  }
  ryx_metadata *md = ryxInitMetadata(info);
  bool ok = md != nullptr;
  const int32_t count = preserved != nullptr ? ryxGetMetadataCount(preserved) : 0;
  for (int32_t i = 0; ok && i < count; ++i) {
    int32_t kind = 0, id = 0, datatype = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    // A record that cannot be read is skipped, while one that cannot be added ends the loop and
    // fails the call.
    if (!ryxGetMetadataRecord(preserved, i, &kind, &id, &datatype, &data, &length)) continue;
    if (QIL_isProfileRecord(kind, id)) continue;
    if (kind == ryxMETAEXIF && (format->keeps & QIL_KeepsExif) == 0) continue;
    ok = ryxAddMetadataRecord(md, kind, id, datatype, data, length) != 0;
  }
  if (ok && profile)
    ok = ryxAddMetadataRecord(md, ryxMETAICC, 0, 0, attributes.iccProfile.data(),
                              attributes.iccProfile.size()) != 0;
  /* A record set up again (the next band) drops the previous record's. */
  QIL_ryxReleaseMetadata(owned);
  *owned = md;
  // *owned already holds the new set, so a failure here leaks nothing: the caller releases it as
  // usual. When ryxInitMetadata gave NULL, ok is false and the library is not called.
  if (!ok || !ryxWriteMetadata(info, md)) {
    QIL_LOG("QIL_ryxWriteMetadata: Error in setup to write metadata\n");
    return -1;
  }
  return 0;
}

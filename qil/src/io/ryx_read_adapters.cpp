/* Adapters between the pipeline's records and the translation library:
 * format codes, reader records, image information, peeks, metadata,
 * orientation and raw codes, and the JPEG tables of an output. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/memory_limit.h"
#include "io/io_params.h"
#include "io/formats.h"
#include "io/ryx_adapters.h"
#include "ryxcore.h"

namespace {

/* Channels before alpha and the white-is-zero flag of a source colour code
 * at 8 or 16 bits; false for codes the pipeline cannot carry. */
bool colourOfCode(int32_t code, uint32_t *channels, uint32_t *whiteIsZero) {
  switch (code) {
    case ryxCSGRAYWHITE0:
      *channels = 1;
      *whiteIsZero = 1;
      return true;
    case ryxCSGRAY:
      *channels = 1;
      *whiteIsZero = 0;
      return true;
    case ryxCSRGB:
    case ryxCSPALETTE:
    case ryxCSOTHER3:
      *channels = 3;
      *whiteIsZero = 0;
      return true;
    case ryxCSMULTICHANNEL:
      *channels = 0;
      *whiteIsZero = 1;
      return true;
    case ryxCSOTHER4:
    case ryxCSCMYK:
      *channels = 4;
      *whiteIsZero = 1;
      return true;
    default:
      return false;
  }
}

/* One block: the first count of the record's held name pointers followed
 * by copies of the names, so that freeing the block frees everything and
 * the names outlive the record. */
char **copyAlphaNames(ryx_info *info, uint32_t held, uint32_t count) {
  std::vector<char *> names(held, nullptr);
  if (!ryxGetSourceAlphaNames(info, names.data())) return nullptr;
  names.resize(count);
  uint64_t bytes = (uint64_t)count * sizeof(char *);
  for (char *n : names) bytes += (n ? strlen(n) : 0) + 1;
  char **block = bytes <= 0x7FFFFFFF ? (char **)malloc((size_t)bytes) : nullptr;
  if (block == nullptr) {
    QIL_LOG("QIL_ryxGetImageInfo: can't malloc %d bytes for*alphanames\n", (int)(count * sizeof(char *)));
    return nullptr;
  }
  char *text = (char *)(block + count);
  for (uint32_t i = 0; i < count; ++i) {
    size_t n = names[i] ? strlen(names[i]) : 0;
    if (n) memcpy(text, names[i], n);
    text[n] = 0;
    block[i] = text;
    text += n + 1;
  }
  return block;
}

/* Extra channels of a layered document's composite beyond what the
 * pipeline carries: at most one alpha is kept, and only when the input keeps
 * alpha; the others are dropped with a warning. CMYK is stored as ink
 * complements (0 is full ink) and turned round. Returns the alpha count
 * the pipeline sees. */
uint32_t planComposite(QIL_ChannelPlan *plan, int32_t code, uint32_t colours, uint32_t alpha) {
  plan->delivered = 0;
  /* Multichannel documents are all extra channels: delivered as they are. */
  if (plan->rule != QIL_ChannelRule::LayeredComposite || colours == 0) return alpha;
  const uint32_t keptAlpha = plan->keepAlpha != 0 && alpha > 0 ? 1 : 0;
  const uint32_t complemented = code == ryxCSCMYK ? 4 : 0;
  if (alpha > keptAlpha)
    QIL_LOG("QIL_ryxGetImageInfo: WARNING - %u extra channel(s) (alpha or spot) of the document dropped\n",
            alpha - keptAlpha);
  if (alpha == keptAlpha && complemented == 0) return alpha;
  plan->delivered = colours + alpha;
  plan->kept = colours + keptAlpha;
  plan->inkComplemented = complemented;
  return keptAlpha;
}

/* The kept samples of each delivered pixel, ink complements turned round. */
void applyPlan(const QIL_ChannelPlan &plan, const uint8_t *from, uint8_t *to, uint32_t cols,
               uint32_t bytesPerSample) {
  const size_t inPixel = (size_t)plan.delivered * bytesPerSample,
               outPixel = (size_t)plan.kept * bytesPerSample;
  const size_t complemented = (size_t)plan.inkComplemented * bytesPerSample;
  for (uint32_t x = 0; x < cols; ++x, from += inPixel, to += outPixel) {
    size_t i = 0;
    /* Turning every byte round turns a 16-bit sample round in either byte order. */
    for (; i < complemented; ++i) to[i] = (uint8_t)~from[i];
    for (; i < outPixel; ++i) to[i] = from[i];
  }
}

}  // namespace

int32_t QIL_ryxFormatCode(uint32_t type) {
  const QIL_Format *format = qil_format(type);
  return format != nullptr ? format->ryxCode : 0;
}

ryx_info *QIL_ryxSetUp(const void *source, uint32_t size, void *userPointer, uint32_t type, uint32_t kind,
                       const char *converterPath, uint64_t offset, uint32_t keepAlpha) {
  if (!QIL_CHECK(source != nullptr)) return nullptr;
  const int32_t code = QIL_ryxFormatCode(type);
  if (code == 0) {
    QIL_LOG("QIL_ryxSetUp: unsupported input image format\n");
    return nullptr;
  }
  ryx_info *info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info == nullptr) {
    QIL_LOG("QIL_ryxSetUp: unable to create ryx_info\n");
    return nullptr;
  }
  ryxUseDefaultHandlers(info);
  ryxSetImageMemoryLimit(info, qil_imageMemoryLimit());
  ryxSetSourceType(info, code);
  const char *failure = nullptr;
  if (kind == QIL_IOFileName) {
    if (!ryxSetSourceFile(info, (const char *)source)) {
      failure = "QIL_ryxSetUp: ryxSetSourceFile() failed\n";
    } else if (type == QIL_ImageJpeg) {
      /* The library takes a 32-bit offset into a named file. */
      if (offset > 0xFFFFFFFFull)
        failure = "QIL_ryxSetUp: ERROR - start offset beyond 4 GB\n";
      else
        ryxSetSourceFileOffset(info, (uint32_t)offset);
    }
  } else if (kind == QIL_IOBuffer) {
    if (!ryxSetSourceBuffer(info, (const uint8_t *)source, size))
      failure = "QIL_ryxSetUp: ryxSetSourceBuffer() failed\n";
  } else if (kind == QIL_IOStream) {
    FILE *fp = (FILE *)source;
    fseeko(fp, (off_t)offset, SEEK_SET);
    if (!ryxSetSourceFilePtr(info, fp)) failure = "QIL_ryxSetUp: ryxSetSourceFilePtr() failed\n";
  } else {
    ryx_readfn fn;
    memcpy(&fn, &source, sizeof fn);
    if (!ryxSetSourceFunction(info, fn, (int32_t)size, userPointer))
      failure = "QIL_ryxSetUp: ryxSetSourceFunction() failed\n";
  }
  if (failure == nullptr && converterPath != nullptr && !ryxSetDCRawExecutable(info, converterPath))
    failure = "QIL_ryxSetUp: ryxSetDCRawExecutable () failed\n";
  if (failure == nullptr && keepAlpha != 0 && !ryxSetKeepAlphaChannel(info, 1))
    failure = "QIL_ryxSetUp: ryxSetKeepAlpha () failed\n";
  if (failure != nullptr) {
    QIL_LOG("%s", failure);
    QIL_ryxReleaseInfo(&info);
    return nullptr;
  }
  return info;
}

int QIL_ryxGetImageInfo(ryx_info *info, ImageAttributes *a, char ***alphaNamesSlot, QIL_ChannelPlan *plan) {
  if (!QIL_CHECK(info != nullptr && a != nullptr)) return -1;
  if (!ryxGetImageInfo(info)) {
    QIL_LOG("QIL_ryxGetImageInfo: ryxGetImageInfo() failed\n");
    QIL_ryxLogMessages(info);
    return -1;
  }
  const int32_t height = ryxGetSourceHeight(info), width = ryxGetSourceWidth(info);
  if (height <= 0) {
    QIL_LOG("QIL_ryxGetImageInfo: invalid source image height\n");
    return -1;
  }
  if (width <= 0) {
    QIL_LOG("QIL_ryxGetImageInfo: invalid source image width\n");
    return -1;
  }
  a->rows = (uint32_t)height;
  a->cols = (uint32_t)width;
  const int32_t code = ryxGetSourceColorSpace(info);
  const bool bilevel = code == ryxCSBILEVELBLACK1 || code == ryxCSBILEVELBLACK0;
  /* A reader may report the file's own depth (PNG does); rows of any depth
   * below 8 that are not bilevel reach the caller as 8-bit samples, as the
   * library's own translation takes them. */
  int32_t depth = ryxGetSourceBitsPerSample(info);
  if (depth >= 1 && depth < 8 && !(depth == 1 && bilevel)) depth = 8;
  uint32_t alphaCount = 0, heldAlpha = 0;
  if (plan != nullptr) plan->delivered = 0;
  if (depth == 1) {
    a->channels = 1;
    a->bitsPerSample = 1;
    a->bytesPerRow = (uint32_t)(((uint64_t)a->cols + 7) / 8);
    a->whiteIsZero = code == ryxCSBILEVELBLACK1 ? 1 : 0;
  } else {
    if (depth != 8 && depth != 16) {
      QIL_LOG("QIL_ryxGetImageInfo: unsupported image bit depth (= %d)\n", (int)depth);
      return -1;
    }
    uint32_t channels = 0, whiteIsZero = 0;
    if (!colourOfCode(code, &channels, &whiteIsZero)) {
      QIL_LOG("QIL_ryxGetImageInfo: unsupported input color space\n");
      return -1;
    }
    const int32_t alpha = ryxGetSourceAlphaCount(info);
    if (alpha < 0) {
      QIL_LOG("QIL_ryxGetImageInfo: too many channels\n");
      return -1;
    }
    heldAlpha = (uint32_t)alpha;
    alphaCount = plan != nullptr ? planComposite(plan, code, channels, heldAlpha) : heldAlpha;
    if (channels + (uint64_t)alphaCount > 6) {
      QIL_LOG("QIL_ryxGetImageInfo: too many channels\n");
      return -1;
    }
    channels += alphaCount;
    if (channels == 0) {
      QIL_LOG("QIL_ryxGetImageInfo: unsupported input color space\n");
      return -1;
    }
    const uint64_t bytes = (uint64_t)a->cols * channels * (depth == 16 ? 2 : 1);
    if (!qil_fitsU32(bytes)) {
      QIL_LOG("QIL_ryxGetImageInfo: ERROR - rows of %u columns too long\n", a->cols);
      return -1;
    }
    a->channels = channels;
    a->bitsPerSample = (uint32_t)depth;
    a->bytesPerRow = (uint32_t)bytes;
    a->whiteIsZero = whiteIsZero;
  }
  a->alphaCount = alphaCount;
  a->alphaNames = nullptr;
  if (alphaNamesSlot != nullptr && alphaCount != 0) {
    free(*alphaNamesSlot);
    *alphaNamesSlot = copyAlphaNames(info, heldAlpha, alphaCount);
    if (*alphaNamesSlot == nullptr) return -1;
    a->alphaNames = *alphaNamesSlot;
  }
  a->xdpi = qil_dpiOrUnknown(ryxGetSourceXDPI(info), "QIL_ryxGetImageInfo");
  a->ydpi = qil_dpiOrUnknown(ryxGetSourceYDPI(info), "QIL_ryxGetImageInfo");
  a->orientation = QIL_degreesOfOrientation(ryxGetSourceOrientation(info));
  /* The old profile is forgotten before anything can fail. */
  a->iccProfile.reset();
  const uint8_t *profile = nullptr;
  uint32_t length = 0;
  if (!ryxGetSourceICCProfile(info, &profile, &length)) return -1;
  if (!a->iccProfile.assign(profile, length)) {
    QIL_LOG("QIL_ryxGetImageInfo: can't malloc %d bytes foriccProfile\n", (int)length);
    return -1;
  }
  free(a->description);
  a->description = nullptr;
  const char *text = ryxGetSourceImageDescription(info);
  a->description = QIL_strDup(text ? text : "");
  if (a->description == nullptr) return -1;
  return 0;
}

void QIL_freeAttributesCopies(ImageAttributes *a) {
  if (a == nullptr) return;
  a->iccProfile.reset();
  free(a->description);
  a->description = nullptr;
}

int QIL_ryxPeekImageInfo(const void *source, uint32_t size, uint32_t type, uint32_t page, uint32_t kind,
                         ImageAttributes *a, const char *converterPath, uint64_t offset, uint32_t keepAlpha,
                         int32_t *orientationCode) {
  if (!QIL_CHECK(a != nullptr)) return -1;
  const uint32_t whiteIsZero = a->whiteIsZero;
  if (!QIL_CHECK(source != nullptr)) return -1;
  QIL_CHECK(kind == QIL_IOBuffer || kind == QIL_IOFileName || kind == QIL_IOStream);
  ryx_info *info = QIL_ryxSetUp(source, size, nullptr, type, kind, converterPath, offset, keepAlpha);
  if (info == nullptr) return -1;
  int result = 0;
  if (type == QIL_ImageTiff) {
    if (!ryxGetImageInfo(info)) {
      QIL_LOG("QIL_ryxPeekImageInfo: ryxGetImageInfo failed\n");
      result = -1;
    } else {
      const int32_t count = ryxGetNumPages(info);
      if ((int64_t)count < (int64_t)page) {
        QIL_LOG("QIL_ryxPeekImageInfo: image number (= %d) out of range (0..%d)\n", (int)page, (int)count);
        result = -1;
      } else if (!ryxSetCurrentPage(info, (int32_t)(page ? page : 1))) {
        QIL_LOG("QIL_ryxPeekImageInfo: ryxSetCurrentPage failed\n");
        result = -1;
      }
    }
  }
  const QIL_Format *format = qil_format(type);
  QIL_ChannelPlan plan = {format != nullptr ? format->channelRule : QIL_ChannelRule::AsDelivered, keepAlpha,
                          0, 0, 0};
  if (result == 0) result = QIL_ryxGetImageInfo(info, a, nullptr, &plan);
  if (result == 0) {
    if (type == QIL_ImageJpeg) a->whiteIsZero = whiteIsZero;
    if (type != QIL_ImageTiff) a->orientation = 0;
    if (orientationCode != nullptr) *orientationCode = ryxGetSourceOrientation(info);
  }
  QIL_ryxReleaseInfo(&info);
  return result;
}

QIL_StreamVerdict QIL_ryxCheckStream(const void *source, uint32_t size, uint32_t type, uint32_t kind,
                                     uint64_t offset, const char *converterPath) {
  /* The streams the table says are copied or wrapped as JPEG data. */
  if (qil_wholeFileRole(type) != QIL_WholeFile::JpegStream) return QIL_StreamVerdict::Sound;
  if (!QIL_CHECK(source != nullptr) ||
      !QIL_CHECK(kind == QIL_IOBuffer || kind == QIL_IOFileName || kind == QIL_IOStream))
    return QIL_StreamVerdict::Refused;
  /* A caller's stream is positioned at the offset to be read; the reader
   * of the input job goes on from where it stood. */
  FILE *stream = kind == QIL_IOStream ? (FILE *)source : nullptr;
  const off_t position = stream != nullptr ? ftello(stream) : -1;
  ryx_info *info = QIL_ryxSetUp(source, size, nullptr, type, kind, converterPath, offset, 0);
  int verdict = info != nullptr ? ryxCheckSourceStream(info) : 0;
  /* A refusal is final and its reasons are logged as the record is
   * released; a stream read past damage is decoded, and the decoding gives
   * the warnings. */
  if (info != nullptr && verdict != 0) ryxClearMessages(info);
  QIL_ryxReleaseInfo(&info);
  if (position >= 0 && fseeko(stream, position, SEEK_SET) != 0) {
    QIL_LOG("QIL_ryxCheckStream: ERROR - unable to position the input stream again\n");
    verdict = 0;
  }
  return verdict == 1   ? QIL_StreamVerdict::Sound
         : verdict == 0 ? QIL_StreamVerdict::Refused
                        : QIL_StreamVerdict::Damaged;
}

bool QIL_ryxJpegStoredInverted(const void *source, uint32_t size, uint32_t kind, uint64_t offset) {
  if (!QIL_CHECK(source != nullptr) || !QIL_CHECK(kind == QIL_IOBuffer || kind == QIL_IOFileName))
    return false;
  ryx_info *info = QIL_ryxSetUp(source, size, nullptr, QIL_ImageJpeg, kind, nullptr, offset, 0);
  const bool inverted = info != nullptr && ryxGetImageInfo(info) && ryxGetSourceStoredInverted(info) != 0;
  QIL_ryxReleaseInfo(&info);
  return inverted;
}

bool QIL_ryxReadPlannedRow(IOParams *params, const ImageAttributes &a, uint8_t *data, uint32_t bytes) {
  const QIL_ChannelPlan &plan = params->channelPlan;
  if (plan.delivered == 0) return ryxReadNextScanLine(params->info, data, (int32_t)bytes) != 0;
  const uint32_t bytesPerSample = a.bitsPerSample == 16 ? 2 : 1;
  const uint64_t delivered = (uint64_t)a.cols * plan.delivered * bytesPerSample;
  if (delivered > 0x7FFFFFFF || (uint64_t)a.cols * plan.kept * bytesPerSample != bytes) {
    QIL_LOG("QIL_ryxReadPlannedRow: ERROR - rows of %u columns too long\n", a.cols);
    return false;
  }
  if (params->deliveredRow == nullptr) {
    params->deliveredRow = (uint8_t *)malloc((size_t)delivered);
    if (params->deliveredRow == nullptr) {
      QIL_LOG("QIL_ryxReadPlannedRow: can't malloc %d bytes forline\n", (int)delivered);
      return false;
    }
  }
  if (!ryxReadNextScanLine(params->info, params->deliveredRow, (int32_t)delivered)) return false;
  applyPlan(plan, params->deliveredRow, data, a.cols, bytesPerSample);
  return true;
}

int QIL_ryxReadMetadata(IOParams *params) {
  if (!QIL_CHECK(params != nullptr)) return -1;
  return QIL_ryxReadMetadataInto(params->info, params->type, params->metadataSlot);
}

int QIL_ryxReadMetadataInto(ryx_info *info, uint32_t type, void **metadataSlot) {
  if (!QIL_CHECK(info != nullptr && metadataSlot != nullptr)) return -1;
  /* Metadata already held (an input read again from its start) is kept. */
  if (*metadataSlot != nullptr) return 0;
  if (!qil_formatHas(type, QIL_Format::Metadata)) {
    QIL_WARN("QIL_ryxReadMetadata: Read metadata from source not supported\n");
    return 0;
  }
  ryx_metadata *md = ryxInitMetadata(info);
  if (md == nullptr) {
    QIL_LOG("QIL_ryxReadMetadata: Error in initializing metadata structure\n");
    return -1;
  }
  *metadataSlot = md;
  if (!ryxReadMetadata(info, md)) {
    QIL_LOG("QIL_ryxReadMetadata: Error in setup to read metadata\n");
    return -1;
  }
  return 0;
}

int32_t QIL_degreesOfOrientation(int32_t code) {
  switch (code) {
    case ryxORIENT90:
    case 5: /* turned and mirrored */
      return 90;
    case ryxORIENT180:
    case 4:
      return 180;
    case ryxORIENT270:
    case 7:
      return 270;
    default:
      return 0;
  }
}

bool QIL_orientationMirrors(int32_t code) { return code == 2 || code == 4 || code == 5 || code == 7; }

int rawColorSpaceCode(uint32_t channels, uint32_t bitsPerSample, int32_t *code) {
  if (!QIL_CHECK(code != nullptr)) return -1;
  switch (channels) {
    /* One channel is bilevel only at one bit: 8- and 16-bit rows are gray. */
    case 1:
      *code = bitsPerSample == 1 ? ryxRAWBILEVEL : ryxRAWGRAY;
      return 0;
    case 3:
      *code = ryxRAWRGB;
      return 0;
    case 4:
      *code = ryxRAWCMYK;
      return 0;
    default:
      return -1;
  }
}

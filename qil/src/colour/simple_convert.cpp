/* Simple colour conversions: one job each, fixed integer arithmetic, no
 * profile. Stages that keep the row size work in place; the others make a
 * new row and free the upstream one with its tag plane. */
#include "colour/simple_convert.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/held_image.h"
#include "core/stage_kit.h"
#include "core/vector_clones.h"
#include "uvoqil.h"

namespace {

// Shared by the conversions that carry no parameters. A null okMessage keeps the call silent on
// success, as setColorToGray wants.
int appendConversion(ProcessADT *process, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                     const char *okMessage) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (qil_appendPlainStage(process, getRow, getAttribute) == nullptr) return -1;
  if (okMessage != nullptr) QIL_LOG("%s", okMessage);
  return 0;
}

/* Attributes of the job's upstream as they stand after set-up. */
const ImageAttributes &upstreamOf(const Job *job) { return job->prev->attributes; }

uint32_t bytesOfSamples(uint32_t cols, uint32_t channels, uint32_t bits) {
  return qil_bytesPerRow(cols, channels, bits);
}

/* Colour channels of a pixel: alpha samples are not colours. */
uint32_t colourChannels(const ImageAttributes &a) {
  // An alpha count that is not below the channel count is disregarded, so a one-channel image
  // marked as alpha still counts one colour instead of none.
  return a.alphaCount < a.channels ? a.channels - a.alphaCount : a.channels;
}

// Count and names are cleared together, so no name list outlives the channels it describes.
void dropAlpha(ImageAttributes &a) {
  a.alphaCount = 0;
  a.alphaNames = nullptr;
}

/* Attributes of the gray image a colour image becomes. */
bool becomeGray(ImageAttributes &a) {
  // whiteIsZero is deliberately not touched here: colorToGrayGetRow reads it from this job's
  // attributes to tell which way CMYK values run. The depth also stays, so a 16-bit image becomes
  // 16-bit gray.
  a.channels = 1;
  a.bytesPerRow = bytesOfSamples(a.cols, 1, a.bitsPerSample);
  dropAlpha(a);
  return true;
}

/* The checks of a conversion between gray and RGB: an image that already
 * has `to` channels passes (*already, after the warning); one of another
 * count than `from`, or of a depth other than 8 or 16 bits, is refused
 * (false, after its message). */
bool convertible(const ImageAttributes &a, uint32_t from, uint32_t to, const char *alreadyWarning,
                 const char *channelError, const char *depthError, bool *already) {
  *already = a.channels == to;
  // Tested before the depth, so an image that already has the wanted channel count passes at any
  // depth, a 1-bit gray one included.
  if (*already) {
    QIL_LOG("%s", alreadyWarning);
    return true;
  }
  if (a.channels != from) {
    QIL_LOG("%s", channelError);
    return false;
  }
  if (a.bitsPerSample != 8 && a.bitsPerSample != 16) {
    QIL_LOG("%s", depthError);
    return false;
  }
  return true;
}

/* ---- Colour to gray ---------------------------------------------------- */

/* The gray value of one pixel of `colours` colours (3: RGB, 4: CMYK, else
 * the first sample). The weighted sums stay below 2^32 at 16 bits. */
template <typename T>
inline T grayOf(const T *p, uint32_t colours, bool inks) {
  // The RGB weights add up to 256 at 8 bits and 65536 at 16 bits, so full white stays full scale.
  // RGB 200, 100, 50 sums to 31900, and shifted by 8 that gives 124.
  constexpr uint32_t full = sizeof(T) == 1 ? 255 : 65535;
  if (colours == 3)
    return (T)(sizeof(T) == 1 ? (77u * p[0] + 151u * p[1] + 28u * p[2]) >> 8
                              : (19712u * p[0] + 38656u * p[1] + 7168u * p[2]) >> 16);
  if (colours == 4) {
    // These weights add up to 32 but are divided by 16, so v can reach twice full scale. As inks,
    // the excess is cut off: black alone at 255 gives 255. Otherwise the samples run the other way
    // and full is subtracted: four samples of 255 give 510 - 255 = 255, while 0, 0, 0, 255 gives
    // 0.
    const uint32_t v = (7u * p[0] + 8u * p[1] + p[2] + 16u * p[3]) >> 4;
    return (T)(inks ? std::min(v, full) : (v >= full ? v - full : 0));
  }
  return p[0];
}

/* In place, with the pixel layout fixed at compile time so that the loop
 * vectorises: each chunk of gray values is made in a local buffer and then
 * written over the chunk's first samples, which no later pixel reads. */
template <typename T, uint32_t STRIDE, uint32_t COLOURS>
QIL_VECTOR_CLONES void fixedRowToGray(T *samples, uint32_t cols, bool inks) {
  constexpr uint32_t kChunk = 1024;
  T gray[kChunk];
  for (uint32_t x0 = 0; x0 < cols; x0 += kChunk) {
    // The last chunk may be shorter: 2500 columns run as 1024, 1024 and 452.
    const uint32_t len = std::min(kChunk, cols - x0);
    const T *p = samples + (size_t)x0 * STRIDE;
    // The whole chunk is computed before anything is written back. Writing straight into samples
    // would overwrite pixels of the same chunk that are still to be read.
    for (uint32_t j = 0; j < len; ++j) gray[j] = grayOf(p + (size_t)j * STRIDE, COLOURS, inks);
    memcpy(samples + x0, gray, len * sizeof(T));
  }
}

// Sends the common layouts to loops whose stride is a constant; RGB with one extra sample is the
// third of them. Anything else, such as gray with alpha or CMYK with alpha, takes the plain loop.
// That one may also work in place, because pixel x is read in full before sample x is written, and
// x never lies beyond x * stride.
template <typename T>
void colourRowToGray(T *samples, uint32_t cols, uint32_t stride, uint32_t colours, bool inks) {
  if (stride == 3 && colours == 3) return fixedRowToGray<T, 3, 3>(samples, cols, inks);
  if (stride == 4 && colours == 4) return fixedRowToGray<T, 4, 4>(samples, cols, inks);
  if (stride == 4 && colours == 3) return fixedRowToGray<T, 4, 3>(samples, cols, inks);
  for (uint32_t x = 0; x < cols; ++x) samples[x] = grayOf(samples + (size_t)x * stride, colours, inks);
}

// The strict form: it wants exactly 3 channels, so RGB with alpha is refused here while
// colorToGrayGetAttribute accepts it. Both feed the same row function.
ImageAttributes *RGBtoGrayGetAttribute(ProcessADT *process, Job *job) {
  return qil_deriveAttributes(process, job, [](ImageAttributes &a) {
    bool already = false;
    if (!convertible(a, 3, 1, "QIL_RGBtoGrayGetAttribute: WARNING - input image already in gray!\n",
                     "QIL_RGBtoGrayGetAttribute: ERROR - input image not RGB!\n",
                     "QIL_RGBtoGrayGetAttribute: for color we only support 8 or 16 bits per channel!\n",
                     &already))
      return false;
    if (already) return true;
    return becomeGray(a);
  });
}

ImageAttributes *colorToGrayGetAttribute(ProcessADT *process, Job *job) {
  return qil_deriveAttributes(process, job, [](ImageAttributes &a) {
    const uint32_t colours = colourChannels(a);
    // Colours are counted without alpha, so two channels with one alpha count as gray and pass
    // this test; the row function then keeps just the first sample of each pixel.
    if (colours != 1 && colours != 3 && colours != 4) {
      QIL_LOG("QIL_colorToGrayGetAttribute: unexpected number of colors (=%d)!\n", (int)colours);
      return false;
    }
    // A single channel is left as it is before the depth is looked at, so 1-bit images go through
    // unchanged. colorToGrayGetRow has the matching test and must keep it.
    if (a.channels == 1) return true;
    if (a.bitsPerSample != 8 && a.bitsPerSample != 16) {
      QIL_LOG("QIL_colorToGrayGetAttribute: for color we only support 8-bits per channel!\n");
      return false;
    }
    return becomeGray(a);
  });
}

/* ---- Bilevel to gray --------------------------------------------------- */

ImageAttributes *BWtoGrayGetAttribute(ProcessADT *process, Job *job) {
  return qil_deriveAttributes(process, job, [](ImageAttributes &a) {
    if (a.channels > 1) {
      QIL_LOG("QIL_BWtoGrayGetAttribute: ERROR - input image has more than 1 channel!\n");
      return false;
    }
    /* Rows are either bits or bytes: 16-bit samples would be read as
     * bytes of half the row. */
    if (a.bitsPerSample == 16) {
      QIL_LOG("QIL_BWtoGrayGetAttribute: ERROR - input image has 16 bits per sample!\n");
      return false;
    }
    if (a.bitsPerSample == 8) QIL_LOG("QIL_BWtoGrayGetAttribute: WARNING - input image already in gray\n");
    // One byte per column whatever the input was, without padding; this is the size BWtoGrayGetRow
    // allocates when it expands bits.
    a.bytesPerRow = a.cols;
    a.bitsPerSample = 8;
    // The row function always delivers black as 0, inverting where the upstream says white is
    // zero, so the flag must be cleared with it. Leaving it set would have later stages read the
    // image as a negative.
    a.whiteIsZero = 0;
    return true;
  });
}

/* ---- Gray to RGB ------------------------------------------------------- */

ImageAttributes *grayToRGBGetAttribute(ProcessADT *process, Job *job) {
  return qil_deriveAttributes(process, job, [](ImageAttributes &a) {
    bool already = false;
    if (!convertible(a, 1, 3, "QIL_grayToRGBGetAttribute: WARNING - input image already in RGB!\n",
                     "QIL_grayToRGBGetAttribute: ERROR - input image not Gray!\n",
                     "QIL_grayToRGBGetAttribute: for input gray image must have 8-bits per channel!\n",
                     &already))
      return false;
    if (already) return true;
    // Three times the whole gray row, padding included, worked out in 64 bits so that a very long
    // row is refused instead of wrapping to a small size.
    const uint64_t bytes = 3ull * a.bytesPerRow;
    if (!qil_fitsU32(bytes)) {
      QIL_LOG("QIL_grayToRGBGetAttribute: ERROR - rows of %u columns too long\n", a.cols);
      return false;
    }
    a.channels = 3;
    a.bytesPerRow = (uint32_t)bytes;
    // Cleared because grayRowToRGB has already inverted white-is-zero samples; RGB leaves this
    // stage with 0 as black.
    a.whiteIsZero = 0;
    return true;
  });
}

template <typename T>
void grayRowToRGB(const T *in, T *out, uint32_t cols, bool invert) {
  constexpr T full = sizeof(T) == 1 ? 255 : 65535;
  for (uint32_t x = 0; x < cols; ++x) {
    // Inversion subtracts from full scale, so a white-is-zero 8-bit sample of 30 becomes 225 in
    // all three channels.
    const T v = invert ? (T)(full - in[x]) : in[x];
    out[3 * (size_t)x] = out[3 * (size_t)x + 1] = out[3 * (size_t)x + 2] = v;
  }
}

/* ---- YCbCr ------------------------------------------------------------- */

/* JFIF YCbCr in fixed point: the Cb and Cr multipliers are
 * 0.5643340857787811 and 0.7132667617689015 scaled by 2^16 (8 bits) or 2^15
 * (16 bits), with the 128 (32768) offset and rounding folded in. */
void rgbToYcc8(uint8_t *p) {
  // The inputs are copied out first because p is overwritten. B - Y and R - Y may be negative and
  // wrap as unsigned values, but adding the offset wraps them back: the true sums lie between 0
  // and 16777215, so the shifted results stay within 0..255 without a clamp. Pure red, 255, 0, 0,
  // gives 76, 85, 255.
  const uint32_t R = p[0], G = p[1], B = p[2];
  const uint32_t Y = (19595u * R + 38470u * G + 7471u * B + 32768u) >> 16;
  const uint32_t Cb = ((B - Y) * 36984u + 8418831u) >> 16;
  const uint32_t Cr = ((R - Y) * 46745u + 8409860u) >> 16;
  p[0] = (uint8_t)Y;
  p[1] = (uint8_t)Cb;
  p[2] = (uint8_t)Cr;
}

// difference is a signed distance held in an unsigned value; a negative one wraps and the added
// constant brings the sum back. For gray the difference is 0 and 1073758208 shifted by 15 gives
// 32768, the neutral chroma.
uint16_t chroma16(uint32_t difference, uint32_t multiplier) {
  const uint32_t sum = difference * multiplier + 1073758208u;
  uint32_t v = sum >> 15;
  if (v & 0x10000u) v = (int32_t)sum >= 0 ? 65535u : 0u;
  return (uint16_t)v;
}

void rgbToYcc16(uint16_t *p) {
  const uint32_t R = p[0], G = p[1], B = p[2];
  const uint32_t Y = (uint32_t)((19595ull * R + 38470ull * G + 7471ull * B + 32768ull) >> 16);
  // Y is stored only after all three inputs have been read, and both chroma values are made from
  // those copies, not from the pixel being rewritten.
  p[0] = (uint16_t)Y;
  p[1] = chroma16(B - Y, 18492u);
  p[2] = chroma16(R - Y, 23372u);
}

// Takes the signed sum before it is narrowed, so values below 0 or above full scale stop at the
// ends instead of wrapping.
template <typename T>
T clampSample(int64_t v) {
  constexpr int64_t full = sizeof(T) == 1 ? 255 : 65535;
  return (T)(v < 0 ? 0 : v > full ? full : v);
}

/* Arithmetic shifts of signed 64-bit values: the products of the 16-bit
 * form do not fit 32 bits. */
void yccToRgb8(uint8_t *p) {
  // Chroma of 128 leaves each bracket below 65536 and not negative, so its shift gives 0 and all
  // three channels equal Y. The triple 76, 85, 255 gives 254, 0, 0: red goes up by 178, green
  // comes down by 76, and blue's negative product shifts to -76.
  const int64_t Y = p[0], Cb = p[1], Cr = p[2];
  p[0] = clampSample<uint8_t>(Y + ((91881 * Cr - 11711676) >> 16));
  p[1] = clampSample<uint8_t>(Y - ((46802 * Cr + 22553 * Cb - 8834835) >> 16));
  p[2] = clampSample<uint8_t>(Y + ((116130 * Cb - 14826930) >> 16));
}

void yccToRgb16(uint16_t *p) {
  const int64_t Y = p[0], Cb = p[1], Cr = p[2];
  p[0] = clampSample<uint16_t>(Y + ((45941 * Cr - 1505361461) >> 15));
  p[1] = clampSample<uint16_t>(Y - ((23401 * Cr + 11277 * Cb - 1136304969) >> 15));
  p[2] = clampSample<uint16_t>(Y + ((58065 * Cb - 1902651671) >> 15));
}

/* Both YCbCr directions: every pixel of a 3-channel row in place. */
rowCDT *convertThreeChannels(Job *job, const char *refusal, void (*pixel8)(uint8_t *),
                             void (*pixel16)(uint16_t *)) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &up = upstreamOf(job);
  // The channel count is checked on each row because yccGetAttribute accepts any shape. A wrong
  // image therefore fails when rows are pulled, not when attributes are set up. The pulled row
  // belongs to this function and is freed before the null result.
  if (up.channels != 3) {
    QIL_LOG("%s", refusal);
    qil_freeRow(row);
    return nullptr;
  }
  // Only 8-bit and 16-bit samples are converted; rows of another depth go on unchanged.
  if (up.bitsPerSample == 8) {
    for (uint32_t x = 0; x < up.cols; ++x) pixel8(row->data + 3 * (size_t)x);
  } else if (up.bitsPerSample == 16) {
    uint16_t *samples = (uint16_t *)row->data;
    for (uint32_t x = 0; x < up.cols; ++x) pixel16(samples + 3 * (size_t)x);
  }
  return row;
}

/* The YCbCr directions keep the shape; the samples are no longer in the
 * space of the upstream's profile, which is not handed on. */
ImageAttributes *yccGetAttribute(ProcessADT *process, Job *job) {
  return qil_deriveAttributes(process, job, [](ImageAttributes &a) {
    qil_dropProfile(a);
    return true;
  });
}

/* ---- Alpha ------------------------------------------------------------- */

ImageAttributes *discardAlphaGetAttribute(ProcessADT *process, Job *job) {
  return qil_deriveAttributes(process, job, [](ImageAttributes &a) {
    // The depth is checked before alpha is looked at, so a 16-bit image is refused even when it
    // has no alpha to discard.
    if (a.bitsPerSample != 8) {
      QIL_LOG("QIL_discardAlphaGetAttribute: We only support eight bits per channel!\n");
      return false;
    }
    // Must precede dropAlpha, since colourChannels needs the alpha count. Once that is cleared, it
    // would report every channel as a colour.
    a.channels = colourChannels(a);
    a.bytesPerRow = a.cols * a.channels;
    dropAlpha(a);
    return true;
  });
}

/* ---- Palette ----------------------------------------------------------- */

ImageAttributes *indexedToContoneGetAttribute(ProcessADT *process, Job *job) {
  const auto *params = static_cast<const QIL_indexedToContoneParams *>(job->params);
  return qil_deriveAttributes(process, job, [params](ImageAttributes &a) {
    if (a.channels != 1) {
      QIL_LOG("QIL_indexedToContoneGetAttribute: ERROR - input image has more than 1 channel!\n");
      return false;
    }
    if (a.bitsPerSample != 8) {
      QIL_LOG("QIL_indexedToContoneGetAttribute: ERROR - input image not 8 bits\n");
      return false;
    }
    // Each index byte grows into a whole entry: 1000 columns with 3-byte entries make rows of 3000
    // bytes. Padding of the index row is not carried over, as the size starts from the columns.
    const uint64_t bytes = (uint64_t)a.cols * params->bytesPerEntry;
    if (!qil_fitsU32(bytes)) {
      QIL_LOG("QIL_indexedToContoneGetAttribute: ERROR - rows of %u columns too long\n", a.cols);
      return false;
    }
    a.channels = params->bytesPerEntry;
    a.bytesPerRow = (uint32_t)bytes;
    a.bitsPerSample = 8;
    a.whiteIsZero = 0;
    dropAlpha(a);
    return true;
  });
}

}  // namespace

/* ---- Row functions ----------------------------------------------------- */

rowCDT *BWtoGrayGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &up = upstreamOf(job);
  // Equal depths mean that the upstream row is 8-bit already, since this job always announces 8
  // bits. Only its polarity may need turning, which is done in place.
  if (up.bitsPerSample == job->attributes.bitsPerSample) {
    if (up.whiteIsZero) invertBytes(row->data, up.bytesPerRow);
    return row;
  }
  const uint32_t cols = job->attributes.cols;
  rowCDT *gray = qil_newRow(cols);
  if (gray == nullptr) {
    qil_freeRow(row);
    return nullptr;
  }
  /* With white-is-zero a set bit is black, otherwise it is white. */
  const uint8_t set = up.whiteIsZero ? 0 : 255, clear = (uint8_t)(255 - set);
  // The leftmost pixel is the highest bit of a byte. Column 10 is read from byte 1 with a shift of
  // 5.
  for (uint32_t x = 0; x < cols; ++x) gray->data[x] = (row->data[x >> 3] >> (7 - (x & 7))) & 1 ? set : clear;
  qil_freeRow(row);
  return gray;
}

rowCDT *colorToGrayGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &up = upstreamOf(job);
  // Must agree with the attribute functions, which leave one-channel images alone; without it
  // their samples would be treated as colour pixels.
  if (up.channels == 1) return row;
  const uint32_t colours = colourChannels(up);
  // Polarity matters only for four colours. It is carried unchanged from the upstream attributes,
  // because becomeGray does not alter it.
  const bool inks = job->attributes.whiteIsZero != 0;
  if (up.bitsPerSample == 16)
    colourRowToGray((uint16_t *)row->data, up.cols, up.channels, colours, inks);
  else
    colourRowToGray(row->data, up.cols, up.channels, colours, inks);
  return row;
}

rowCDT *grayToRGBGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &up = upstreamOf(job);
  // Equal channel counts mean that the image was RGB to begin with and the attributes passed it
  // through, so the row does too.
  if (up.channels == job->attributes.channels) return row;
  rowCDT *rgb = qil_newRow(job->attributes.bytesPerRow);
  if (rgb == nullptr) {
    qil_freeRow(row);
    return nullptr;
  }
  if (up.bitsPerSample == 16)
    grayRowToRGB((const uint16_t *)row->data, (uint16_t *)rgb->data, up.cols, up.whiteIsZero != 0);
  else
    grayRowToRGB(row->data, rgb->data, up.cols, up.whiteIsZero != 0);
  /* A padded gray row gives a row three times its size: the bytes after
   * the samples are padding, handed on as 0. */
  const uint64_t samples = 3ull * up.cols * (up.bitsPerSample / 8);
  // Ten 8-bit columns in a gray row padded to 12 bytes give an RGB row of 36 bytes, of which 30
  // are samples and the last 6 are set to 0.
  if (samples < job->attributes.bytesPerRow)
    memset(rgb->data + samples, 0, job->attributes.bytesPerRow - samples);
  qil_freeRow(row);
  return rgb;
}

rowCDT *QIL_RGBtoYCCGetRow(Job *job) {
  return convertThreeChannels(job, "QIL_RGBtoYCCGetRow: ERROR - input doesn't have 3 colors\n", rgbToYcc8,
                              rgbToYcc16);
}

rowCDT *QIL_YCCtoRGBGetRow(Job *job) {
  return convertThreeChannels(job, "QIL_YCCtoRGBGetRow: ERROR - input doesn't have 3 colors\n", yccToRgb8,
                              yccToRgb16);
}

rowCDT *discardAlphaGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &up = upstreamOf(job);
  // Nothing to squeeze out, so the row keeps its layout.
  if (up.alphaCount == 0) return row;
  const uint32_t colours = colourChannels(up);
  // Pixels are moved from left to right, so each one lands at or before its source and no unread
  // pixel is overwritten. Source and target can overlap near the start of the row: with 4 channels
  // and 3 colours, pixel 1 moves from byte 4 to byte 3. That is why memmove is used.
  for (uint32_t x = 0; x < up.cols; ++x)
    memmove(row->data + (size_t)x * colours, row->data + (size_t)x * up.channels, colours);
  return row;
}

rowCDT *indexedToContoneGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const auto *params = static_cast<const QIL_indexedToContoneParams *>(job->params);
  rowCDT *out = qil_newRow(job->attributes.bytesPerRow);
  if (out == nullptr) {
    qil_freeRow(row);
    return nullptr;
  }
  // The set-up call refuses an empty palette, so entryCount - 1 cannot wrap.
  const uint32_t n = params->bytesPerEntry, last = params->entryCount - 1;
  for (uint32_t x = 0; x < job->attributes.cols; ++x) {
    // An index past the end of the palette takes its last entry: with 16 entries, index 200 reads
    // entry 15 and the copy stays inside the palette.
    const uint32_t index = std::min<uint32_t>(row->data[x], last);
    memcpy(out->data + (size_t)x * n, params->palette + (size_t)index * n, n);
  }
  qil_freeRow(row);
  return out;
}

// The palette is the copy made at set-up, so the record owns it and it must be freed before the
// record that points to it.
int QIL_destroyIndexedToContoneParams(void *p) {
  auto *params = static_cast<QIL_indexedToContoneParams *>(p);
  if (params == nullptr) return 0;
  free(params->palette);
  params->palette = nullptr;
  free(params);
  return 0;
}

/* ---- Set-up calls ------------------------------------------------------ */

QIL_API int QIL_setBWtoGray(ProcessADT *process) {
  return appendConversion(process, BWtoGrayGetRow, BWtoGrayGetAttribute, "setBWtoGray() ok\n");
}

// Pairs the general row function with the strict RGB attribute check. The row function needs no
// check of its own because the attributes have refused everything but 3 channels or gray.
QIL_API int QIL_setUVORGBtoGray(ProcessADT *process) {
  return appendConversion(process, colorToGrayGetRow, RGBtoGrayGetAttribute, "setUVORGBtoGray() ok\n");
}

QIL_API int QIL_setRGBtoGray(ProcessADT *process) { return QIL_setUVORGBtoGray(process); }

// The wider conversion: it accepts gray, RGB and CMYK, each with or without alpha, where
// QIL_setRGBtoGray takes only plain RGB or gray.
int setColorToGray(ProcessADT *process) {
  return appendConversion(process, colorToGrayGetRow, colorToGrayGetAttribute, nullptr);
}

QIL_API int QIL_setGraytoRGB(ProcessADT *process) {
  return appendConversion(process, grayToRGBGetRow, grayToRGBGetAttribute, "setGraytoRGB() ok\n");
}

QIL_API int QIL_setRGBtoYCC(ProcessADT *process) {
  return appendConversion(process, QIL_RGBtoYCCGetRow, yccGetAttribute, "setRGBtoYCC() ok\n");
}

QIL_API int QIL_setYCCtoRGB(ProcessADT *process) {
  return appendConversion(process, QIL_YCCtoRGBGetRow, yccGetAttribute, "setYCCtoRGB() ok\n");
}

QIL_API int QIL_setDiscardAlphaChannels(ProcessADT *process) {
  return appendConversion(process, discardAlphaGetRow, discardAlphaGetAttribute,
                          "setDiscardAlphaChannels() ok\n");
}

QIL_API int QIL_setIndexedToContone(ProcessADT *process, const uint8_t *palette, uint32_t entryCount,
                                    uint32_t bytesPerEntry, int32_t bitsPerSample) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(palette != nullptr)) return -1;
  QIL_CHECK(bitsPerSample == 8);
  // An entry size of 0 is read as one byte per entry, that is, a palette of gray values.
  if (bytesPerEntry == 0) bytesPerEntry = 1;
  /* Every index needs an entry to fall back on, and an entry is one pixel
   * of at most 6 samples. */
  if (entryCount == 0 || bytesPerEntry > 6) {
    QIL_LOG("QIL_setIndexedToContone: ERROR - a palette of %u entries of %u bytes cannot be used\n",
            entryCount, bytesPerEntry);
    return -1;
  }
  auto *params = qil_newStageParams<QIL_indexedToContoneParams>("setIndexedToContone");
  if (params == nullptr) return -1;
  // Two 32-bit factors are multiplied in 64 bits, so a huge entry count is seen as too large and
  // leaves the palette null instead of giving a short allocation that the copy would overrun.
  const uint64_t bytes = (uint64_t)entryCount * bytesPerEntry;
  params->palette = qil_fitsU32(bytes) ? (uint8_t *)malloc((size_t)bytes) : nullptr;
  if (params->palette == nullptr) {
    QIL_LOG("setIndexedToContone: can't malloc %d bytes forpalette\n", qil_logBytes(bytes));
    // Plain free is enough here, as the palette pointer is null and no job holds the record yet.
    free(params);
    return -1;
  }
  // The job keeps its own copy because rows are converted later, during the run, when the caller's
  // palette may be gone.
  memcpy(params->palette, palette, (size_t)bytes);
  params->entryCount = entryCount;
  params->bytesPerEntry = bytesPerEntry;
  params->bitsPerSample = 8;
  if (qil_appendStage(process, params, indexedToContoneGetRow, indexedToContoneGetAttribute,
                      QIL_destroyIndexedToContoneParams) == nullptr)
    return -1;
  QIL_LOG("setIndexedToContone() ok\n");
  return 0;
}

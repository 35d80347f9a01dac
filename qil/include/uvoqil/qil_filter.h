/** \file
 * Neighbourhood filters, sharpening, unsharp masks and tone curves chosen
 * per pixel by a control map. Each call appends one job and returns 0 or -1. */
#ifndef UVOQIL_QIL_FILTER_H
#define UVOQIL_QIL_FILTER_H
/** \addtogroup filters
 * @{ */

#include "qil_types.h"

/** General 2-D convolution. kernels holds the i32 coefficients of count
 * kernels one after another, kernel k as heights[k] rows of widths[k]
 * values. With count 0 kernel 0 filters every channel; with count 1 to 5
 * kernel k filters channel k and the channels from count on pass unchanged.
 * Each sum is divided by divisors[k] (NULL: all 1; 0 is refused) with
 * rounding half away from zero, offsets[k] is added (NULL: all 0) and the
 * result clamped to the sample range. Rows above and below the image repeat
 * its first and last row; columns where the kernel does not fit inside the
 * row repeat the nearest computed value. 1-bit images pass unchanged. */
QIL_API int QIL_set2DFilter(ProcessADT *process, const int32_t *kernels, const uint32_t *heights,
                            const uint32_t *widths, const uint32_t *divisors, const int32_t *offsets,
                            uint32_t count);

/** Symmetric 3 x 3 or 5 x 5 filter on 8- or 16-bit gray or RGB samples.
 * coefficients holds size + 1 signed bytes: for size 3 k0 (centre), k1 (the
 * four direct neighbours), k2 (the four diagonal ones) and one unused byte;
 * for size 5 k0, k1 (direct neighbours), k2 (direct at distance 2), k3
 * (diagonal neighbours), k4 (the eight knight's moves), k5 (the corners).
 * The sum is shifted right by shift (1 to 31) with rounding half away from
 * zero, offset is added and the result clamped. With edgeThreshold above 0
 * only pixels that differ from one of their four direct neighbours by more
 * than it are filtered. With tagMode nonzero the row's tag plane is
 * filtered instead of its samples (no edge threshold). The first and last
 * size / 2 pixels of a row keep their value; other channel counts and
 * 1-bit images pass unchanged. */
QIL_API int QIL_setSmall2DFilter(ProcessADT *process, uint32_t size, const int8_t *coefficients,
                                 uint32_t shift, int32_t offset, uint32_t edgeThreshold, uint32_t tagMode);

/** Built-in sharpening (level 0 to 4, mildest first) for images of at least
 * 200 dpi both ways; the output carries the resolutions given. */
QIL_API int QIL_setSharpen(ProcessADT *process, int32_t xdpi, int32_t ydpi, uint32_t level);

/** Unsharp masking by radius is not available in this library: appends
 * nothing and returns -1. */
QIL_API int QIL_setSharpenUSM(ProcessADT *process, double radius, double amount, double threshold);

/** Unsharp masking of 8-bit images against a caller's low-pass image
 * (lowPassRows x lowPassCols pixels of channels bytes), stretched over the
 * image by bilinear interpolation. gain is in 1/256 (256 adds the
 * difference once more); differences up to threshold (0 to 255) follow a
 * soft ramp; limit (0: none) bounds the change of a sample above the
 * threshold. windowX/Y/Width/Height (16.16 low-pass pixels; a width or
 * height of 0: the whole image) choose the part of the low-pass image the
 * image spans; with a window the job keeps a copy of that part, without one
 * the caller keeps lowPass valid until the process record is destroyed. */
QIL_API int QIL_setFastSharpenUSM(ProcessADT *process, const uint8_t *lowPass, int32_t gain,
                                  uint32_t threshold, int32_t limit, uint32_t lowPassRows,
                                  uint32_t lowPassCols, uint32_t channels, uint32_t bitsPerSample,
                                  uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                                  uint32_t windowHeight);

/** The same with a weight image (one byte per low-pass pixel) that blends
 * from gain1 (weight 0) to gain2 (weight 255) pixel by pixel. Without a
 * weight image or with equal gains it is QIL_setFastSharpenUSM with gain1. */
QIL_API int QIL_setFastWeightedSharpenUSM(ProcessADT *process, const uint8_t *lowPass, const uint8_t *weight,
                                          int32_t gain1, int32_t gain2, uint32_t threshold, int32_t limit,
                                          uint32_t lowPassRows, uint32_t lowPassCols, uint32_t channels,
                                          uint32_t bitsPerSample, uint32_t windowX, uint32_t windowY,
                                          uint32_t windowWidth, uint32_t windowHeight);

/** Moire reduction of a scanned halftone of screenFreq lines per inch
 * (limited to 80 .. 200). An output of outRows x outCols smaller than the
 * image in both directions is blurred, rescaled and sharpened; an output of
 * the image's size gets one radial filter tuned to the screen. blurLevel
 * and sharpLevel (0 to 10) force a level, negative values choose by
 * resolution and screen. mode (0 to 2) has no further effect. */
QIL_API int QIL_setMoireReduction(ProcessADT *process, uint32_t outRows, uint32_t outCols,
                                  uint32_t screenFreq, uint32_t mode, int32_t blurLevel, int32_t sharpLevel);

/** Tone curves chosen per pixel: a control map (controlRows x controlCols
 * pixels of controlChannels bytes, 1 or the image's channel count) is
 * stretched over the 8-bit image, and each sample s becomes entry s of the
 * curve numbered by the interpolated control value. curves: setCount sets
 * (0 or 1 to 6; 0: one set for every channel, k: set j for channel j < k) of
 * curvesPerSet curves (at least 256) of entriesPerCurve bytes (at least
 * 256), copied; NULL: the built-in curves (control 127 and 128 the
 * identity, lower values brighten, higher values darken). The window, in
 * 16.16 control pixels, counts when its width and height are both nonzero. */
QIL_API int QIL_setSpatialLut8Bit(ProcessADT *process, const uint8_t *curves, uint32_t entriesPerCurve,
                                  uint32_t setCount, uint32_t curvesPerSet, const uint8_t *control,
                                  uint32_t controlRows, uint32_t controlCols, uint32_t controlChannels,
                                  uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                                  uint32_t windowHeight);

/** @} */
#endif

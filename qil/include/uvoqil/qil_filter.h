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
 * row repeat the nearest computed value. 1-bit images pass unchanged.
 * \param process the process record
 * \param kernels coefficients of the kernels, one after another
 * \param heights rows of each kernel
 * \param widths columns of each kernel
 * \param divisors divisor of each kernel, or NULL for all 1
 * \param offsets offset of each kernel, or NULL for all 0
 * \param count number of kernels, 0 to 5
 * \return 0 on success, -1 on error */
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
 * 1-bit images pass unchanged.
 * \param process the process record
 * \param size 3 or 5
 * \param coefficients size + 1 coefficients
 * \param shift right shift of the sum, 1 to 31
 * \param offset added after the shift
 * \param edgeThreshold 0, or the difference above which a pixel is filtered
 * \param tagMode nonzero filters the tag plane instead of the samples
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSmall2DFilter(ProcessADT *process, uint32_t size, const int8_t *coefficients,
                                 uint32_t shift, int32_t offset, uint32_t edgeThreshold, uint32_t tagMode);

/** Built-in sharpening (level 0 to 4, mildest first) for images of at least
 * 200 dpi both ways; the output carries the resolutions given.
 * \param process the process record
 * \param xdpi horizontal resolution of the output in dots per inch
 * \param ydpi vertical resolution of the output in dots per inch
 * \param level 0 to 4, mildest first
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSharpen(ProcessADT *process, int32_t xdpi, int32_t ydpi, uint32_t level);

/** Unsharp masking by radius is not available in this library: appends
 * nothing and returns -1.
 * \param process the process record
 * \param radius not used
 * \param amount not used
 * \param threshold not used
 * \return -1 */
QIL_API int QIL_setSharpenUSM(ProcessADT *process, double radius, double amount, double threshold);

/** Unsharp masking of 8-bit images against a caller's low-pass image
 * (lowPassRows x lowPassCols pixels of channels bytes), stretched over the
 * image by bilinear interpolation. gain is in 1/256 (256 adds the
 * difference once more); differences up to threshold (0 to 255) follow a
 * soft ramp; limit (0: none) bounds the change of a sample above the
 * threshold. windowX/Y/Width/Height (16.16 low-pass pixels; a width or
 * height of 0: the whole image) choose the part of the low-pass image the
 * image spans; with a window the job keeps a copy of that part, without one
 * the caller keeps lowPass valid until the process record is destroyed.
 * \param process the process record
 * \param lowPass the caller's low-pass image
 * \param gain gain in 1/256
 * \param threshold 0 to 255; differences up to it follow a soft ramp
 * \param limit most change of a sample above the threshold, 0 for none
 * \param lowPassRows rows of the low-pass image
 * \param lowPassCols columns of the low-pass image
 * \param channels bytes per low-pass pixel
 * \param bitsPerSample bits per sample of the low-pass image, 8
 * \param windowX left of the window, in 16.16 low-pass pixels
 * \param windowY top of the window, in 16.16 low-pass pixels
 * \param windowWidth width of the window, 0 for the whole image
 * \param windowHeight height of the window, 0 for the whole image
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFastSharpenUSM(ProcessADT *process, const uint8_t *lowPass, int32_t gain,
                                  uint32_t threshold, int32_t limit, uint32_t lowPassRows,
                                  uint32_t lowPassCols, uint32_t channels, uint32_t bitsPerSample,
                                  uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                                  uint32_t windowHeight);

/** The same with a weight image (one byte per low-pass pixel) that blends
 * from gain1 (weight 0) to gain2 (weight 255) pixel by pixel. Without a
 * weight image or with equal gains it is QIL_setFastSharpenUSM with gain1.
 * \param process the process record
 * \param lowPass the caller's low-pass image
 * \param weight one weight byte per low-pass pixel, or NULL
 * \param gain1 gain in 1/256 at weight 0
 * \param gain2 gain in 1/256 at weight 255
 * \param threshold 0 to 255; differences up to it follow a soft ramp
 * \param limit most change of a sample above the threshold, 0 for none
 * \param lowPassRows rows of the low-pass image
 * \param lowPassCols columns of the low-pass image
 * \param channels bytes per low-pass pixel
 * \param bitsPerSample bits per sample of the low-pass image, 8
 * \param windowX left of the window, in 16.16 low-pass pixels
 * \param windowY top of the window, in 16.16 low-pass pixels
 * \param windowWidth width of the window, 0 for the whole image
 * \param windowHeight height of the window, 0 for the whole image
 * \return 0 on success, -1 on error */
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
 * resolution and screen. mode (0 to 2) has no further effect.
 * \param process the process record
 * \param outRows rows of the output
 * \param outCols columns of the output
 * \param screenFreq screen frequency in lines per inch
 * \param mode 0 to 2, no further effect
 * \param blurLevel 0 to 10, or negative to choose
 * \param sharpLevel 0 to 10, or negative to choose
 * \return 0 on success, -1 on error */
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
 * 16.16 control pixels, counts when its width and height are both nonzero.
 * \param process the process record
 * \param curves the curve sets, or NULL for the built-in curves
 * \param entriesPerCurve bytes of each curve, at least 256
 * \param setCount number of curve sets, 0 to 6
 * \param curvesPerSet curves in each set, at least 256
 * \param control the control map
 * \param controlRows rows of the control map
 * \param controlCols columns of the control map
 * \param controlChannels bytes per control pixel, 1 or the image's channel count
 * \param windowX left of the window, in 16.16 control pixels
 * \param windowY top of the window, in 16.16 control pixels
 * \param windowWidth width of the window, 0 for the whole map
 * \param windowHeight height of the window, 0 for the whole map
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSpatialLut8Bit(ProcessADT *process, const uint8_t *curves, uint32_t entriesPerCurve,
                                  uint32_t setCount, uint32_t curvesPerSet, const uint8_t *control,
                                  uint32_t controlRows, uint32_t controlCols, uint32_t controlChannels,
                                  uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                                  uint32_t windowHeight);

/** @} */
#endif

/** \file
 * Colour, tone, halftone and filter operations. */
#ifndef UVOQIL_QIL_COLOUR_H
#define UVOQIL_QIL_COLOUR_H
/** \addtogroup colour
 * @{ */

#include "qil_types.h"

/** @{ */
/** Look-up tables. A table job maps every sample through the table when
 * lutCount is 0, or channel j's samples through table j (starting at
 * lut + j x entriesPerLut) when lutCount is k > j. Each table must cover the
 * whole sample range (256 entries at 8 bits, 65536 at 16 bits); rows of the
 * other depth pass unchanged. The tables are copied.
 * \param process the process record
 * \param lut the tables, one after another
 * \param entriesPerLut entries of each table
 * \param lutCount 0 for one table for every sample, else the number of tables
 * \return 0 on success, -1 on error */
QIL_API int QIL_setLut8Bit(ProcessADT *process, const uint8_t *lut, int32_t entriesPerLut, uint32_t lutCount);
/** The 16-bit form of QIL_setLut8Bit: tables of 16-bit entries.
 * \param process the process record
 * \param lut the tables, one after another
 * \param entriesPerLut entries of each table
 * \param lutCount 0 for one table for every sample, else the number of tables
 * \return 0 on success, -1 on error */
QIL_API int QIL_setLut16Bit(ProcessADT *process, const uint16_t *lut, int32_t entriesPerLut,
                            uint32_t lutCount);
/** @} */

/** @{ */
/** Linear levels: table k maps 0 to low[k] and full scale to high[k]
 * (high below low gives a falling table).
 * \param process the process record
 * \param low value of 0 in each table
 * \param high value of full scale in each table
 * \param count number of tables
 * \return 0 on success, -1 on error */
QIL_API int QIL_setLevel(ProcessADT *process, const uint8_t *low, const uint8_t *high, uint8_t count);
QIL_API int QIL_setLevel16(ProcessADT *process, const uint16_t *low, const uint16_t *high, uint32_t count);
/** @} */

/** @{ */
/** Black and white limits: values up to black[k] become 0, values from
 * white[k] on full scale, a straight line between. Adds nothing (and returns
 * 0) unless the image so far has the matching depth and count covers its
 * channels; with 4 channels the two arrays change roles.
 * \param process the process record
 * \param black black limit of each channel
 * \param white white limit of each channel
 * \param count number of limits
 * \return 0 on success (also when nothing is added), -1 on error */
QIL_API int QIL_setBlackWhiteLimit(ProcessADT *process, const uint8_t *black, const uint8_t *white,
                                   uint8_t count);
QIL_API int QIL_setBlackWhiteLimit16(ProcessADT *process, const uint16_t *black, const uint16_t *white,
                                     uint32_t count);
/** @} */

/** @{ */
/** Brightness (-100..100, a sine-shaped lift) and brightness with contrast
 * (each -100..100); the table is built for the depth found at run time.
 * \param process the process record
 * \param brightness -100 to 100
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBrightness(ProcessADT *process, double brightness);
/** Brightness with contrast (each -100..100); the table is built for the depth found at run time.
 * \param process the process record
 * \param brightness -100 to 100
 * \param contrast -100 to 100
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBrightnessAndContrast(ProcessADT *process, double brightness, double contrast);
/** @} */

/** Inverts every sample (every bit of a 1-bit image).
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setInvert(ProcessADT *process);

/** @{ */
/** Gray to 1 bit: a pixel is 1 when its sample is greater than level (or
 * than the value of the screen tiled over the image); polarity is the
 * white-is-zero flag of the output. A 1-bit input only gets the polarity.
 * \param process the process record
 * \param level a pixel is 1 when its sample is greater
 * \param polarity white-is-zero flag of the output
 * \return 0 on success, -1 on error */
QIL_API int QIL_setThreshold(ProcessADT *process, int32_t level, uint32_t polarity);
/** Gray to 1 bit through a screen tiled over the image: a pixel is 1 when its sample is greater than the
 * screen's value there.
 * \param process the process record
 * \param screenRows rows of the screen
 * \param screenCols columns of the screen
 * \param screen the screen's values, row by row
 * \param polarity white-is-zero flag of the output
 * \return 0 on success, -1 on error */
QIL_API int QIL_setHalftone(ProcessADT *process, uint32_t screenRows, uint32_t screenCols,
                            const uint8_t *screen, uint32_t polarity);
/** The 16-bit form of QIL_setHalftone.
 * \param process the process record
 * \param screenRows rows of the screen
 * \param screenCols columns of the screen
 * \param screen the screen's values, row by row
 * \param polarity white-is-zero flag of the output
 * \return 0 on success, -1 on error */
QIL_API int QIL_setHalftone16(ProcessADT *process, uint32_t screenRows, uint32_t screenCols,
                              const uint16_t *screen, uint32_t polarity);
/** @} */

/** Error diffusion of 8-bit gray (16-bit gray is first reduced to 8 bits)
 * to 1 bit. flags bit 0: fast mode, every pixel a 2 x 2 block (twice the
 * rows, columns and resolution); bit 1: stochastic mode, with noise from
 * screen (65536 bytes, 256 x 256); both together are refused.
 * \param process the process record
 * \param flags bit 0 fast mode, bit 1 stochastic mode
 * \param screen 65536 bytes of noise (stochastic mode)
 * \param polarity white-is-zero flag of the output
 * \return 0 on success, -1 on error */
QIL_API int QIL_setErrorDiffuse(ProcessADT *process, uint32_t flags, const uint8_t *screen,
                                uint32_t polarity);

/* ---- Colour conversion ------------------------------------------------
 * Converts every pixel of an 8- or 16-bit image from one colour space to
 * another, through ICC profiles (file paths), a device link or a fixed-point
 * matrix. Alpha channels pass through unchanged. Each call appends one job;
 * the results are 0 or -1. */

/** @{ */
/** Rendering intent of the ICC conversions. */
typedef int32_t QIL_RenderingIntent;
enum {
  QIL_INTENT_PERCEPTUAL = 0,
  QIL_INTENT_SATURATION = 1,
  QIL_INTENT_RELATIVE_COLORIMETRIC = 2,
  QIL_INTENT_ABSOLUTE_COLORIMETRIC = 3
};
/** @} */

/** Scanner RGB (sRGB when scannerProfile is NULL) to printer CMYK.
 * \param process the process record
 * \param scannerProfile path of the scanner profile, or NULL for sRGB
 * \param printerProfile path of the printer profile
 * \param intent rendering intent
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDeviceRGBtoCMYK(ProcessADT *process, const char *scannerProfile,
                                   const char *printerProfile, QIL_RenderingIntent intent);
/** @{ */
/** Scanner RGB to sRGB (perceptual). Without a scanner profile nothing is
 * appended and the result is 0. The UVORGB form is the same conversion.
 * \param process the process record
 * \param scannerProfile path of the scanner profile
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDeviceRGBtoSRGB(ProcessADT *process, const char *scannerProfile);
QIL_API int QIL_setDeviceRGBtoUVORGB(ProcessADT *process, const char *scannerProfile);
/** @} */
/** @{ */
/** sRGB to printer CMYK. The UVORGB form is the same conversion.
 * \param process the process record
 * \param printerProfile path of the printer profile
 * \param intent rendering intent
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSRGBtoCMYK(ProcessADT *process, const char *printerProfile, QIL_RenderingIntent intent);
QIL_API int QIL_setUVORGBtoCMYK(ProcessADT *process, const char *printerProfile, QIL_RenderingIntent intent);
/** @} */
/** Through one device-link profile.
 * \param process the process record
 * \param linkProfile path of the device-link profile
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDeviceLinkRGBtoRGB(ProcessADT *process, const char *linkProfile);
/** CMYK to a generated printer gray; 8-bit input only (16-bit input fails
 * when the run sets the stage up).
 * \param process the process record
 * \param cmykProfile path of the CMYK profile
 * \param intent rendering intent
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDeviceCMYKtoGray(ProcessADT *process, const char *cmykProfile, QIL_RenderingIntent intent);
/** @{ */
/** Fixed-point matrices on 3-channel input, rows x 3 doubles given row by
 * row; columns must be 3. RGB to CMYK takes 4 rows whose results are
 * complemented (a result of 0 gives full ink), RGB to RGB 3 rows. Results
 * are clamped to the sample range. A NULL matrix appends nothing (0); a
 * matrix without a nonzero finite entry, or with a non-finite one, is
 * refused.
 * \param process the process record
 * \param matrix the matrix, row by row, or NULL
 * \param columns 3
 * \return 0 on success, -1 on error */
QIL_API int QIL_setRGBtoCMYKMatrix(ProcessADT *process, const double *matrix, uint32_t columns);
QIL_API int QIL_setRGBtoRGBMatrix(ProcessADT *process, const double *matrix, uint32_t columns);
/** @} */

/* ---- Simple conversions ------------------------------------------------
 * Fixed conversions without profiles; each appends one job (0 or -1). */

/** 1-bit to 8-bit gray: 0 black, 255 white (a set bit is black when white is
 * zero). An 8-bit gray image passes, complemented when white is zero.
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBWtoGray(ProcessADT *process);
/** @{ */
/** RGB (8 or 16 bits) to gray, (77 R + 151 G + 28 B) / 256; gray passes.
 * Both names are the same conversion.
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setUVORGBtoGray(ProcessADT *process);
QIL_API int QIL_setRGBtoGray(ProcessADT *process);
/** @} */
/** Gray (8 or 16 bits) to RGB, complemented when white is zero.
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setGraytoRGB(ProcessADT *process);
/** @{ */
/** RGB to JFIF YCbCr and back, 8 or 16 bits, in place.
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setRGBtoYCC(ProcessADT *process);
QIL_API int QIL_setYCCtoRGB(ProcessADT *process);
/** @} */
/** Drops the alpha samples of an 8-bit image.
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDiscardAlphaChannels(ProcessADT *process);
/** 8-bit palette indices to colours of bytesPerEntry samples (1 to 6; 0
 * counts as 1); indices past the last entry take the last one. The palette
 * (entryCount entries, at least one) is copied; bitsPerSample must be 8.
 * \param process the process record
 * \param palette the palette's entries, one after another
 * \param entryCount number of entries
 * \param bytesPerEntry samples of each entry, 1 to 6
 * \param bitsPerSample 8
 * \return 0 on success, -1 on error */
QIL_API int QIL_setIndexedToContone(ProcessADT *process, const uint8_t *palette, uint32_t entryCount,
                                    uint32_t bytesPerEntry, int32_t bitsPerSample);

/* ---- Histograms and exposure ------------------------------------------- */

/** Counts every sample per channel: channels x 256 counts (x 65536 for
 * 16-bit images), channel c's at c x 256 (c x 65536). *counts and *channels
 * are cleared now and filled when the run sets the stage up; the counts are
 * then the caller's (QIL_deleteBuffer or free). Rows pass unchanged.
 * \param process the process record
 * \param counts receives the counts, which become the caller's
 * \param channels receives the number of channels counted
 * \return 0 on success, -1 on error */
QIL_API int QIL_setHistogram(ProcessADT *process, uint32_t **counts, uint32_t *channels);
/** Measures the paper white of the first rows in a pre-pass over the input
 * and appends exposure curves that reach full scale there; level 0..10
 * (higher levels take whiter points as paper). Appends nothing when the
 * measurement does not fit the image at that point of the streamline.
 * \param process the process record
 * \param level 0 to 10
 * \return 0 on success, -1 on error */
QIL_API int QIL_setAutoExposure(ProcessADT *process, int32_t level);

/* ---- Colour replace, black detection, saturation ----------------------- */

/** @{ */
/** Pixels equal to fromColors[i] (channels samples, 1 to 6) take
 * toColors[i]; with several equal from colours the first wins below 4
 * entries, the last from 4 on. Lists whose channel count differs from the
 * image's change nothing; *result (optional) is then 1, else 0. Rows of
 * another depth pass unchanged.
 * \param process the process record
 * \param fromColors count colours to replace, channels samples each
 * \param toColors count replacement colours, channels samples each
 * \param channels samples per colour, 1 to 6
 * \param count number of colours
 * \param result receives 1 when nothing could change, else 0; or NULL
 * \return 0 on success, -1 on error */
QIL_API int QIL_setColorReplace(ProcessADT *process, const uint8_t *fromColors, const uint8_t *toColors,
                                uint32_t channels, uint32_t count, uint32_t *result);
QIL_API int QIL_setColorReplace16(ProcessADT *process, const uint16_t *fromColors, const uint16_t *toColors,
                                  uint32_t channels, uint32_t count, uint32_t *result);
/** @} */
/** Reads the input in a pre-pass and tells whether it is black-and-white
 * (*result 1): gray images are, RGB images with fewer clearly coloured
 * pixels than the level (0..10) allows are; others are not. With convert 1
 * a black-and-white RGB image is converted to gray.
 * \param process the process record
 * \param level 0 to 10
 * \param result receives 1 when the input is black-and-white, else 0
 * \param convert 1 converts a black-and-white RGB image to gray
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBlackDetect(ProcessADT *process, int32_t level, uint32_t *result, uint32_t convert);
/** Scales each RGB pixel's distance from its luminance by factor (0 gray,
 * 1 unchanged), limited per pixel so that no channel clips.
 * \param process the process record
 * \param factor 0 gray, 1 unchanged
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSaturation(ProcessADT *process, double factor);

/** @} */
#endif

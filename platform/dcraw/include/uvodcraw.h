/** \file
 * uvodcraw.h: the camera-raw converter libuvodcraw, on LibRaw, entered like
 * the dcraw command-line program but run in the caller's process.
 *
 * The argument vector holds a program name (only a name: nothing is ever
 * run), options and file names, and ends in NULL. Two uses are served:
 *
 *   name -w -T -y out.tiff in.raw   converts in.raw (camera white balance)
 *                                   to an 8-bit TIFF file out.tiff
 *   name -i -v -y report.txt in.raw identifies in.raw and writes a text
 *                                   report to report.txt
 *
 * Options: -w camera white balance, -T TIFF output, -i identify only, -v
 * the long identification report, -M BYTES the most the raw data and the
 * developed image may hold together (1 GiB without it; a file that needs
 * more is refused before its data is decoded), -y FILE where the result
 * goes (without it, the input's name with ".tiff" or ".txt" added). The report has the
 * lines "Filename: ", "Camera: ", "Decodable with dcraw: yes" (or "no"),
 * "Image size: W x H", "Output size: W x H" and "Raw colors: N"; a file
 * LibRaw does not know gives the report with "no" and nothing more, and
 * still succeeds.
 *
 * Both entries return 0 on success and nonzero on failure; failures go to
 * the error handler, notes on damaged data to the message handler (the
 * second form hands handlerptr to its handlers). */
#ifndef UVODCRAW_H
#define UVODCRAW_H
/** \addtogroup codecs
 * @{ */

#include <stdint.h>

#ifdef __cplusplus
#define UVODCRAW_EXTERN_C extern "C"
#else
#define UVODCRAW_EXTERN_C
#endif
#if defined(UVODCRAW_BUILDING)
#define UVODCRAW_API UVODCRAW_EXTERN_C __attribute__((visibility("default")))
#else
#define UVODCRAW_API UVODCRAW_EXTERN_C
#endif

/** First-form handler: (code, text). */
typedef void (*dcrawHandlerFn)(int32_t code, const char *text);
/** Second-form handler: (code, text, handlerptr). */
typedef void (*dcrawHandler2Fn)(int32_t code, const char *text, void *handlerptr);

/** Runs the converter on the argument vector (argc entries, then NULL); 0 on success.
 * \param errorfn receives error texts, or NULL
 * \param messagefn receives other texts, or NULL
 * \param argc number of arguments
 * \param argv the arguments, then NULL
 * \return 0 on success, nonzero on failure */
UVODCRAW_API int dcrawmain(dcrawHandlerFn errorfn, dcrawHandlerFn messagefn, int argc, char **argv);
/** dcrawmain with second-form handlers, which receive handlerptr.
 * \param errorfn receives error texts, or NULL
 * \param messagefn receives other texts, or NULL
 * \param handlerptr handed to the handlers
 * \param argc number of arguments
 * \param argv the arguments, then NULL
 * \return 0 on success, nonzero on failure */
UVODCRAW_API int dcrawmain2(dcrawHandler2Fn errorfn, dcrawHandler2Fn messagefn, void *handlerptr, int argc,
                            char **argv);

/** @} */
#endif

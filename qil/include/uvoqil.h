/** \file
 * libuvoqil: a row-streaming image-processing library with a plain C
 * interface. Create a process record, describe one streamline (an input, any
 * operations, an output), run it, destroy the record. Link with -luvoqil.
 *
 * The log: the library is silent by default; the reason for every refusal
 * and failure goes to the log of the basics library, as a line of the error
 * level (UVO_LOG_ERROR), before the failing call returns; warnings are
 * UVO_LOG_WARNING and progress lines UVO_LOG_INFO. To see them, set the
 * environment variable UVO_BASICS_LOG=stderr (errors and warnings) or =all,
 * or install a sink with uvo_SetLogSink: include uvo_basics.h (installed
 * beside this header) and link with -luvo_basics as well. */
#ifndef UVOQIL_H
#define UVOQIL_H
/** \addtogroup process
 * @{ */

#include "uvoqil/qil_types.h"
#include "uvoqil/qil_core.h"
#include "uvoqil/qil_io.h"
#include "uvoqil/qil_pdf.h"
#include "uvoqil/qil_geometry.h"
#include "uvoqil/qil_colour.h"
#include "uvoqil/qil_filter.h"
#include "uvoqil/qil_scan.h"

/** @} */
#endif

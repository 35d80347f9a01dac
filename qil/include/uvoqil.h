/** \file
 * libuvoqil: a row-streaming image-processing library with a plain C
 * interface. Create a process record, describe one streamline (an input, any
 * operations, an output), run it, destroy the record. Link with -luvoqil.
 *
 * The log: the library is silent by default; the reason for every failure
 * goes to the log of the basics library before the failing call returns.
 * To see it, set the environment variable UVO_BASICS_LOG=stderr, or install
 * a sink with uvo_SetLogSink: include uvo_basics.h (installed beside this
 * header) and link with -luvo_basics as well. */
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

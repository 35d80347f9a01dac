/** \file
 * libuvoqil: a row-streaming image-processing library with a plain C
 * interface. Create a process record, describe one streamline (an input, any
 * operations, an output), run it, destroy the record. */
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

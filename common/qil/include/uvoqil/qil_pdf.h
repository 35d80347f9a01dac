/* PDF and PostScript input and output. */
#ifndef UVOQIL_QIL_PDF_H
#define UVOQIL_QIL_PDF_H

#include "qil_types.h"

#endif

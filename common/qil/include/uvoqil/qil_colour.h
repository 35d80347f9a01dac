/* Colour, tone, halftone and filter operations. */
#ifndef UVOQIL_QIL_COLOUR_H
#define UVOQIL_QIL_COLOUR_H

#include "qil_types.h"

#endif

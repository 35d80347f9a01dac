/* Inputs, outputs and their modifiers. */
#ifndef UVOQIL_QIL_IO_H
#define UVOQIL_QIL_IO_H

#include "qil_types.h"

#endif

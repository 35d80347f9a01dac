/* Geometric operations. */
#ifndef UVOQIL_QIL_GEOMETRY_H
#define UVOQIL_QIL_GEOMETRY_H

#include "qil_types.h"

#endif

/* Scan enhancement. */
#ifndef UVOQIL_QIL_SCAN_H
#define UVOQIL_QIL_SCAN_H

#include "qil_types.h"

#endif

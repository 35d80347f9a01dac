/* Process life cycle, versions, running and image queries. */
#ifndef UVOQIL_QIL_CORE_H
#define UVOQIL_QIL_CORE_H

#include "qil_types.h"

#endif

/* Logging and argument checks of libuvoqil. Every message goes to the basics
 * library's logger with this source file's path (without extension, set by
 * the build as QIL_SOURCE), the line, "<?>" and level 3. */
#ifndef QIL_CORE_LOG_H
#define QIL_CORE_LOG_H

#include "uvo_basics.h"

#ifndef QIL_SOURCE
#define QIL_SOURCE "qil/src/unknown"
#endif

#define QIL_LOG(...) _uvo_VariadicLog(QIL_SOURCE, __LINE__, "<?>", 3, __VA_ARGS__)

/* Reports a failed check and goes on, as every argument check of the
 * library does. Evaluates to the condition so that a check that guards a
 * dereference can also stop the call: if (!QIL_CHECK(p)) return -1; */
#define QIL_CHECK(cond) ((cond) ? true : (uvo_Assert(__LINE__, QIL_SOURCE, ""), false))

#endif

/* Logging and argument checks of libuvoqil. Every message goes to the basics
 * library's logger with this source file's path (without extension, set by
 * the build as QIL_SOURCE), the line and "<?>". QIL_LOG leaves the level to
 * the text (uvo_LogLevelOfText): a line that says WARNING is a warning, a
 * set-up call's "NAME() ok" is progress, and every other line reports why a
 * call was refused or a run failed, an error. The few lines whose text says
 * neither use QIL_PROGRESS (the steps of a run) or QIL_WARN (a call that did
 * nothing and returns 0). */
#ifndef QIL_CORE_LOG_H
#define QIL_CORE_LOG_H

#include "uvo_basics.h"

#ifndef QIL_SOURCE
#define QIL_SOURCE "qil/src/unknown"
#endif

#define QIL_LOG(...) _uvo_VariadicLog(QIL_SOURCE, __LINE__, "<?>", UVO_LOG_BY_TEXT, __VA_ARGS__)
#define QIL_PROGRESS(...) _uvo_VariadicLog(QIL_SOURCE, __LINE__, "<?>", UVO_LOG_INFO, __VA_ARGS__)
#define QIL_WARN(...) _uvo_VariadicLog(QIL_SOURCE, __LINE__, "<?>", UVO_LOG_WARNING, __VA_ARGS__)

/* Reports a failed check, with the expression that failed as its reason,
 * and goes on, as every argument check of the library does. Evaluates to
 * the condition so that a check that guards a dereference can also stop
 * the call: if (!QIL_CHECK(p)) return -1; */
#define QIL_CHECK(cond) ((cond) ? true : (uvo_Assert(__LINE__, QIL_SOURCE, #cond), false))

#endif

/* Binding to the basics library: loaded by name at every process creation
 * to fetch its interface block, attach one user and register this library
 * once per process; released at destruction. */
#ifndef QIL_CORE_BASICS_BINDING_H
#define QIL_CORE_BASICS_BINDING_H

#include <stdint.h>

#include "uvo_basics.h"

/* Size of the registration record handed to the basics library, and the
 * byte offsets libuvoqil fills in it. */
#define QIL_BASICS_RECORD_SIZE 96
#define QIL_BASICS_MNRSTR0 19 /* byte 0: the creation flag; byte 2: 1 */
#define QIL_BASICS_MN_SYS0 24 /* function that registers the at-exit handler, or 0 */

/* Marker name that makes loadBasics release one user. */
extern const char *const QIL_BASICS_RELEASE;

/* Attaches one user (name NULL or "" loads the basics library this library
 * was linked with, by its exact file name) and registers the library on the
 * first attach of the process. Returns 0 or -1. */
int attachBasics(const char *name, const uint8_t *record, const char *file, int line);

/* Loads the library and fills the block when it is empty, then attaches
 * (a name) or releases (the marker) one user. Returns the block or NULL. */
uvo_BasicsInterfaceBlock *loadBasics(const char *name);

/* Releases one user; the last one leaving frees the module and leaves the
 * block empty, so that the next creation loads it again. 0 or -1. */
int releaseBasics(void);

/* The process-wide block (for tests and the at-exit handler). */
const uvo_BasicsInterfaceBlock *QIL_basicsBlock(void);

/* Logs the library's and the caller's versions after a refused version. */
typedef void (*QIL_ReportLogger)(void *context, const char *text);
void reportVersionMismatch(QIL_ReportLogger logger, void *context, const char *module, int callerMajor,
                           int callerMinor, int callerMicro, int libMajor, int libMinor, int libMicro);

#endif

/* uvo_basics: logging, assertions and the interface block that libuvoqil
 * fetches by name when it creates a process record. */
#ifndef UVO_BASICS_H
#define UVO_BASICS_H

#include <stdint.h>

#if defined(UVO_BASICS_BUILDING)
#define UVO_BASICS_API __attribute__((visibility("default")))
#else
#define UVO_BASICS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Logs one printf-style message. file is the source path without extension,
 * func is "<?>" and level is 3 for every libuvoqil message. */
UVO_BASICS_API int _uvo_VariadicLog(const char *file, int line, const char *func,
                                    int level, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

/* Reports a failed argument check and returns; the caller goes on. */
UVO_BASICS_API int uvo_Assert(int line, const char *file, const char *expression);

/* Fills the interface block (id 0xFFFF800A, length 72) and returns the number
 * of bytes filled. */
UVO_BASICS_API int uvo_BasicsParamLookup(uint32_t id, void *block, uint32_t length);

/* Where log lines go. The sink receives each finished line (level, source
 * file, line, text); NULL restores the default, which is silent unless the
 * environment variable UVO_BASICS_LOG is "stderr". */
typedef void (*uvo_LogSink)(void *context, int level, const char *file, int line,
                            const char *text);
UVO_BASICS_API void uvo_SetLogSink(uvo_LogSink sink, void *context);

#ifdef __cplusplus
}
#endif

#endif

/* Checks of the public C interface written in C from the headers alone
 * (embedding_calls.c). Each runs its cases, returns the number of failures
 * and describes them in report (size bytes); dir is a scratch folder. */
#ifndef UVO_TESTS_EMBEDDING_CALLS_H
#define UVO_TESTS_EMBEDDING_CALLS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int qilc_exactSizePulls(const char *dir, char *report, size_t size);
int qilc_rawBufferOutputs(const char *dir, char *report, size_t size);
int qilc_retryAfterFailedSetUp(const char *dir, char *report, size_t size);
int qilc_misuse(const char *dir, char *report, size_t size);
int qilc_streamPositions(const char *dir, char *report, size_t size);
int qilc_resolutionRoundTrips(const char *dir, char *report, size_t size);
int qilc_quietSuccess(const char *dir, char *report, size_t size);

#ifdef __cplusplus
}
#endif

#endif

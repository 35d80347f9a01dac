/* Codes and records shared by the whole interface. */
#ifndef UVOQIL_QIL_TYPES_H
#define UVOQIL_QIL_TYPES_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#define QIL_EXTERN_C extern "C"
#else
#define QIL_EXTERN_C
#endif
#if defined(QIL_BUILDING)
#define QIL_API QIL_EXTERN_C __attribute__((visibility("default")))
#else
#define QIL_API QIL_EXTERN_C
#endif

/* The caller's handle of one process record. */
typedef struct ProcessADT_ ProcessADT;

#endif

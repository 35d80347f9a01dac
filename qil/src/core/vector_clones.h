/* Runtime dispatch for the hot loops written for the loop vectoriser: on
 * x86-64 a function marked QIL_VECTOR_CLONES is compiled twice, for the
 * baseline instruction set and for AVX2, and the loader picks the AVX2 one
 * on processors that have it. A plain x86-64 build thus runs everywhere and
 * still uses the wide registers (and the 32-bit multiply the baseline
 * lacks) where they exist. Elsewhere the mark is empty, and so it is under
 * ThreadSanitizer, whose instrumented resolvers would run before its runtime
 * is set up, while the loader binds them. */
#ifndef QIL_CORE_VECTOR_CLONES_H
#define QIL_CORE_VECTOR_CLONES_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define QIL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QIL_VECTOR_CLONES
#endif

#endif

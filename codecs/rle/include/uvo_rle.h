/** \file
 * libuvorle: a streaming run-length codec in the layout of the PDF
 * RunLengthDecode filter. A header byte n of 0..127 opens a literal run of
 * n+1 bytes, 129..255 a repeat of the next byte 257-n times, and 128 ends
 * the data.
 *
 * The codec pulls its input through the caller's read function and pushes
 * its output through the caller's write function. It stops whenever input
 * runs short or output is refused, and the next call resumes exactly where
 * it stopped; it holds no more than one 128-byte buffer of its own. */
#ifndef UVO_RLE_H
#define UVO_RLE_H
/** \addtogroup codecs
 * @{ */

#include <stddef.h>
#include <stdint.h>

#if defined(UVO_RLE_BUILDING)
#define UVO_RLE_API __attribute__((visibility("default")))
#else
#define UVO_RLE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes the codec buffers between its read and write functions: the longest run. */
#define RLE_IO_BUFFER_SIZE 128

/** Bits of RleGetState. The state bits (0x1 to 0x8) say where the codec
 * stands; the others why the last call stopped. */
#define RLE_STATE_HEADER 0x1    /**< at a run boundary */
#define RLE_STATE_REPEAT 0x2    /**< inside a repeat run */
#define RLE_STATE_LITERAL 0x4   /**< inside a literal run */
#define RLE_STATE_PAIR 0x8      /**< compressor: one byte held, the next decides the run */
#define RLE_EMIT_PENDING 0x10   /**< compressor: a finished run is partly unwritten */
#define RLE_TASK_DONE 0x20      /**< the end byte was read (decompressor) or written (compressor) */
#define RLE_INPUT_NEEDED 0x40   /**< the read function gave fewer bytes than asked */
#define RLE_OUTPUT_NEEDED 0x80  /**< the write function took fewer bytes than offered */
#define RLE_GENERAL_ERROR 0x100 /**< reported by RleGetStatusMsg; never set by the codec */

/** A codec (the library's own state). */
typedef struct RleInfo RleInfo;

/** @{ */
/** Read: place up to n bytes in buf and return how many (0: no input now).
 * Write: take up to n bytes from buf and return how many were taken. */
typedef size_t (*RleReadFn)(void *buf, size_t n, void *ptr);
/** Write function: takes up to n bytes from buf and returns how many were taken. */
typedef size_t (*RleWriteFn)(void *buf, size_t n, void *ptr);
/** Allocator of a codec. */
typedef void *(*RleMallocFn)(size_t size);
/** Grows a block of the codec's allocator. */
typedef void *(*RleReallocFn)(void *block, size_t size);
/** Frees a block of the codec's allocator. */
typedef void (*RleFreeFn)(void *block);
/** @} */

/** A codec for mode 'c' (compress) or 'd' (decompress); NULL when its record
 * cannot be allocated. When any allocator function is missing the C heap's
 * malloc, realloc and free serve instead.
 * \param mallocfn allocator of the codec, or NULL
 * \param reallocfn grows a block of the codec, or NULL
 * \param freefn frees a block of the codec, or NULL
 * \param readfn the codec's read function
 * \param writefn the codec's write function
 * \param readptr handed to readfn with every call
 * \param writeptr handed to writefn with every call
 * \param mode 'c' compress or 'd' decompress
 * \return the new codec, or NULL */
UVO_RLE_API RleInfo *RleInit(RleMallocFn mallocfn, RleReallocFn reallocfn, RleFreeFn freefn, RleReadFn readfn,
                             RleWriteFn writefn, void *readptr, void *writeptr, char mode);
/** Runs the codec until it needs input or output room, or is done; returns
 * the bytes the write function took during this call.
 * \param rleinf the codec
 * \return the bytes the write function took during this call */
UVO_RLE_API size_t RleGetData(RleInfo *rleinf);
/** Compressor: writes what it holds and the end byte; returns the bytes
 * written during this call. A refused write stops it (output needed) and
 * the next call goes on from there.
 * \param rleinf the codec
 * \return the bytes written during this call */
UVO_RLE_API size_t RleFinishData(RleInfo *rleinf);
/** @{ */
/** Frees the record; returns 1.
 * \param rleinf the codec
 * \return 1 */
UVO_RLE_API int RleFinish(RleInfo *rleinf);
/** The RLE_ bits of the codec's state.
 * \param rleinf the codec
 * \return the state bits */
UVO_RLE_API uint32_t RleGetState(RleInfo *rleinf);
/** @} */
/** Copies the status text into msg as strncpy does (at most len bytes, no
 * terminator when the text fills them); returns 1.
 * \param rleinf the codec
 * \param msg receives the status text
 * \param len room in msg
 * \return 1 */
UVO_RLE_API int RleGetStatusMsg(RleInfo *rleinf, char *msg, size_t len);
/** @{ */
/** Clear RLE_INPUT_NEEDED or RLE_OUTPUT_NEEDED; return 1.
 * \param rleinf the codec
 * \return 1 */
UVO_RLE_API int RleSetInputReady(RleInfo *rleinf);
UVO_RLE_API int RleSetOutputReady(RleInfo *rleinf);
/** @} */

#ifdef __cplusplus
}
#endif

/** @} */
#endif

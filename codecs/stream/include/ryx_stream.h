/** \file
 * libryxstream: seekable stream buffers over a named file, an open file,
 * bytes the caller writes in, or a caller read function.
 *
 * A stream keeps what it has taken in either in a ring buffer in memory or
 * in a temporary file, serves reads at any position it still holds, and lets
 * the caller declare ranges it no longer needs so that ring memory can be
 * reused. Data that does not fit the ring, or a function-source read outside
 * the ring's window, moves the stream to a temporary file for good.
 *
 * The translation record given to a call is used only for its allocator
 * (allocfn and freefn; the C heap when any of its three allocator functions
 * is missing). A stream keeps the allocator of the record it was made with
 * and frees every block with it. Offsets and sizes are 32-bit: a stream holds
 * at most 2^31 - 1 bytes, and longer files are refused.
 *
 * Temporary files are made with mkstemp in $TMPDIR (else /tmp), mode 0600,
 * named "StreamBufferFileXXXXXX", opened for appending and reading, and
 * deleted when their stream is closed.
 *
 * Errors other than the caller's version mismatch are written to the
 * standard error stream followed by ": " and the system's description of the
 * last error. A stream is used by one thread at a time. */
#ifndef RYX_STREAM_H
#define RYX_STREAM_H
/** \addtogroup translation
 * @{ */

#include <stdint.h>
#include <stdio.h>

#if defined(RYXSTREAM_BUILDING)
#define RYXSTREAM_API __attribute__((visibility("default")))
#else
#define RYXSTREAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct ryx_info;

/** Version of the library; a caller built for major 1 and minor.micro up to
 * 1.0 is served. */
#define RYXSTREAM_VERSION_MAJOR 1
/** Minor version of the library. */
#define RYXSTREAM_VERSION_MINOR 1
/** Micro version of the library. */
#define RYXSTREAM_VERSION_MICRO 0

/** Code of the version-mismatch report sent through the caller's handler. */
#define RYXSTREAM_VERSION_CODE (-400)

/** Caller's read function: fills up to count bytes (the library asks for at
 * most 4096) and returns how many, 0 at the end of the source, negative on
 * error. A count above what was asked counts as an error. */
typedef int32_t (*StreamReadFn)(uint8_t *buffer, int32_t count, void *user);
/** @{ */
/** Handlers of the version report: (code, text) and (code, text, user). */
typedef void (*StreamHandlerFn)(int32_t code, const char *text);
typedef void (*StreamHandler2Fn)(int32_t code, const char *text, void *user);
/** @} */

/** A range of stream offsets (both included) the caller has discarded but the
 * stream still holds; the list is ordered by start and holds disjoint
 * ranges. */
typedef struct DiscardRange {
  struct DiscardRange *next;     /**< next range, or NULL */
  struct DiscardRange *previous; /**< previous range, or NULL */
  uint32_t start;                /**< first offset of the range */
  uint32_t end;                  /**< last offset of the range */
} DiscardRange;

/** Source kinds of StreamSourceDesc.kind. */
#define StreamSourceFileName 1 /**< a file by name */
#define StreamSourceOpenFile 2 /**< an open file stream; the stream owns it once made */
#define StreamSourceWritten 3  /**< bytes the caller writes with StreamBufferWrite */
#define StreamSourceFunction 4 /**< a caller read function */

/** What a stream is made from. A ring size of 0 means a temporary file from
 * the start (a function source is then read whole at creation). */
typedef struct StreamSourceDesc {
  int32_t
      kind; /**< StreamSourceFileName, StreamSourceOpenFile, StreamSourceWritten or StreamSourceFunction */
  union {
    const char *fileName; /**< kind 1 */
    FILE *file;           /**< kind 2 */
    struct {
      uint32_t ringSize;
    } written; /**< kind 3 */
    struct {
      StreamReadFn readFn;
      void *readPtr;
      uint32_t ringSize;
    } function; /**< kind 4 */
  } src;        /**< the source, by kind */
} StreamSourceDesc;

/** Kinds of StreamBuffer.kind (rows of the library's dispatch table). */
#define StreamKindRing 0     /**< memory ring of bytes the caller writes */
#define StreamKindTempFile 2 /**< temporary file */
#define StreamKindReadFile 3 /**< read-only file */
#define StreamKindFunction 4 /**< caller read function with a ring */

/** The stream record. Ring kinds (0, 4): the bytes held are the ring indices
 * offBegin up to offEnd, wrapping at bufSize, and are the stream offsets
 * baseOffset up to baseOffset + held; the ring holds at most bufSize - 1
 * bytes. File kinds (2, 3): the file holds stream offsets baseOffset up to
 * baseOffset + offEnd at file positions 0 up to offEnd; offsets below
 * baseOffset + offBegin have been dropped. */
typedef struct StreamBuffer {
  int32_t kind;          /**< StreamKindRing, StreamKindTempFile, StreamKindReadFile or StreamKindFunction */
  void *store;           /**< the ring block (kinds 0, 4) or the FILE (kinds 2, 3) */
  StreamReadFn readFn;   /**< kind 4 */
  void *readPtr;         /**< kind 4 */
  DiscardRange *pending; /**< ranges discarded but still held */
  uint32_t bufSize;      /**< ring capacity; 0 for the file kinds */
  uint32_t baseOffset;   /**< stream offset of ring index 0 (file position 0) */
  uint32_t offBegin;     /**< ring index or file position of the first byte held */
  uint32_t offEnd;       /**< ring index or file position after the last byte held */
  uint32_t position;     /**< current read position, a stream offset */
  char *fileName;        /**< named or temporary file, else NULL */
  uint32_t size;         /**< bytes taken in so far; the source size once complete */
  uint32_t complete;     /**< 1 once the whole source is in the stream */
  /** The allocator the stream was made with; every block of the stream is
   * freed with it. */
  void *(*allocate)(size_t size);
  void (*release)(void *block); /**< frees what allocate gave */
} StreamBuffer;

/** @{ */
/** Constructors: NULL for a caller version this library does not serve (the
 * report goes through the handler when there is one), a source that cannot
 * be opened or read, or a failed allocation. The record must not be NULL.
 * \param e the library record; not NULL
 * \param desc what the stream is made from
 * \param handler receives the version report, or NULL
 * \param major major version the caller was built for
 * \param minor minor version the caller was built for
 * \param micro micro version the caller was built for
 * \return the new stream, or NULL */
RYXSTREAM_API StreamBuffer *StreamBufferInit_(struct ryx_info *e, const StreamSourceDesc *desc,
                                              StreamHandlerFn handler, int32_t major, int32_t minor,
                                              int32_t micro);
/** As StreamBufferInit_, with a handler that also receives user.
 * \param e the library record; not NULL
 * \param desc what the stream is made from
 * \param handler receives the version report, or NULL
 * \param user handed to handler
 * \param major major version the caller was built for
 * \param minor minor version the caller was built for
 * \param micro micro version the caller was built for
 * \return the new stream, or NULL */
RYXSTREAM_API StreamBuffer *StreamBufferInit2_(struct ryx_info *e, const StreamSourceDesc *desc,
                                               StreamHandler2Fn handler, void *user, int32_t major,
                                               int32_t minor, int32_t micro);
/** @} */

/** Reads count bytes at the position: the count read, 0 at the end of a
 * file, -1 for a NULL stream or data no longer (or not yet) held. A ring
 * read is all or nothing; a file read may return fewer bytes at its end.
 * \param e the library record
 * \param h the stream
 * \param buffer receives the bytes
 * \param count bytes to read
 * \return the count read, 0 at the end of a file, -1 on error */
RYXSTREAM_API int32_t StreamBufferRead(struct ryx_info *e, StreamBuffer *h, void *buffer, int32_t count);
/** Appends count bytes: count, 0 on a function source, -1 for a NULL stream,
 * a read-only file or a failure.
 * \param e the library record
 * \param h the stream
 * \param data bytes to append
 * \param count bytes in data
 * \return count, 0 on a function source, -1 on error */
RYXSTREAM_API int32_t StreamBufferWrite(struct ryx_info *e, StreamBuffer *h, const void *data, int32_t count);
/** whence 0 sets the position, 1 moves it by offset (modulo 2^32), 2 is
 * refused with -1, any other value leaves it. Ring and file streams stop the
 * position at the end of their data. The new position, -1 for a NULL
 * stream.
 * \param h the stream
 * \param offset new position or distance to move
 * \param whence 0 set, 1 move
 * \return the new position, -1 on error */
RYXSTREAM_API int32_t StreamBufferSeek(StreamBuffer *h, uint32_t offset, int32_t whence);
/** Declares offsets start..end (included) no longer needed; the bytes
 * dropped now (only from the front of the held data), 0 when the range lies
 * before the held data or is empty once clamped to it, -1 for a NULL stream
 * or a failed allocation.
 * \param e the library record
 * \param h the stream
 * \param start first offset no longer needed
 * \param end last offset no longer needed
 * \return the bytes dropped now, -1 on error */
RYXSTREAM_API int32_t StreamBufferDiscardData(struct ryx_info *e, StreamBuffer *h, uint32_t start,
                                              uint32_t end);
/** 1 when offsets start..end are all held, else 0; -1 for a NULL stream.
 * \param h the stream
 * \param start first offset
 * \param end last offset
 * \return 1 when all are held, 0 when not, -1 for a NULL stream */
RYXSTREAM_API int32_t StreamBufferDataIsPresent(StreamBuffer *h, uint32_t start, uint32_t end);
/** Ring: the bytes held; file: the offset just past the data. -1 for NULL.
 * \param h the stream
 * \return the size, -1 for NULL */
RYXSTREAM_API int32_t StreamBufferSize(StreamBuffer *h);
/** The source size once complete, else 0 (0 for NULL).
 * \param h the stream
 * \return the source size, or 0 */
RYXSTREAM_API int32_t StreamBufferSourceSize(StreamBuffer *h);
/** @{ */
/** Marks the end of the bytes a caller writes in.
 * \param h the stream */
RYXSTREAM_API void StreamBufferComplete(StreamBuffer *h);
/** Whether the whole source is in the stream.
 * \param h the stream
 * \return 1 once complete, else 0 */
RYXSTREAM_API int32_t StreamBufferIsComplete(StreamBuffer *h);
/** @} */
/** Reads the rest of a function source: 1 once complete, 0 for NULL or a
 * stream neither complete nor of kind 4, -1 on an error.
 * \param e the library record
 * \param h the stream
 * \return 1 once complete, 0 for NULL or a stream that cannot be completed, -1 on an error */
RYXSTREAM_API int32_t StreamBufferMakeComplete(struct ryx_info *e, StreamBuffer *h);
/** Gives a stream without a store a new temporary file, or moves the bytes of
 * a memory ring (kind 0) into one; kind 2 afterwards. 1 on success, 0 on
 * failure or for a stream that already has a file or a function source (it
 * is then left as it was).
 * \param e the library record
 * \param h the stream
 * \return 1 on success, else 0 */
RYXSTREAM_API int32_t StreamBufferSetTempFile(struct ryx_info *e, StreamBuffer *h);
/** Closes the stream, its file (deleting a temporary one) and frees it: 0, or
 * -1 for NULL.
 * \param e the library record
 * \param h the stream
 * \return 0, or -1 for NULL */
RYXSTREAM_API int32_t StreamBufferClose(struct ryx_info *e, StreamBuffer *h);

/** @{ */
/** The back-ends, one row of the dispatch table per kind. Each refuses (-1,
 * or 0 for the queries) a stream of a kind it does not serve.
 * \param e the library record
 * \param h the stream
 * \param data bytes to append
 * \param count bytes in data
 * \return as StreamBufferWrite */
RYXSTREAM_API int32_t StreamBuffWrite(struct ryx_info *e, StreamBuffer *h, const void *data, int32_t count);
/** Back-end of StreamBufferRead for a memory ring.
 * \param e the library record
 * \param h the stream
 * \param buffer receives the bytes
 * \param count bytes to read
 * \return as StreamBufferRead */
RYXSTREAM_API int32_t StreamBuffRead(struct ryx_info *e, StreamBuffer *h, void *buffer, int32_t count);
/** Back-end of StreamBufferWrite for a file.
 * \param e the library record
 * \param h the stream
 * \param data bytes to append
 * \param count bytes in data
 * \return as StreamBufferWrite */
RYXSTREAM_API int32_t StreamFileWrite(struct ryx_info *e, StreamBuffer *h, const void *data, int32_t count);
/** Back-end of StreamBufferRead for a file.
 * \param e the library record
 * \param h the stream
 * \param buffer receives the bytes
 * \param count bytes to read
 * \return as StreamBufferRead */
RYXSTREAM_API int32_t StreamFileRead(struct ryx_info *e, StreamBuffer *h, void *buffer, int32_t count);
/** Back-end of StreamBufferWrite for a function source.
 * \param e the library record
 * \param h the stream
 * \param data bytes to append
 * \param count bytes in data
 * \return as StreamBufferWrite */
RYXSTREAM_API int32_t StreamFuncWrite(struct ryx_info *e, StreamBuffer *h, const void *data, int32_t count);
/** Back-end of StreamBufferRead for a function source.
 * \param e the library record
 * \param h the stream
 * \param buffer receives the bytes
 * \param count bytes to read
 * \return as StreamBufferRead */
RYXSTREAM_API int32_t StreamFuncRead(struct ryx_info *e, StreamBuffer *h, void *buffer, int32_t count);
/** Back-end of StreamBufferSeek for a memory ring.
 * \param h the stream
 * \param offset new position or distance to move
 * \param whence 0 set, 1 move
 * \return as StreamBufferSeek */
RYXSTREAM_API int32_t StreamBuffSeek(StreamBuffer *h, uint32_t offset, int32_t whence);
/** Back-end of StreamBufferSeek for a file.
 * \param h the stream
 * \param offset new position or distance to move
 * \param whence 0 set, 1 move
 * \return as StreamBufferSeek */
RYXSTREAM_API int32_t StreamFileSeek(StreamBuffer *h, uint32_t offset, int32_t whence);
/** Back-end of StreamBufferSeek for a function source.
 * \param h the stream
 * \param offset new position or distance to move
 * \param whence 0 set, 1 move
 * \return as StreamBufferSeek */
RYXSTREAM_API int32_t StreamFuncSeek(StreamBuffer *h, uint32_t offset, int32_t whence);
/** Back-end of StreamBufferDiscardData for a memory ring: drops the discarded ranges at the front of the held
 * data. \param e the library record \param h the stream \return the bytes dropped, -1 on error */
RYXSTREAM_API int32_t StreamBuffDiscardData(struct ryx_info *e, StreamBuffer *h);
/** Back-end of StreamBufferDiscardData for a file: drops the discarded ranges at the front of the held data.
 * \param e the library record
 * \param h the stream
 * \return the bytes dropped, -1 on error */
RYXSTREAM_API int32_t StreamFileDiscardData(struct ryx_info *e, StreamBuffer *h);
/** Back-end of StreamBufferClose for a memory ring.
 * \param e the library record
 * \param h the stream
 * \return as StreamBufferClose */
RYXSTREAM_API int32_t StreamBuffClose(struct ryx_info *e, StreamBuffer *h);
/** Back-end of StreamBufferClose for a file.
 * \param e the library record
 * \param h the stream
 * \return as StreamBufferClose */
RYXSTREAM_API int32_t StreamFileClose(struct ryx_info *e, StreamBuffer *h);
/** Back-end of StreamBufferDataIsPresent for a memory ring.
 * \param h the stream
 * \param start first offset
 * \param end last offset
 * \return as StreamBufferDataIsPresent */
RYXSTREAM_API int32_t StreamBuffDataIsPresent(StreamBuffer *h, uint32_t start, uint32_t end);
/** Back-end of StreamBufferDataIsPresent for a file.
 * \param h the stream
 * \param start first offset
 * \param end last offset
 * \return as StreamBufferDataIsPresent */
RYXSTREAM_API int32_t StreamFileDataIsPresent(StreamBuffer *h, uint32_t start, uint32_t end);
/** Back-end of StreamBufferSize for a memory ring.
 * \param h the stream
 * \return as StreamBufferSize */
RYXSTREAM_API int32_t StreamBuffSize(StreamBuffer *h);
/** Back-end of StreamBufferSize for a file.
 * \param h the stream
 * \return as StreamBufferSize */
RYXSTREAM_API int32_t StreamFileSize(StreamBuffer *h);
/** @} */

/** @{ */
/** List helpers, with the record's allocator. llNewNode: a node with the two
 * links set (its neighbours are not touched) and start and end 0, NULL when
 * it cannot be allocated. llDelNode: unlinks the node (its neighbours and
 * *head follow), frees it and returns the node after it, or its predecessor
 * when it was the last one.
 * \param e the library record
 * \param next link to the next node
 * \param previous link to the previous node
 * \return the new node, or NULL */
RYXSTREAM_API DiscardRange *llNewNode(struct ryx_info *e, DiscardRange *next, DiscardRange *previous);
/** Unlinks the node (its neighbours and *head follow) and frees it.
 * \param e the library record
 * \param head address of the list's head
 * \param node the node to delete
 * \return the node after it, or its predecessor when it was the last one */
RYXSTREAM_API DiscardRange *llDelNode(struct ryx_info *e, DiscardRange **head, DiscardRange *node);
/** @} */

#ifdef __cplusplus
}
#endif

/** @} */
#endif

/* The run-length format module: PackBits-style run-length streams (the PDF
 * RunLengthDecode layout) read and written for the translation library by
 * chunk or as a whole frame, through the run-length codec library. Rows are
 * plain byte slices of the decoded stream; runs go on across row calls. */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec_bytes.h"
#include "filter_module.h"
#include "ryx_info.h"
#include "uvo_rle.h"
#include "ryx_module.h"

using namespace ryxfilter;

namespace {

const char kModule[] = "ryxrle";
/* The frame reader's first guess at the decoded size for a function source,
 * whose length is unknown. */
constexpr uint64_t kFunctionSourceGuess = 65536;
/* The frame reader's first frame never exceeds this; it grows on demand. */
constexpr uint64_t kFirstFrameLimit = uint64_t(64) << 20;
/* The line writer's first work block for a buffer destination. */
constexpr uint32_t kFirstWorkBlock = 98306;
const char kTruncated[] = "Unexpected end of run-length data.";

/* The codec of a row reader or writer, kept in the record's handle, with
 * the byte function of the source or destination it serves. */
struct RowCodec {
  RleInfo *codec;
  ByteChannel channel;
  bool failed; /* the stream cannot go on: later row calls give 0 */
};

RowCodec *rowCodecOf(const ryx_info *einfo) { return static_cast<RowCodec *>(einfo->handle); }

void setState(ryx_info *einfo, int32_t state) {
  einfo->state = state;
  einfo->linecount = 0;
}

int32_t countFor(size_t n) { return n > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n); }

/* The record's byte functions take and give signed 32-bit counts; the codec
 * works in sizes. A negative count is nothing, never a huge length, and a
 * count beyond what was asked is cut to it. */
size_t throughChannel(void *bytes, size_t n, void *ptr) {
  const auto *channel = static_cast<const ByteChannel *>(ptr);
  const int32_t got = channel->fn(static_cast<uint8_t *>(bytes), countFor(n), channel->user);
  return got <= 0 ? 0 : std::min(static_cast<size_t>(got), n);
}

/* A caller's read function may give fewer bytes than asked before its end;
 * the codec takes a short read as "no more input now", so the function is
 * asked again until the count is filled or it reports the end. */
int32_t readFunctionSource(uint8_t *bytes, int32_t count, void *info) {
  const int64_t got = codecReadFunction(static_cast<ryx_info *>(info), bytes, count > 0 ? size_t(count) : 0);
  return got < 0 ? 0 : static_cast<int32_t>(got);
}

/* The bytes of fbuffer from fbufcurp on: the caller's row during a row call,
 * the frame during a frame write. */
size_t rowRoom(const ryx_info *einfo, size_t n) {
  if (!einfo->fbuffer || !einfo->fbufcurp) return 0;
  const uint8_t *end = einfo->fbuffer + einfo->fbuffersize;
  return einfo->fbufcurp >= end ? 0 : std::min(n, static_cast<size_t>(end - einfo->fbufcurp));
}

size_t readCallerRow(void *bytes, size_t n, void *info) {
  auto *einfo = static_cast<ryx_info *>(info);
  const size_t k = rowRoom(einfo, n);
  if (k) std::memcpy(bytes, einfo->fbufcurp, k);
  einfo->fbufcurp += k;
  return k;
}

size_t writeCallerRow(void *bytes, size_t n, void *info) {
  auto *einfo = static_cast<ryx_info *>(info);
  const size_t k = rowRoom(einfo, n);
  if (k) std::memcpy(einfo->fbufcurp, bytes, k);
  einfo->fbufcurp += k;
  return k;
}

/* Appends decoded bytes to the frame, growing it (at least doubling, so that
 * long streams are not copied over and over) when they do not fit. A failed
 * growth keeps the frame as it was and takes nothing. */
size_t appendFrameBuffer(void *bytes, size_t n, void *info) {
  auto *einfo = static_cast<ryx_info *>(info);
  const uint64_t needed = uint64_t(einfo->fbufdatasize) + n;
  if (needed > einfo->fbuffersize) {
    const uint64_t step = std::min<uint64_t>(std::max<uint64_t>(n, einfo->fbuffersize),
                                             UINT32_MAX - uint64_t(einfo->fbufdatasize));
    if (step < n || !growFrame(einfo, static_cast<uint32_t>(step))) return 0;
  }
  std::memcpy(einfo->fbufcurp, bytes, n);
  einfo->fbufcurp += n;
  einfo->fbufdatasize += static_cast<uint32_t>(n);
  return n;
}

/* The record's frame-buffer fields describe the caller's row for the length
 * of one row call, and are given back afterwards. */
class BorrowedRow {
 public:
  BorrowedRow(ryx_info *einfo, uint8_t *row, int32_t size)
      : einfo_(einfo),
        fbuffer_(einfo->fbuffer),
        fbufcurp_(einfo->fbufcurp),
        fbuffersize_(einfo->fbuffersize) {
    einfo->fbuffer = einfo->fbufcurp = row;
    einfo->fbuffersize = static_cast<uint32_t>(size);
  }
  ~BorrowedRow() {
    einfo_->fbuffer = fbuffer_;
    einfo_->fbufcurp = fbufcurp_;
    einfo_->fbuffersize = fbuffersize_;
  }

 private:
  ryx_info *einfo_;
  uint8_t *fbuffer_;
  uint8_t *fbufcurp_;
  uint32_t fbuffersize_;
};

/* The source as a byte function, positioned at its start; fn is NULL when
 * the source cannot be read (no stream, no function). */
ByteChannel openSource(ryx_info *einfo) {
  RYX_MODULE_ASSERT(servesSource(einfo), kModule);
  if (einfo->src == ryxFUNCTION) return {einfo->srcfn ? readFunctionSource : nullptr, einfo};
  return setUpSource(einfo);
}

RleInfo *newCodec(ryx_info *einfo, RleReadFn readfn, RleWriteFn writefn, void *readptr, void *writeptr,
                  char mode) {
  return RleInit(einfo->allocfn, einfo->reallocfn, einfo->freefn, readfn, writefn, readptr, writeptr, mode);
}

/* A row codec in the handle, reading from (mode 'd') or writing to (mode
 * 'c') the channel; false when it cannot be made. */
bool startRowCodec(ryx_info *einfo, const ByteChannel &channel, char mode) {
  const Allocator mem = recordAllocator(einfo);
  auto *row = static_cast<RowCodec *>(allocateZeroed(mem, sizeof(RowCodec)));
  if (!row) return false;
  row->channel = channel;
  row->codec = mode == 'd' ? newCodec(einfo, throughChannel, writeCallerRow, &row->channel, einfo, 'd')
                           : newCodec(einfo, readCallerRow, throughChannel, einfo, &row->channel, 'c');
  if (!row->codec) {
    mem.release(row);
    return false;
  }
  einfo->handle = row;
  return true;
}

void endRowCodec(ryx_info *einfo) {
  RowCodec *row = rowCodecOf(einfo);
  if (!row) return;
  RleFinish(row->codec);
  recordAllocator(einfo).release(row);
  einfo->handle = nullptr;
}

bool startReading(ryx_info *einfo) {
  const ByteChannel source = openSource(einfo);
  SourceBlockRelease release(einfo);
  if (!source.fn) {
    ryxError(einfo, "No source has been set.");
    return false;
  }
  if (!startRowCodec(einfo, source, 'd')) return false;
  release.keep();
  setState(einfo, ryxREADINGLINES);
  return true;
}

/* A work block for a buffer destination of the given capacity; false after
 * reporting when it cannot be had. */
bool allocateWorkBlock(ryx_info *einfo, uint64_t capacity) {
  RYX_MODULE_ASSERT(einfo->allocfn != NULL, kModule);
  auto *block =
      capacity <= UINT32_MAX ? static_cast<uint8_t *>(recordAllocator(einfo).allocate(capacity)) : nullptr;
  if (!block) {
    ryxResetWorkBuffer(einfo);
    ryxError(einfo, "Memory allocation error.");
    return false;
  }
  einfo->buffer = einfo->curp = block;
  einfo->buffersize = static_cast<uint32_t>(capacity);
  einfo->datasize = 0;
  return true;
}

/* The destination as a byte function, positioned at its start. A buffer
 * destination collects the stream in the work block, which goes to the
 * caller's slots when the stream is finished. */
ByteChannel openDestination(ryx_info *einfo, uint64_t workBlock) {
  RYX_MODULE_ASSERT(servesDestination(einfo), kModule);
  ByteChannel destination = setUpDestination(einfo);
  if (!destination.fn) {
    ryxError(einfo, "No destination has been set.");
    return destination;
  }
  if (einfo->dest == ryxBUFFER && !allocateWorkBlock(einfo, workBlock)) return {nullptr, nullptr};
  return destination;
}

bool startWriting(ryx_info *einfo) {
  if (einfo->dest == ryxBOUNDEDBUFFER) RYX_MODULE_ASSERT(einfo->destdatasize != NULL, kModule);
  const ByteChannel destination = openDestination(einfo, kFirstWorkBlock);
  if (!destination.fn) return false;
  if (einfo->dest == ryxBOUNDEDBUFFER) *einfo->destdatasize = 0;
  if (!startRowCodec(einfo, destination, 'c')) {
    discardWorkBlock(einfo);
    return false;
  }
  setState(einfo, ryxWRITINGLINES);
  return true;
}

/* Ends a row writer's stream: the codec's held run and the end byte go out
 * and the destination is handed over. A stream that cannot be completed is
 * reported and its work block freed. */
void finishWriting(ryx_info *einfo, RowCodec *row) {
  bool done = false;
  if (!row->failed) {
    const size_t tail = RleFinishData(row->codec);
    if (einfo->dest == ryxBOUNDEDBUFFER) *einfo->destdatasize += static_cast<uint32_t>(tail);
    done = RleGetState(row->codec) & RLE_TASK_DONE;
  }
  if (!done) {
    discardWorkBlock(einfo);
    ryxError(einfo, "Compression error.");
    return;
  }
  finishDestination(einfo, false);
}

}  // namespace

namespace ryxrle {

int32_t readLine(ryx_info *einfo, uint8_t *outdata, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->state == ryxWRITINGLINES) {
    ryxError(einfo, "Can not read while writing.");
    return 0;
  }
  if (einfo->state == ryxDEFAULTSTATE && !startReading(einfo)) return 0;
  RowCodec *row = rowCodecOf(einfo);
  if (einfo->state != ryxREADINGLINES || !row || row->failed) return 0;
  if (RleGetState(row->codec) & RLE_TASK_DONE) return 0;
  if (!outdata || size <= 0) return 0;
  size_t got;
  {
    BorrowedRow borrow(einfo, outdata, size);
    RleSetInputReady(row->codec);
    got = RleGetData(row->codec);
  }
  /* The source functions fill every read unless the source has ended: a
   * call that decodes nothing for want of input met a stream cut short. */
  if (got == 0 && (RleGetState(row->codec) & RLE_INPUT_NEEDED)) {
    row->failed = true;
    ryxError(einfo, kTruncated);
  }
  return static_cast<int32_t>(got);
}

int32_t writeLine(ryx_info *einfo, const uint8_t *line, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->state == ryxDEFAULTSTATE && !startWriting(einfo)) return 0;
  RYX_MODULE_ASSERT(einfo->state == ryxWRITINGLINES, kModule);
  RowCodec *row = rowCodecOf(einfo);
  if (!row || row->failed || (RleGetState(row->codec) & RLE_OUTPUT_NEEDED)) return 0;
  if (!line || size <= 0) return 0;
  size_t written;
  {
    BorrowedRow borrow(einfo, const_cast<uint8_t *>(line), size);
    RleSetInputReady(row->codec);
    written = RleGetData(row->codec);
  }
  if (einfo->dest == ryxBOUNDEDBUFFER) *einfo->destdatasize += static_cast<uint32_t>(written);
  /* A destination that stopped taking bytes (a full bounded buffer, a
   * failing file or function, a work block that cannot grow) has not got
   * the whole row: the row fails, and so does every later one. */
  if (RleGetState(row->codec) & RLE_OUTPUT_NEEDED) {
    row->failed = true;
    if (einfo->dest == ryxBUFFER) ryxError(einfo, "Memory allocation error.");
    return 0;
  }
  if (einfo->dest == ryxFILE && einfo->destfp && std::ferror(einfo->destfp)) return 0;
  return size;
}

int toFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  ByteChannel source = openSource(einfo);
  SourceBlockRelease release(einfo);
  if (!source.fn) return 0;
  /* Every two bytes of the stream may stand for up to 128 decoded bytes; the
   * first frame is sized for that, within a limit. An empty source starts
   * with an empty frame. */
  const uint64_t n = einfo->src == ryxFUNCTION ? kFunctionSourceGuess : einfo->srcsize;
  const uint64_t capacity = n == 0 ? 0 : std::min((n + 127 * (n / 2) - 1) / 2, kFirstFrameLimit);
  if (!allocateFrame(einfo, capacity)) return 0;
  RleInfo *codec = newCodec(einfo, throughChannel, appendFrameBuffer, &source, einfo, 'd');
  if (!codec) {
    discardFrame(einfo);
    return 0;
  }
  uint64_t decoded = 0;
  while (!(RleGetState(codec) & (RLE_TASK_DONE | RLE_INPUT_NEEDED | RLE_OUTPUT_NEEDED)))
    decoded += RleGetData(codec);
  const uint32_t ending = RleGetState(codec);
  RleFinish(codec);
  if (!(ending & RLE_TASK_DONE)) {
    discardFrame(einfo);
    if (ending & RLE_INPUT_NEEDED) ryxError(einfo, kTruncated);
    return 0;
  }
  /* The frame keeps a block even when the stream decodes to nothing. */
  auto *frame =
      static_cast<uint8_t *>(recordAllocator(einfo).reallocate(einfo->fbuffer, decoded ? decoded : 1));
  if (!frame) {
    discardFrame(einfo);
    return 0;
  }
  einfo->fbuffer = frame;
  einfo->fbufcurp = frame + decoded;
  einfo->fbuffersize = einfo->fbufdatasize = static_cast<uint32_t>(decoded);
  return 1;
}

int fromFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  const uint32_t frameSize = einfo->fbuffer ? einfo->fbuffersize : 0;
  /* A run-length stream is never longer than its data by half, plus the
   * end byte: a buffer destination gets that room and never grows. */
  ByteChannel destination = openDestination(einfo, uint64_t(frameSize) + frameSize / 2 + 2);
  if (!destination.fn) return 0;
  einfo->fbufcurp = einfo->fbuffer;
  RleInfo *codec = newCodec(einfo, readCallerRow, throughChannel, einfo, &destination, 'c');
  if (!codec) {
    discardWorkBlock(einfo);
    return 0;
  }
  uint64_t bytesout = 0;
  for (size_t written; (written = RleGetData(codec)) != 0;) bytesout += written;
  bytesout += RleFinishData(codec);
  const bool done = RleGetState(codec) & RLE_TASK_DONE;
  RleFinish(codec);
  if (!done) {
    discardWorkBlock(einfo);
    ryxError(einfo, "Compression error.");
    return 0;
  }
  if (einfo->dest == ryxBOUNDEDBUFFER && einfo->destdatasize && bytesout < *einfo->destdatasize)
    *einfo->destdatasize = static_cast<uint32_t>(bytesout);
  return finishDestination(einfo, false, "Memory reallocation error.") ? 1 : 0;
}

void destroy(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RowCodec *row = rowCodecOf(einfo);
  if (!row) return;
  if (einfo->state == ryxWRITINGLINES) finishWriting(einfo, row);
  /* A buffer source's work buffer points into the caller's block. */
  if (einfo->state == ryxREADINGLINES && einfo->src == ryxBUFFER) ryxResetWorkBuffer(einfo);
  endRowCodec(einfo);
  setState(einfo, ryxDEFAULTSTATE);
}

}  // namespace ryxrle

RYX_EXPORT_FILTER_FORMAT(RLE, ryxrle);
RYX_MODULE_VERSION_TEST(Rle, 1, kModule)
RYX_MODULE_VERSION_ALIAS(RLE, Rle)

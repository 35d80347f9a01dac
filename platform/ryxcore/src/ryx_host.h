/* Private state of a translation record and the helpers the parts of
 * libryxcore share. */
#pragma once

#include "ryxcore.h"
#include "uvo_basics.h"

#include <cstdarg>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

/* The exports of one format in a loaded module. */
struct RyxBinding {
  int32_t code = 0;
  void *lib = nullptr;
  std::string file;
  ryx_getinfo_export getInfo = nullptr;
  ryx_readline_export readLine = nullptr;
  ryx_writeline_export writeLine = nullptr;
  ryx_toframe_export toFrame = nullptr;
  ryx_fromframe_export fromFrame = nullptr;
  ryx_destroy_export destroy = nullptr;
  ryx_copypage_export copyPage = nullptr;
  ryx_transform_export transform = nullptr;
  ryx_quickinfo_export quickInfo = nullptr;
  ryx_checkstream_export checkStream = nullptr;
};

struct RyxMessage {
  int32_t kind;
  int32_t code;
  std::string text;
};

/* Rows handed out from a frame buffer a module decoded whole. */
struct RyxFrameRows {
  uint8_t *block = nullptr;
  int64_t rowBytes = 0;
  int32_t rows = 0;
  int32_t next = 0;
};

/* What ryxCheckSourceStream last said of the record's source, and the
 * source it read. */
struct RyxStreamVerdict {
  int verdict = -1;  // -1: none
  int32_t type = 0, src = 0;
  const void *fp = nullptr, *buffer = nullptr;
  uint32_t size = 0;
  int64_t offset = 0;
};

struct ryx_host {
  std::vector<RyxMessage> messages;
  std::deque<RyxBinding> bindings;  // every format bound so far (stable addresses)
  ryx_modules modules{};
  ryx_handlerfn userError = nullptr;  // first-form handlers given at creation
  ryx_handlerfn userWarning = nullptr;
  ryx_handlerfn userMessage = nullptr;

  std::string srcName, destName, dcraw, jbig2;
  bool srcOwnStream = false;   // srcfp opened by the library
  bool destOwnStream = false;  // destfp opened by the library
  // A destination file by name is written to a temporary file beside it,
  // put in its place when the output is complete and without errors, else
  // removed: a failed translation leaves the file as it was (or none). A
  // file added to is written where it is and, on failure, cut back to its
  // old length with the bytes its writer changed put back.
  std::unique_ptr<uvo_OutputStaging> destStaging;
  size_t destErrorsAtOpen = 0;  // errors of the record when the file was opened
  bool srcPositioned = false;   // raw source moved to srcoffset
  uint32_t rawCursor = 0;       // raw buffer source: bytes consumed

  bool infoRead = false;  // header of the current page read
  RyxFrameRows frame;

  bool destPrepared = false;  // slots and counters set before the first write
  bool destFinished = false;
  int64_t rowsWritten = 0;

  ryx_info *chain = nullptr;  // ASCII85 stage behind a JPEG or G4 writer
  int moduleDepth = 0;        // reader exports running (the camera-raw module calls back)
  uint64_t imageMemoryLimit = RYX_DEFAULT_IMAGE_MEMORY_LIMIT;  // what a module may hold whole
  RyxStreamVerdict checked;
};

/* Marks a call into a reader export for its duration. */
struct RyxModuleCall {
  explicit RyxModuleCall(ryx_info *info) : host(info->host) { ++host->moduleDepth; }
  ~RyxModuleCall() { --host->moduleDepth; }
  RyxModuleCall(const RyxModuleCall &) = delete;
  RyxModuleCall &operator=(const RyxModuleCall &) = delete;
  ryx_host *host;
};

namespace ryx {

/* libryxcore's state of a record it made, found by the record's address
 * without reading the record; NULL for any other record. What a module
 * calls on libryxcore's side (the memory bound, the message list, the
 * release of a page's attributes) goes through this, so that a record
 * another host made, ending at the contract's last field or keeping its own
 * data past it, is never read beyond the contract's fields and gets the
 * defaults. */
ryx_host *stateOf(const ryx_info *info);
/* Enters a record made here (false when there is no memory for the entry),
 * and removes it before the record is freed. */
bool enterRecord(const ryx_info *info, ryx_host *host);
void leaveRecord(const ryx_info *info);

/* Formats an error text into the record's list. */
/* Runs a client call's body; a failed allocation in it (a container of the
 * library's or of a module) becomes the record's "Memory allocation error."
 * and the call's failure, instead of an exception thrown to a C caller. */
template <typename Body>
int guardMemory(ryx_info *info, Body &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
}

void errorf(ryx_info *info, const char *format, ...) __attribute__((format(printf, 2, 3)));
void addMessage(ryx_info *info, int32_t kind, int32_t code, const char *text);
size_t errorCount(const ryx_info *info);

/* Module of a format code, loaded on first use; NULL with a message when the
 * code has no module or the module cannot be loaded or refuses the version. */
const RyxBinding *bind(ryx_info *info, int32_t code);
/* Drops the record's bindings; the modules stay loaded for later records. */
void unloadAll(ryx_info *info);
bool isFilterFormat(int32_t code);
bool isKnownFormat(int32_t code);
bool isChainedFormat(int32_t code);  // 6 and 7
int32_t chainedBaseFormat(int32_t code);

/* Bytes of one raw row, -1 for an unknown layout or a row beyond 2^31 - 1. */
int64_t rawRowBytes(int32_t layout, int32_t width, int32_t bits, int32_t channels);
int64_t sourceRowBytes(const ryx_info *info);

/* Source side. */
/* ryxCheckSourceStream's answer, read again only when the record's source
 * is not the one it last read: a wrap after the check reads the stream
 * once. */
int checkedSourceStream(ryx_info *info);
void endReader(ryx_info *info);
void freePageAttributes(ryx_info *info);
/* The part of them that the module contract lists: the ICC profile and the
 * alpha names. */
void freeListedPageAttributes(ryx_info *info);
void closeSource(ryx_info *info);
int64_t readerRowBytes(ryx_info *info);

/* Destination side. */
/* Writes a whole encoded output made elsewhere to the destination as it
 * stands (through an ASCII85 stage when one is asked for). */
bool writeWholeOutput(ryx_info *info, const uint8_t *bytes, uint32_t size);
bool finishOutput(ryx_info *info);
/* Closes a destination file the library opened (flushes a caller's stream);
 * false after a message when that fails. */
bool finishOutputFile(ryx_info *info);
void closeDestination(ryx_info *info);
ryx_info *newChildWriter(ryx_info *parent);
/* Sets the destination's slots and counters as the first row write does;
 * for a writer that receives a whole page from the source's module. */
bool prepareOutput(ryx_info *info);
void adoptMessages(ryx_info *parent, ryx_info *child);

void clearMetadata(ryx_metadata *md);

std::string ownDirectory();

}  // namespace ryx

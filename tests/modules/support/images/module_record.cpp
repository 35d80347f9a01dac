/*
 * Sets up a translation record by writing its source and destination fields directly, so that
 * module exports can be called on it without the library's own setters. The bytes going in and out
 * live in the ModuleRecord, and the record holds pointers to them or to the object itself. A test
 * sets one side, calls the exports, then collects the result with output(), readRows() or
 * takeFrame() and the messages with errors(). The stream and its path are shared by both sides, so
 * only one side of a record can be a file.
 */
#include "module_record.h"

#include <algorithm>

#include <stdlib.h>
#include <string.h>

#include <stdexcept>

const char *kindName(Kind kind) {
  switch (kind) {
    case Kind::File:
      return "File";
    case Kind::Function:
      return "Function";
    case Kind::Bounded:
      return "Bounded";
    default:
      return "Buffer";
  }
}

ModuleRecord::ModuleRecord(void (*destroy)(ryx_info *)) : destroy_(destroy) {
  info_ = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                         RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (!info_) throw std::runtime_error("no translation record");
}

ModuleRecord::~ModuleRecord() {
  // The module's own cleanup comes first, while the record still has its handles, streams and
  // buffers.
  if (info_->state != ryxDEFAULTSTATE) destroy_(info_);
  // The modules were driven directly; the record no longer points at the
  // test's streams or slots when libryxcore releases it.
  info_->srcfp = nullptr;
  info_->destfp = nullptr;
  info_->src = 0;
  info_->dest = 0;
  info_->destbuffer = nullptr;
  info_->destdatasize = nullptr;
  info_->state = ryxDEFAULTSTATE;
  info_->handle = nullptr;
  info_->handle2 = nullptr;
  ryxDestroyInfo(&info_);
  // The stream and the block are released last, after nothing in the record refers to them. free
  // matches the malloc the record was created with.
  if (file_) fclose(file_);
  free(block_);
}

void ModuleRecord::setSource(Kind kind, const Bytes &bytes, uint32_t fileOffset) {
  // The record gets pointers into this copy, so source_ must not change while a module reads.
  source_ = bytes;
  sourceAt_ = 0;
  switch (kind) {
    case Kind::File: {
      filePath_ = dir_.path("source");
      // The filler puts the data at fileOffset; the stream is placed there and srcoffset holds the
      // same number.
      Bytes padded(fileOffset, 0x5A);
      padded.insert(padded.end(), bytes.begin(), bytes.end());
      writeBytes(filePath_, padded);
      file_ = fopen(filePath_.c_str(), "rb");
      fseek(file_, fileOffset, SEEK_SET);
      info_->src = ryxFILE;
      info_->srcfp = file_;
      info_->srcoffset = int32_t(fileOffset);
      info_->fpflags |= 2;
      break;
    }
    case Kind::Buffer:
      info_->src = ryxBUFFER;
      info_->srcbuffer = source_.data();
      info_->srcsize = uint32_t(source_.size());
      break;
    // Takes Kind::Bounded as well, which as a source behaves like Function.
    default:
      info_->src = ryxFUNCTION;
      info_->srcfn = readFromBytes;
      info_->srcfnptr = this;
      break;
  }
}

void ModuleRecord::setDestination(Kind kind, uint32_t capacity) {
  written_.clear();
  switch (kind) {
    case Kind::File:
      filePath_ = dir_.path("destination");
      file_ = fopen(filePath_.c_str(), "w+b");
      info_->dest = ryxFILE;
      info_->destfp = file_;
      info_->destoffset = 0;
      info_->fpflags |= 1;
      break;
    case Kind::Function:
      info_->dest = ryxFUNCTION;
      info_->destfn = appendToBytes;
      info_->destfnptr = this;
      break;
    case Kind::Bounded:
      // The module writes straight into written_, so it gets its full size now and must not be
      // resized later.
      written_.assign(capacity, 0);
      blockLength_ = capacity;
      info_->dest = ryxBOUNDEDBUFFER;
      info_->destbuffer = written_.data();
      info_->destbuffersize = capacity;
      info_->destdatasize = &blockLength_;
      break;
    case Kind::Buffer:
      info_->dest = ryxBUFFER;
      // Here destbuffer takes the address of the block_ pointer, not of a buffer as in the bounded
      // case, so that the module can store the block it makes.
      info_->destbuffer = &block_;
      info_->destdatasize = &blockLength_;
      break;
  }
}

Bytes ModuleRecord::output() {
  switch (info_->dest) {
    case ryxFILE:
      // The file is read back through its path, so bytes still held by the stream have to be
      // flushed first. The stream's position stays as it was.
      fflush(file_);
      return readBytes(filePath_);
    case ryxFUNCTION:
      return written_;
    case ryxBOUNDEDBUFFER:
      // The reported length is capped at the capacity: 140 reported for a buffer of 100 gives 100
      // bytes.
      return Bytes(written_.begin(),
                   written_.begin() + long(blockLength_ < written_.size() ? blockLength_ : written_.size()));
    default:
      return block_ ? Bytes(block_, block_ + blockLength_) : Bytes();
  }
}

std::vector<std::string> ModuleRecord::errors() {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < ryxGetMessageCount(info_); ++i) {
    const char *text = nullptr;
    int32_t kind = 0, code = 0;
    // Messages of other kinds are left out.
    if (ryxGetMessageAt(info_, i, &text, &kind, &code) && kind == ryxMSGERROR && text) texts.push_back(text);
  }
  return texts;
}

// The whole text has to match, not just a part of it.
bool ModuleRecord::reported(const std::string &text) {
  for (const std::string &t : errors())
    if (t == text) return true;
  return false;
}

Bytes ModuleRecord::readRows(int32_t (*readRow)(ryx_info *, uint8_t *, int32_t)) {
  // The row length is known after the first row; room for the widest
  // layout (four 16-bit samples a pixel) serves every row.
  Bytes rows;
  // A width of 5 gives 40 bytes. A width of 0 or below counts as 1, so the buffer is never empty.
  Bytes row(size_t(info_->srcwidth > 0 ? info_->srcwidth : 1) * 8);
  for (int32_t y = 0; y < info_->srcheight; ++y) {
    // The caller's buffer holds whatever it held before: every byte of the
    // row handed back must be the module's own, padding bits included.
    std::fill(row.begin(), row.end(), uint8_t(0xA5));
    int32_t got = readRow(info_, row.data(), int32_t(row.size()));
    // A row that gives no bytes is a failure too. The exception carries the reported errors, so a
    // failing test shows the cause.
    if (got <= 0) {
      std::string texts;
      for (const std::string &t : errors()) texts += " [" + t + "]";
      throw std::runtime_error("row " + std::to_string(y) + " failed:" + texts);
    }
    rows.insert(rows.end(), row.begin(), row.begin() + got);
  }
  return rows;
}

Bytes ModuleRecord::takeFrame() {
  // The pixels are copied before the block is freed, and the reset follows so that the record does
  // not keep the old pointer.
  Bytes frame(info_->fbuffer, info_->fbuffer + info_->fbuffersize);
  free(info_->fbuffer);
  ryxResetFrameBuffer(info_);
  return frame;
}

// Both settings stay in force when setSource is called again; only the read position starts over.
void ModuleRecord::setFunctionPieces(size_t most, int32_t atEnd) {
  pieceMost_ = most;
  sourceEnd_ = atEnd;
}

int32_t ModuleRecord::readFromBytes(uint8_t *bytes, int32_t size, void *self) {
  ModuleRecord *r = static_cast<ModuleRecord *>(self);
  size_t left = r->source_.size() - r->sourceAt_;
  if (left == 0) return r->sourceEnd_;
  size_t n = size_t(size) < left ? size_t(size) : left;
  // With 1000 bytes, requests of 512 and a limit of 300, the calls return 300, 300, 300 and 100,
  // then sourceEnd_. This makes a module cope with short reads.
  if (r->pieceMost_ > 0 && n > r->pieceMost_) n = r->pieceMost_;
  memcpy(bytes, r->source_.data() + r->sourceAt_, n);
  r->sourceAt_ += n;
  return int32_t(n);
}

int32_t ModuleRecord::appendToBytes(const uint8_t *bytes, int32_t size, void *self) {
  ModuleRecord *r = static_cast<ModuleRecord *>(self);
  r->written_.insert(r->written_.end(), bytes, bytes + size);
  // Returning the full size tells the module that everything was accepted.
  return size;
}

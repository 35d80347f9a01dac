/*
 * Connects a translation record to test data through a file, a memory buffer or a callback, so
 * that one test body can run over each kind of source and destination. The constructors store
 * pointers to their own members in the record, and written() later collects the output from
 * wherever it went. These objects must therefore stay in place while the record is in use, and the
 * record must outlive a DestinationOf, whose destructor reads it. The helper functions move data
 * through the modules in chunks or through a whole client translation.
 */
#include "module_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

SourceOf::SourceOf(ryx_info *info, Kind kind, const Bytes &data) : data_(data) {
  switch (kind) {
    case Kind::File:
      fp_ = std::tmpfile();
      // These 7 bytes are what srcoffset skips. After the rewind the file position is 0, so a
      // reader that ignores srcoffset gets them first.
      std::fwrite("garbage", 1, 7, fp_);
      if (!data.empty()) std::fwrite(data.data(), 1, data.size(), fp_);
      std::rewind(fp_);
      info->src = ryxFILE;
      info->srcfp = fp_;
      info->srcoffset = 7;
      break;
    case Kind::Buffer:
      info->src = ryxBUFFER;
      // Points into this object's own copy, so the caller's data may go away but SourceOf may not.
      info->srcbuffer = data_.data();
      info->srcsize = static_cast<uint32_t>(data_.size());
      break;
    case Kind::Function:
      function.data = data;
      info->src = ryxFUNCTION;
      info->srcfn = ByteSource::read;
      info->srcfnptr = &function;
      break;
  }
}

SourceOf::~SourceOf() {
  if (fp_) std::fclose(fp_);
}

Bytes readAll(const std::function<int32_t(uint8_t *, int32_t)> &read, int32_t chunk, int32_t *last) {
  Bytes out, piece(static_cast<size_t>(chunk));
  int32_t got;
  while ((got = read(piece.data(), chunk)) > 0) out.insert(out.end(), piece.begin(), piece.begin() + got);
  // got still holds the value that ended the loop, which lets the caller tell the end of data (0)
  // from a failure (negative).
  if (last) *last = got;
  return out;
}

void writeInPieces(const std::function<int32_t(const uint8_t *, int32_t)> &write, const Bytes &raw,
                   size_t piece) {
  for (size_t at = 0; at < raw.size(); at += piece) {
    const auto n = static_cast<int32_t>(std::min(piece, raw.size() - at));
    // A failed ASSERT_EQ returns from this function only; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_EQ(write(raw.data() + at, n), n) << "at " << at;
  }
}

int translateToRaw(int32_t format, const Bytes &stream, Bytes *out) {
  Record reader;
  ByteSink sink;
  if (!ryxSetSourceType(reader.get(), format) ||
      !ryxSetSourceBuffer(reader.get(), stream.data(), static_cast<uint32_t>(stream.size())) ||
      !ryxSetDestinationType(reader.get(), ryxRAW) ||
      !ryxSetDestinationFunction(reader.get(), ByteSink::write, 0, &sink)) {
    // *out stays as it was on this path. Past it, *out gets whatever the sink took, even when
    // ryxTranslate fails.
    ADD_FAILURE() << "the translation could not be set up";
    return 0;
  }
  const int result = ryxTranslate(reader.get());
  *out = sink.data;
  return result;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

DestinationOf::DestinationOf(ryx_info *info, int32_t kind, const char *filename, uint32_t boundedSize)
    : info_(info), kind_(kind) {
  info->dest = kind;
  switch (kind) {
    case ryxFILE:
      path_ = scratchPath("dest.bin");
      fp = std::fopen(path_.c_str(), "w+b");
      info->destfp = fp;
      info->destfilename = const_cast<char *>(filename);
      break;
    case ryxBUFFER:
      info->destbuffer = &block;
      info->destdatasize = &length;
      length = 12345; /* cleared by the module */
      break;
    case ryxBOUNDEDBUFFER:
      bounded.assign(boundedSize, 0);
      // The record keeps this pointer, so bounded must not be resized from here on.
      info->destbuffer = bounded.data();
      info->destbuffersize = boundedSize;
      info->destdatasize = &boundedWritten;
      /* what the host does before the first write */
      info->datasize = 0;
      // Until a module updates this count, written() returns the whole zero-filled buffer.
      boundedWritten = boundedSize;
      break;
    case ryxFUNCTION:
      info->destfn = ByteSink::write;
      info->destfnptr = &sink;
      break;
  }
}

DestinationOf::~DestinationOf() {
  // Closed only while the record still holds this stream, so one that a module closed and cleared
  // from destfp is not closed twice.
  if (fp && info_->destfp == fp) std::fclose(fp);
  if (!path_.empty()) std::remove(path_.c_str());
  // The block is released with the record's own free function, to match the allocator the record
  // was made with.
  if (block) info_->freefn(block);
}

Bytes DestinationOf::written() const {
  switch (kind_) {
    case ryxFILE: {
      // Pushes out what stdio still buffers, since the file is read back through a second stream.
      if (info_->destfp) std::fflush(info_->destfp);
      FILE *in = std::fopen(path_.c_str(), "rb");
      Bytes out;
      // c is an int so that a byte of 0xFF stays distinct from EOF.
      for (int c; in && (c = std::fgetc(in)) != EOF;) out.push_back(static_cast<uint8_t>(c));
      if (in) std::fclose(in);
      return out;
    }
    case ryxBUFFER:
      return block ? Bytes(block, block + length) : Bytes{};
    case ryxBOUNDEDBUFFER:
      return Bytes(bounded.begin(), bounded.begin() + boundedWritten);
    default:
      return sink.data;
  }
}

void setFrame(ryx_info *info, Bytes &raw, int32_t width, int32_t layout, int32_t predictor) {
  // Only the address is stored: raw must not grow or go away while the record refers to it.
  info->fbuffer = raw.data();
  info->fbuffersize = static_cast<uint32_t>(raw.size());
  info->fbufwidth = width;
  info->fbufcolorspace = layout;
  info->destpredictor = predictor;
}

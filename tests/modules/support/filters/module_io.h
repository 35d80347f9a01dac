/* Sources and destinations of every kind for the module tests. */
#ifndef RYX_TEST_MODULE_IO_H
#define RYX_TEST_MODULE_IO_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "filter_oracles.h"
#include "filter_test_io.h"
#include "module_record.h"

enum class Kind { File, Buffer, Function };

/* Points the record's source at data of the given kind. A file source
 * starts 7 bytes into its file (srcoffset). */
class SourceOf {
 public:
  SourceOf(ryx_info *info, Kind kind, const Bytes &data);
  ~SourceOf();
  ByteSource function;

 private:
  Bytes data_;
  FILE *fp_ = nullptr;
};

/* Reads through a line-read export in chunks until it returns 0 or less;
 * *last gets that result. */
Bytes readAll(const std::function<int32_t(uint8_t *, int32_t)> &read, int32_t chunk, int32_t *last = nullptr);

/* Writes raw through a line-write export in pieces of the given size,
 * failing the test at the first piece it does not take whole. */
void writeInPieces(const std::function<int32_t(const uint8_t *, int32_t)> &write, const Bytes &raw,
                   size_t piece);

/* Translates a stream of the given format, held in a buffer, to raw bytes
 * through the client calls; *out gets them. The result of ryxTranslate. */
int translateToRaw(int32_t format, const Bytes &stream, Bytes *out);

/* Seconds gone since start, for calls that must fail at once. */
double secondsSince(std::chrono::steady_clock::time_point start);

/* Points the record's frame buffer at raw (not the record's: clear it with
 * fbuffer = NULL before the record goes) with its layout and predictor. */
void setFrame(ryx_info *info, Bytes &raw, int32_t width, int32_t layout, int32_t predictor);

/* The destination kinds, each collected into `written` by finish(). */
class DestinationOf {
 public:
  DestinationOf(ryx_info *info, int32_t kind, const char *filename = "out.bin", uint32_t bounded = 1 << 20);
  ~DestinationOf();
  /* What the destination holds now. */
  Bytes written() const;
  uint8_t *block = nullptr; /* ryxBUFFER slots */
  uint32_t length = 0;
  Bytes bounded; /* ryxBOUNDEDBUFFER */
  uint32_t boundedWritten = 0;
  ByteSink sink;
  FILE *fp = nullptr;

 private:
  ryx_info *info_;
  int32_t kind_;
  std::string path_;
};

#endif

// Helpers of the JPEG and JPEG 2000 module tests: images as plain samples,
// fixtures made with cjpeg, decoding with djpeg, records of the translation
// library, and the marker segments of a JPEG file.
#ifndef RYXCORE_JPEG_TEST_TOOLS_H
#define RYXCORE_JPEG_TEST_TOOLS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "image_tools.h"
#include "ryxcore.h"

// Interleaved samples, 8-bit, or 16-bit little-endian when depth is 16.
struct Image {
  int width = 0, height = 0, channels = 0, depth = 8;
  Bytes samples;
};

// A smooth pattern with detail, so that JPEG keeps it well but not exactly.
Image patternImage(int width, int height, int channels, int depth = 8);
// The image turned clockwise by 90, 180 or 270 degrees.
Image turnedImage(const Image &image, int turn);
// Largest difference of two samples of images of the same shape (-1 when
// the shapes differ).
int largestDifference(const Image &a, const Image &b);

// PGM/PPM (P5, P6) to an image and back; 16-bit PNM samples are big-endian.
Image parsePnm(const Bytes &bytes);
void writePnm(const std::string &path, const Image &image);

// cjpeg of the image with further arguments; the JPEG's bytes.
Bytes cjpegOf(const ScratchDir &dir, const Image &image, const std::vector<std::string> &args = {});
// djpeg of a JPEG file to samples (gray or RGB); warningsAllowed accepts
// djpeg's exit code for data it decoded with warnings (damaged files).
Image djpegOf(const std::string &path, bool warningsAllowed = false);

// A record with the C heap and the default handlers, destroyed at scope end.
class Record {
 public:
  Record();
  ~Record();
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  ryx_info *get() { return info_; }
  operator ryx_info *() { return info_; }
  ryx_info *operator->() { return info_; }
  // Finishes the output (destroys the record) now.
  void finish();
  // The last message's text, "" when there is none.
  std::string lastMessage();

 private:
  ryx_info *info_;
};

// Where a record reads its JPEG from: a file (at its start, or after 100
// bytes of other data), a caller's stream placed after such data, a buffer,
// or a caller's read function handing out 333 bytes at a time.
enum class Source { File, FileAtOffset, Stream, Buffer, Function };

// Points the record at the JPEG through the given source kind; whatever
// must live as long as the record is kept in the fixture.
class JpegSource {
 public:
  JpegSource(ryx_info *info, Source kind, const Bytes &jpeg);
  ~JpegSource();
  JpegSource(const JpegSource &) = delete;
  JpegSource &operator=(const JpegSource &) = delete;

  struct FunctionBytes {
    const Bytes *bytes;
    size_t at;
  };

 private:
  ScratchDir dir_;
  Bytes jpeg_;
  FunctionBytes function_;
  FILE *stream_ = nullptr;
};

// A destination block the library makes: attach it to a record, then take
// what the record wrote once it is finished (empty when ok is false, and
// failure then receives the record's last message).
class LibraryBlock {
 public:
  ~LibraryBlock() { free(block_); }
  bool attach(ryx_info *info) { return ryxSetDestinationBuffer(info, &block_, &length_) != 0; }
  Bytes take(Record &record, bool ok, std::string *failure);

 private:
  uint8_t *block_ = nullptr;
  uint32_t length_ = 0;
};

// Every row of the record's source, rowBytes each; stops at the first failed
// read (ok false).
Bytes readRows(ryx_info *info, int32_t rows, int32_t rowBytes, bool *ok = nullptr);
// Reads the whole image a record's source holds, after ryxGetImageInfo.
Image readImage(ryx_info *info);

// Writes the image as raw rows through the destination format into a block
// the library makes; setup may adjust the record first. Empty when a call
// failed (failure then holds the last message).
Bytes encodeImage(int32_t format, const Image &image, const std::function<void(ryx_info *)> &setup = {},
                  std::string *failure = nullptr);

// A marker segment of a JPEG file: marker and body (without the length).
struct Segment {
  uint8_t marker;
  Bytes body;
};
// The segments up to and including the start of scan.
std::vector<Segment> jpegSegments(const Bytes &jpeg);

// The output of `identify -verbose` of a file.
std::string identifyVerbose(const std::string &path);

#endif

// JPEG module: state shared by the reader (ryxjpeg_read.cpp), the writer
// (ryxjpeg_write.cpp), the lossless turn of a whole file (ryxjpeg_turn.cpp,
// which reads and writes DCT coefficients through both ends' plumbing) and
// the exports that serve them all (ryxjpeg.cpp).
//
// handle holds a JpegCodec while a reader or writer is open. libjpeg errors
// are reported through ryxError and end the export with a failure: every
// function that sets the recovery point keeps no objects with destructors.
#ifndef RYXJPEG_INTERNAL_H
#define RYXJPEG_INTERNAL_H

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>
#include <jerror.h>

#include <vector>

#include "ryx_info.h"
#include "ryx_module.h"
#include "ryx_module_assert.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxjpeg")

// libjpeg's error manager with the recovery point and the record.
struct JpegErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
  ryx_info *info;
  bool warned[JMSG_LASTMSGCODE];  // the kinds of warning already logged
};

// The lossless turn's source coefficients and the turned arrays handed to
// the compressor (ryxjpeg_turn.cpp).
struct JpegTurnStore;

struct JpegCodec {
  JpegErrors errors;
  jpeg_progress_mgr progress;  // stops the decoder past the scan limit
  jpeg_decompress_struct decoder;
  jpeg_compress_struct encoder;
  bool decoding = false;
  bool encoding = false;
  bool started = false;        // decompression or compression has started
  bool invertSamples = false;  // Adobe CMYK: every sample stored inverted
  int channels = 0;
  std::vector<uint8_t> io;      // chunk of a function source
  std::vector<uint8_t> output;  // destination buffer
  std::vector<uint8_t> row;     // one row being converted
  // Turned reading: the whole decoded image, rows handed out turned.
  uint8_t *frame = nullptr;
  int32_t turn = 0;
  int32_t rowsOut = 0;
  JpegTurnStore *turnStore = nullptr;
  // The marker segments kept for the attributes and the metadata, in the
  // decoder's marker_list: the last one, how many and their bytes.
  jpeg_saved_marker_ptr lastKept = nullptr;
  uint32_t keptSegments = 0;
  uint64_t keptBytes = 0;
  bool leftSegments = false;  // a segment past the bound was passed over
};

// Wires libjpeg's error handling to the record: errors go to ryxError and
// jump to the recovery point; data faults that would otherwise give a gray
// tail (data that ends early, damage with no restart marker to resume at)
// count as errors; other warnings, recoverable damage among them, go to
// ryxWarning.
void jpegInitErrors(JpegErrors &errors, ryx_info *info);

// Makes the codec's decompressor over the record's source, stopped past the
// most scans its components can use (each scan of a progressive JPEG costs
// a pass over the image, and a few bytes of data make one). Errors jump to
// the recovery point the caller set.
void jpegOpenDecoder(ryx_info *info, JpegCodec *codec);

// The coefficient arrays of a stream of several scans are held before the
// first row: within the record's memory bound and, for Huffman coding,
// backed by the data present, or refused (false, reported) before they are
// allocated. A single-scan stream holds none.
bool jpegCoefficientsMayBeHeld(ryx_info *info, j_decompress_ptr decoder);

JpegCodec *jpegCodecOf(ryx_info *info);
// Frees the codec (its turned frame and turn store too) and clears handle.
void jpegDropCodec(ryx_info *info);
void jpegDropTurnStore(JpegCodec *codec);

// The decompressor reads the record's source: a file from srcoffset, a
// buffer in place, or a caller's function in chunks (codec->io).
void jpegConnectSource(ryx_info *info, JpegCodec *codec);
// The compressor writes to the record's destination in chunks
// (codec->output).
void jpegConnectDestination(ryx_info *info, JpegCodec *codec);

// Writes the record's metadata (info->destmetadata, which must be set) as
// marker segments of a compressor that has started.
void jpegWriteMetadata(ryx_info *info, j_compress_ptr encoder);

// Reader and writer ends, called by Destroy.
void jpegEndReader(ryx_info *info);
// Finishes the image and flushes it to the destination; false after an
// error was reported.
bool jpegEndWriter(ryx_info *info);

// Inverts every byte (Adobe CMYK stores ink amounts inverted).
void jpegInvert(uint8_t *bytes, size_t count);

// Quarter turns clockwise of an image of width × height pixels of pixel
// bytes: the row'th row of the turned image.
void jpegTurnedRow(const uint8_t *image, int64_t width, int64_t height, int pixel, int32_t turn, int64_t row,
                   uint8_t *out);

// The entry points, exported in ryxjpeg.cpp.
RYX_DECLARE_ENTRY_POINTS(ryxjpeg)

namespace ryxjpeg {
// Reads the source's every scan to the end as the reader would (the
// CheckStream export), holding only what the reader must hold: 1 clean, 2
// only past recoverable damage, 0 refused.
int checkStream(ryx_info *info);
}  // namespace ryxjpeg

#endif

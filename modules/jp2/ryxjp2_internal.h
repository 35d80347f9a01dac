// JPEG 2000 module: the record kept in the translation record's handle and
// the helpers shared by the reader (ryxjp2_read.cpp), the writer
// (ryxjp2_write.cpp) and the exports (ryxjp2.cpp). The same
// codec serves JP2 files (format code 13) and bare J2K code streams (16).
#ifndef RYXJP2_INTERNAL_H
#define RYXJP2_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <openjpeg.h>

#include <vector>

#include "codec_bytes.h"
#include "ryx_module.h"
#include "ryx_module_assert.h"
#include "uvo_jpx_picture.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxjp2")

struct Jp2Codec {
  // Reading
  std::vector<uint8_t> held;  // the encoded source when not a buffer
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t at = 0;
  opj_codec_t *decoder = nullptr;
  opj_stream_t *stream = nullptr;
  opj_image_t *image = nullptr;
  bool decoded = false;
  bool wide = false;       // rows carry 16-bit samples
  uint32_t delivered = 0;  // channels per delivered pixel: the colours, then the opacity when kept
  uvo_claims::JpxPicture picture;
  // Writing
  std::vector<uint8_t> rows;  // every row handed in
  int channels = 0;
  int bytesPerSample = 1;
};

inline Jp2Codec *codecOf(ryx_info *info) { return static_cast<Jp2Codec *>(info->handle); }

// Sends the codec's errors and warnings to the record's handlers.
void connectHandlers(ryx_info *info, opj_codec_t *codec);

// Frees the image, stream, decoder and record, and clears handle.
void dropCodec(ryx_info *info);

inline uint32_t bigEndian32(const uint8_t *at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// Where a JP2 file's colour box holds an enumerated colour space (method 1),
// the offset of its 4-byte code; 0 when there is none.
size_t enumeratedColourAt(const uint8_t *bytes, size_t size);

// Encodes the gathered rows and hands them to the destination.
bool encodeImage(ryx_info *info, Jp2Codec *codec);

// The entry points, exported in ryxjp2.cpp.
RYX_DECLARE_ENTRY_POINTS(ryxjp2)

#endif

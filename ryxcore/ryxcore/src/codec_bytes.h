// Byte plumbing shared by the modules whose codecs work on whole encoded
// images in memory (JPEG transforms, JPEG 2000): the record's source read
// whole into memory, and encoded bytes handed to the record's destination.
#ifndef CODEC_BYTES_H
#define CODEC_BYTES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "ryx_info.h"

// The encoded source as one block: a buffer source is used in place, a file
// source is read from srcoffset to its end and a function source until it
// reports the end. held keeps what was read. False after ryxError.
bool codecReadWholeSource(ryx_info *info, std::vector<uint8_t> &held, const uint8_t *&data, size_t &size);

// Writes encoded bytes to the record's destination (file at its present
// position, caller function in its chunk size, bounded buffer, or the work
// block of a ryxBUFFER destination). False after ryxError.
bool codecWriteDestination(ryx_info *info, const uint8_t *bytes, size_t count);

// After the last write: a bounded buffer's size slot receives the bytes
// written.
void codecFinishDestination(ryx_info *info);

// Rows of width × channels samples of bytesPerSample bytes, refused (0)
// when beyond what a row length of the record can hold.
int64_t codecRowBytes(int64_t width, int64_t channels, int64_t bytesPerSample);

#endif

// Byte plumbing shared by the modules: the record's source read whole into
// memory (JPEG transforms, JPEG 2000, BMP from a function), a function
// source read in requests of any length (PNG), encoded bytes handed to the
// record's destination, and the record's bound of what is held whole.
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

// Fills count bytes from the record's read function, calling it as often as
// it takes: a function may hand out fewer bytes than asked (at most
// srcfnbufsize per call when that is set), and only 0 ends the data. The
// bytes gathered, fewer than count when the data ended first; -1 when the
// function reported an error or more bytes than asked. Reports nothing.
int64_t codecReadFunction(ryx_info *info, uint8_t *dest, size_t count);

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

// Whether a reader may hand out its next row into a caller's buffer of size
// bytes: the buffer holds a whole row and fewer than rows rows were read.
// False after ryxError otherwise.
bool codecNextRowFits(ryx_info *info, int64_t size, int64_t rows);

// Whether a module (or a decoder it drives) may hold bytes whole under the
// record's bound (ryxGetImageMemoryLimit). False after ryxError naming what
// is held ("The JPEG 2000 image"), the bytes, the bound and how to raise it.
bool codecWithinMemoryLimit(ryx_info *info, uint64_t bytes, const char *what);

#endif

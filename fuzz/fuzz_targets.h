// The decoding entry points the fuzz targets, the malformed-corpus test and
// the seed maker share: one function per target that takes an input of any
// bytes through one read path of the libraries and returns 0 (decoded), -1
// (refused cleanly) or 1 (skipped: the image is larger than the harness
// allows). A crash, a leak, a hang or a memory blow-up is a fault of the
// library; a returned value is never one.
#ifndef UVO_FUZZ_TARGETS_H
#define UVO_FUZZ_TARGETS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace uvo_fuzz {

using Bytes = std::vector<uint8_t>;

// Images larger than this are not decoded by the harness: decoding one
// would only measure the size the file rightly claims.
constexpr uint64_t kMostPixels = 1u << 20;

// The libraries' bound of what is held whole (an image, a band, a set of
// coefficients) while a target runs: half of what libFuzzer lets one
// allocation take (-malloc_limit_mb=256 in scripts/fuzz.sh), so that a large
// valid image, which a few bytes can code, is refused by the bound instead
// of ending the run. The PDF reader holds a progressive image's
// coefficients and its samples at once, each within the bound.
constexpr uint64_t kLibraryMemoryBound = uint64_t(128) << 20;
// Makes kLibraryMemoryBound libuvoqil's process-wide bound; every program
// running the targets calls it first. Records of the translation library
// made by the targets get it each.
void boundLibraryMemory();

struct Target {
  const char *name;
  int (*decode)(const uint8_t *data, size_t size);
  // Bytes in front that describe the input rather than belong to it (the
  // geometry of a headerless stream); malformed inputs leave them alone.
  size_t prefix = 0;
};

const std::vector<Target> &targets();
const Target *findTarget(const std::string &name);

// Decoders by family (fuzz_images.cpp, fuzz_filters.cpp, fuzz_codecs.cpp,
// fuzz_streamline.cpp, fuzz_programs.cpp).
int decodeQilBuffer(uint32_t type, const uint8_t *data, size_t size);
int decodeQilHeaderless(uint32_t type, const uint8_t *data, size_t size);
int decodeQilFile(uint32_t type, const uint8_t *data, size_t size);
int decodeRyx(int32_t format, const uint8_t *data, size_t size);
int decodeRleCodec(const uint8_t *data, size_t size);
int decodePsdReader(const uint8_t *data, size_t size);
int decodeStreamBuffers(const uint8_t *data, size_t size);
int runStreamline(const uint8_t *data, size_t size);
// The decoder programs' own code in this process (fuzz_programs.cpp).
int decodeJbig2Page(const uint8_t *data, size_t size);
int decodeWmpProgram(const uint8_t *data, size_t size);

// Seeds of the named target (fuzz_seeds.cpp).
std::vector<Bytes> imageSeeds(const char *target);

// Headerless inputs start with this many bytes choosing the geometry the
// caller gives; headerlessPrefix makes them for a seed.
constexpr size_t kHeaderlessPrefix = 6;
Bytes headerlessPrefix(uint32_t cols, uint32_t rows, uint32_t channels, uint32_t bits, uint32_t extra);

}  // namespace uvo_fuzz

#endif

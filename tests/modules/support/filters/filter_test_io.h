/* Byte functions, counted allocators and message handlers the filter tests
 * share. */
#ifndef RYX_TEST_FILTER_TEST_IO_H
#define RYX_TEST_FILTER_TEST_IO_H

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "filter_oracles.h"

/* Gives its bytes, `step` at most per call, then `last` once they are used
 * up (0 for the end, negative for a failing source). */
struct ByteSource {
  Bytes data;
  size_t step = SIZE_MAX;
  int32_t last = 0;
  size_t pos = 0;
  static int32_t read(uint8_t *bytes, int32_t count, void *user);
};

/* Collects bytes; takes nothing more (returns 0) once `limit` bytes are in. */
struct ByteSink {
  Bytes data;
  size_t limit = SIZE_MAX;
  std::vector<int32_t> calls;
  static int32_t write(const uint8_t *bytes, int32_t count, void *user);
  /* The same for codecs whose byte function takes non-const bytes. */
  static int32_t take(uint8_t *bytes, int32_t count, void *user) { return write(bytes, count, user); }
};

/* An allocator that counts: the sizes asked for, the blocks still live, and
 * how many more allocations succeed. */
namespace counted {
extern std::vector<size_t> sizes;
extern int live;
extern int allowed;
extern size_t reallocLimit;  /* reallocations beyond this size fail */
extern bool refuseShrinking; /* reallocations to a smaller block fail */
void reset(int allow = INT_MAX);
void *allocate(size_t size);
void release(void *block);
void *reallocate(void *block, size_t size);
bool asked(size_t size);
}  // namespace counted

/* The predictor layouts both predicting codecs are checked against qpdf
 * with: TIFF 2 at 1, 8 and 16 bits, PNG 10 to 15. */
struct PredictorCase {
  int32_t predictor, columns, colors, bits;
};
const std::vector<PredictorCase> &predictorCases();
/* The inside of a /DecodeParms dictionary for a case. */
std::string decodeParmsOf(const PredictorCase &c);
/* Bytes of `rows` rows of the case's layout. */
size_t rowBytesOf(const PredictorCase &c);

/* Message handlers of both forms, recording (code, text); the second form
 * appends "@" and its user pointer read as a string. */
extern std::vector<std::pair<int32_t, std::string>> reports;
void reportHandler(int32_t code, const char *text);
void reportHandler2(int32_t code, const char *text, void *user);

#endif

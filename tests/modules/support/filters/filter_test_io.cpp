/*
 * Plays the surroundings of a codec under test: a source and a sink behind byte-function
 * callbacks, an allocator that counts and can be told to refuse, and handlers that record
 * messages. The callbacks find their object through the user pointer, whereas the allocator and
 * the message list live in globals. Call counted::reset() before a measured run; it leaves reports
 * alone.
 */
#include "filter_test_io.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

int32_t ByteSource::read(uint8_t *bytes, int32_t count, void *user) {
  ByteSource *s = static_cast<ByteSource *>(user);
  // Returned again on each call after the data ends, and at once when there was no data.
  if (s->pos == s->data.size()) return s->last;
  // With room for 100 bytes, a step of 7 and 3 bytes left, this gives 3.
  size_t take = std::min({static_cast<size_t>(count), s->step, s->data.size() - s->pos});
  if (take) std::memcpy(bytes, s->data.data() + s->pos, take);
  s->pos += take;
  return static_cast<int32_t>(take);
}

int32_t ByteSink::write(const uint8_t *bytes, int32_t count, void *user) {
  ByteSink *s = static_cast<ByteSink *>(user);
  // Recorded before the limit test, so calls also shows the refused writes. A write that would
  // cross the limit is refused whole, not cut short.
  s->calls.push_back(count);
  if (s->data.size() + static_cast<size_t>(count) > s->limit) return 0;
  s->data.insert(s->data.end(), bytes, bytes + count);
  return count;
}

namespace counted {
std::vector<size_t> sizes;
int live = 0;
int allowed = INT_MAX;
size_t reallocLimit = SIZE_MAX;
bool refuseShrinking = false;

void reset(int allow) {
  sizes.clear();
  live = 0;
  allowed = allow;
  reallocLimit = SIZE_MAX;
  refuseShrinking = false;
}

void *allocate(size_t size) {
  // Only allocate() spends this allowance; reallocate() is held back by its own two settings.
  if (allowed <= 0) return nullptr;
  --allowed;
  sizes.push_back(size);
  ++live;
  return std::malloc(size);
}

void release(void *block) {
  if (block) --live;
  std::free(block);
}

void *reallocate(void *block, size_t size) {
  // A request is measured against the block's usable size, not the size once asked for. A refusal
  // leaves the old block valid, as realloc does, and is not entered in sizes.
  if (size > reallocLimit || (refuseShrinking && block && size < malloc_usable_size(block))) return nullptr;
  sizes.push_back(size);
  if (!block) ++live;
  return std::realloc(block, size);
}

bool asked(size_t size) { return std::find(sizes.begin(), sizes.end(), size) != sizes.end(); }
}  // namespace counted

std::vector<std::pair<int32_t, std::string>> reports;

void reportHandler(int32_t code, const char *text) { reports.emplace_back(code, text); }

void reportHandler2(int32_t code, const char *text, void *user) {
  reports.emplace_back(code, std::string(text) + "@" + static_cast<const char *>(user));
}

const std::vector<PredictorCase> &predictorCases() {
  static const std::vector<PredictorCase> cases = {
      {2, 17, 3, 8},  {2, 9, 4, 8},   {2, 11, 1, 16}, {2, 5, 3, 16},  {2, 21, 1, 1},
      {2, 9, 4, 1},   {10, 17, 3, 8}, {11, 17, 3, 8}, {12, 17, 3, 8}, {13, 17, 3, 8},
      {14, 17, 3, 8}, {15, 17, 3, 8}, {15, 6, 4, 16}, {15, 6, 1, 1}};
  return cases;
}

std::string decodeParmsOf(const PredictorCase &c) {
  return "/Predictor " + std::to_string(c.predictor) + " /Columns " + std::to_string(c.columns) +
         " /Colors " + std::to_string(c.colors) + " /BitsPerComponent " + std::to_string(c.bits);
}

size_t rowBytesOf(const PredictorCase &c) {
  // Widened before multiplying, then rounded up to whole bytes: 21 columns of one 1-bit colour
  // give (21 + 7) / 8 = 3.
  return (static_cast<size_t>(c.columns) * c.colors * c.bits + 7) / 8;
}

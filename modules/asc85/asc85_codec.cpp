/* ASCII85 encoding and decoding. */
#include "asc85_codec.h"

#include <cstring>

#include "filter_memory.h"

struct ASC85State {
  char mode;
  int32_t remsize; /* encoder: input bytes waiting for a whole group */
  uint8_t *buffer; /* encoder: output; decoder: input */
  uint32_t bufsize;
  uint32_t held;  /* characters in buffer */
  uint32_t value; /* decoder: value of the group being read */
  int32_t count;  /* decoder: digits of that group so far */
  int32_t inside; /* decoder: 1 after "<~" */
  bool ended;     /* decoder: no more data will be delivered */
  bool sourceFailed;
  bool failed; /* encoder: the byte function did not take its output */
  uint8_t pending[4];
  ASC85ByteFn bytefn;
  void *user;
  ryxfilter::Allocator mem;
};

namespace {

constexpr uint32_t kMinBuffer = 6;
constexpr int64_t kFlushMargin = 500;

bool isSpace(uint8_t c) { return c == '\r' || c == '\n' || c == '\t' || c == '\v' || c == '\f' || c == ' '; }
bool isDigit(uint8_t c) { return c >= '!' && c <= 'u'; }

uint32_t groupValue(const uint8_t *b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

/* Writes the first `digits` base-85 digits of value, most significant first. */
uint32_t writeDigits(uint32_t value, int digits, uint8_t *out) {
  uint8_t d[5];
  for (int i = 4; i >= 0; --i) {
    d[i] = static_cast<uint8_t>('!' + value % 85);
    value /= 85;
  }
  std::memcpy(out, d, static_cast<size_t>(digits));
  return static_cast<uint32_t>(digits);
}

/* ---- encoder ---- */

void handOver(ASC85State *s) {
  if (s->held > 0 &&
      s->bytefn(s->buffer, static_cast<int32_t>(s->held), s->user) != static_cast<int32_t>(s->held))
    s->failed = true;
  s->held = 0;
}

uint32_t freeSpace(const ASC85State *s) { return s->bufsize - s->held; }

void encodeRun(ASC85State *s, const uint8_t *bytes, uint32_t n) {
  s->held += asc85EncodeGroups(bytes, n, s->buffer + s->held);
  /* Hand the buffer over once it is nearly full; a buffer under 500
   * characters after every run. */
  if (static_cast<int64_t>(s->held) >= static_cast<int64_t>(s->bufsize) - kFlushMargin) handOver(s);
}

/* ---- decoder ---- */

struct Delivery {
  uint8_t *dst;
  int32_t n;
  int32_t delivered;
  int32_t room() const { return n - delivered; }
  void put(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) dst[delivered++] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
};

/* Completes a waiting group of 2 to 4 digits with "u" digits and delivers
 * its first (digits - 1) bytes; a lone digit is bad text. */
bool flushGroup(ASC85State *s, Delivery &out) {
  if (s->count == 0) return true;
  if (s->count == 1) return false;
  uint32_t value = s->value;
  for (int i = s->count; i < 5; ++i) value = value * 85 + 84;
  out.put(value, s->count - 1);
  s->value = 0;
  s->count = 0;
  return true;
}

enum class Scan { More, Ended, Bad };

/* Scans the held characters while room for a group is left; *used is the
 * number of characters consumed. A "<" or "~" that is the last character
 * waits for more input. */
Scan scanHeld(ASC85State *s, Delivery &out, uint32_t *used) {
  uint32_t &i = *used;
  i = 0;
  while (i < s->held && out.room() >= 4) {
    const uint8_t c = s->buffer[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c == '~' || (c == '<' && !s->inside)) {
      if (i + 1 == s->held) return Scan::More; /* waits for its partner */
      const uint8_t next = s->buffer[i + 1];
      if (c == '~' && next != '>') return Scan::Bad;
      if (c == '~' || next == '~') {
        i += 2;
        s->inside = c == '<';
        if (!flushGroup(s, out)) return Scan::Bad;
        if (c == '~') return Scan::Ended; /* "~>" ends the data */
        continue;
      }
      /* "<" without "~" is a plain digit */
    }
    if (c == 'z') {
      if (s->count != 0) return Scan::Bad;
      out.put(0, 4);
    } else if (isDigit(c)) {
      s->value = s->value * 85 + static_cast<uint32_t>(c - '!');
      if (++s->count == 5) {
        out.put(s->value, 4);
        s->value = 0;
        s->count = 0;
      }
    } else {
      return Scan::Bad;
    }
    ++i;
  }
  return Scan::More;
}

}  // namespace

uint64_t asc85EncodedBound(uint64_t n) { return n / 4 * 5 + n / 32 + 1 + 4; }

uint32_t asc85EncodeGroups(const uint8_t *bytes, uint32_t n, uint8_t *out) {
  const uint32_t groups = n / 4, rem = n % 4;
  uint8_t *at = out;
  for (uint32_t g = 0; g < groups; ++g) {
    if ((groups - g) % 8 == 0) *at++ = '\r';
    uint32_t value = groupValue(bytes + 4 * g);
    if (value == 0)
      *at++ = 'z';
    else
      at += writeDigits(value, 5, at);
  }
  *at++ = '\r';
  if (rem) {
    uint8_t last[4] = {0, 0, 0, 0};
    std::memcpy(last, bytes + 4 * groups, rem);
    at += writeDigits(groupValue(last), static_cast<int>(rem) + 1, at);
  }
  return static_cast<uint32_t>(at - out);
}

int32_t asc85Decode(ASC85State *s, uint8_t *dst, int32_t n) {
  Delivery out{dst, n, 0};
  while (!s->ended && out.room() >= 4) {
    int32_t got = s->bytefn(s->buffer + s->held, static_cast<int32_t>(s->bufsize - s->held), s->user);
    if (got < 0) {
      /* a failed read is an error, not the end of the text */
      s->sourceFailed = true;
      s->ended = true;
      break;
    }
    s->held += static_cast<uint32_t>(got);
    if (s->held == 0) {
      s->ended = true;
      flushGroup(s, out);
      break;
    }
    uint32_t used = 0;
    Scan scan = scanHeld(s, out, &used);
    std::memmove(s->buffer, s->buffer + used, s->held - used);
    s->held -= used;
    /* Bad text, "~>", or input that ended on a character waiting for its
     * partner: the data ends here. */
    if (scan != Scan::More || (got == 0 && used == 0 && out.room() >= 4)) s->ended = true;
  }
  return out.delivered;
}

bool asc85SourceFailed(const ASC85State *s) { return s->sourceFailed; }

extern "C" {

RYX_CODEC_API ASC85State *InitASC85(int32_t mode, ASC85ByteFn bytefn, int32_t bufsize, void *user,
                                    ASC85AllocFn allocfn, ASC85FreeFn freefn) {
  if ((mode != 'r' && mode != 'w') || !bytefn) return nullptr;
  /* the codec takes an allocator pair; a missing half means the standard pair */
  const ryxfilter::Allocator mem = allocfn && freefn
                                       ? ryxfilter::Allocator{allocfn, freefn, nullptr}
                                       : ryxfilter::allocatorOrStandard(nullptr, nullptr, nullptr);
  ASC85State *s = static_cast<ASC85State *>(ryxfilter::allocateZeroed(mem, sizeof(ASC85State)));
  if (!s) return nullptr;
  s->mode = static_cast<char>(mode);
  s->bufsize = bufsize > static_cast<int32_t>(kMinBuffer) ? static_cast<uint32_t>(bufsize) : kMinBuffer;
  s->buffer = static_cast<uint8_t *>(mem.allocate(s->bufsize));
  if (!s->buffer) {
    mem.release(s);
    return nullptr;
  }
  s->bytefn = bytefn;
  s->user = user;
  s->mem = mem;
  return s;
}

RYX_CODEC_API int32_t ASC85Encode(ASC85State *s, const uint8_t *bytes, int32_t size) {
  if (!s || s->mode != 'w') return 0;
  uint32_t left = size > 0 && bytes ? static_cast<uint32_t>(size) : 0;
  if (s->remsize > 0) {
    while (s->remsize < 4 && left > 0) {
      s->pending[s->remsize++] = *bytes++;
      --left;
    }
    if (s->remsize == 4) {
      if (freeSpace(s) <= 5) handOver(s);
      encodeRun(s, s->pending, 4);
      s->remsize = 0;
    }
  }
  while (left >= 4) {
    uint32_t take = freeSpace(s) * 2 / 3;
    if (take > left) take = left;
    take -= take % 4;
    if (take == 0) {
      handOver(s);
      continue;
    }
    encodeRun(s, bytes, take);
    bytes += take;
    left -= take;
  }
  if (left > 0) {
    std::memcpy(s->pending + s->remsize, bytes, left);
    s->remsize += static_cast<int32_t>(left);
  }
  return s->failed ? 0 : 1;
}

RYX_CODEC_API int32_t EndASC85(ASC85State **handle) {
  if (!handle || !*handle) return 0;
  ASC85State *s = *handle;
  bool ok = true;
  if (s->mode == 'w') {
    if (freeSpace(s) < 10) handOver(s);
    if (s->remsize > 0)
      s->held += asc85EncodeGroups(s->pending, static_cast<uint32_t>(s->remsize), s->buffer + s->held);
    if (freeSpace(s) < 2) handOver(s);
    s->buffer[s->held++] = '~';
    s->buffer[s->held++] = '>';
    handOver(s);
    ok = !s->failed;
  }
  const ryxfilter::Allocator mem = s->mem;
  mem.release(s->buffer);
  mem.release(s);
  *handle = nullptr;
  return ok ? 1 : 0;
}

}  // extern "C"

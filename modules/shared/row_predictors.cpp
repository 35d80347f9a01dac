#include "row_predictors.h"

#include <cstdlib>
#include <cstring>

namespace ryxfilter {

namespace {

/* Keeps the last len bytes of everything pushed so far in keep. */
void pushHistory(uint8_t *keep, uint32_t len, const uint8_t *data, uint32_t n) {
  if (n >= len) {
    std::memcpy(keep, data + (n - len), len);
    return;
  }
  std::memmove(keep, keep + n, len - n);
  std::memcpy(keep + (len - n), data, n);
}

/* The byte `back` positions before position i of buf, reaching into keep
 * (the bytes before buf, keeplen of them) when it lies before the chunk. */
inline uint8_t byteBack(const uint8_t *buf, uint32_t i, uint32_t back, const uint8_t *keep,
                        uint32_t keeplen) {
  return back <= i ? buf[i - back] : keep[keeplen - (back - i)];
}

bool ensureWork(RowPredictor *p, uint64_t need) {
  if (need > INT32_MAX) {
    p->error = RowPredictorError::Memory;
    return false;
  }
  if (need <= p->workcap && p->work) return true;
  if (p->work) p->mem.release(p->work);
  p->workcap = 0;
  p->work = static_cast<uint8_t *>(p->mem.allocate(static_cast<uint32_t>(need ? need : 1)));
  if (!p->work) {
    p->error = RowPredictorError::Memory;
    return false;
  }
  p->workcap = static_cast<uint32_t>(need ? need : 1);
  return true;
}

bool ensureHistory(RowPredictor *p) {
  uint32_t len = p->bytesPerRow + p->bytesPerPixel;
  if (p->history) {
    if (p->historylen == len) return true;
    p->error = RowPredictorError::Layout;
    return false;
  }
  p->history = static_cast<uint8_t *>(allocateZeroed(p->mem, len));
  if (!p->history) {
    p->error = RowPredictorError::Memory;
    return false;
  }
  p->historylen = len;
  return true;
}

/* Walks the samples of buf (its first byte at stream position streampos) and
 * replaces each by sample + left (Undo) or sample - left, modulo the sample
 * range; left is the same sample of the previous pixel of the row, 0 in the
 * first pixel. Undoing walks forward, so the left value is already undone;
 * applying walks backward, so it is still raw. Pad bits at the end of a row
 * come out 0. 16-bit samples are two bytes, high byte first; buf then holds
 * whole samples. */
template <bool Undo>
void walkSamples(RowPredictor *p, uint8_t *buf, uint32_t len) {
  const uint32_t bpr = p->bytesPerRow;
  const uint32_t bpp = p->bytesPerPixel;
  const uint32_t bpc = static_cast<uint32_t>(p->params.bitspercomponent);
  const uint64_t pixelBits = static_cast<uint64_t>(p->params.colors) * bpc;
  const uint64_t rowBits = pixelBits * static_cast<uint32_t>(p->params.columns);
  if (bpc == 16) {
    for (uint32_t k = 0; k < len; k += 2) {
      uint32_t i = Undo ? k : len - 2 - k;
      uint32_t rb = static_cast<uint32_t>((p->streampos + i) % bpr);
      uint32_t left = 0;
      if (rb >= bpp)
        left = (static_cast<uint32_t>(byteBack(buf, i, bpp, p->tail, bpp)) << 8) |
               byteBack(buf, i + 1, bpp, p->tail, bpp);
      uint32_t d = (static_cast<uint32_t>(buf[i]) << 8) | buf[i + 1];
      uint32_t v = (Undo ? d + left : d - left) & 0xFFFF;
      buf[i] = static_cast<uint8_t>(v >> 8);
      buf[i + 1] = static_cast<uint8_t>(v);
    }
    return;
  }
  if (bpc == 8) {
    /* whole bytes: the left sample is the byte one pixel back */
    for (uint32_t k = 0; k < len; ++k) {
      uint32_t i = Undo ? k : len - 1 - k;
      uint32_t rb = static_cast<uint32_t>((p->streampos + i) % bpr);
      uint8_t left = rb >= bpp ? byteBack(buf, i, bpp, p->tail, bpp) : 0;
      buf[i] = static_cast<uint8_t>(Undo ? buf[i] + left : buf[i] - left);
    }
    return;
  }
  const uint32_t mask = (1u << bpc) - 1;
  for (uint32_t k = 0; k < len; ++k) {
    uint32_t i = Undo ? k : len - 1 - k;
    uint64_t rowBit = static_cast<uint64_t>((p->streampos + i) % bpr) * 8;
    uint8_t in = buf[i];
    uint8_t out = 0;
    for (uint32_t s = 0; s < 8 && rowBit + s < rowBits; s += bpc) {
      uint64_t bit = rowBit + s;
      uint32_t shift = 8 - bpc - s;
      uint32_t d = (in >> shift) & mask;
      uint32_t left = 0;
      if (bit >= pixelBits) {
        uint64_t leftBit = bit - pixelBits;
        uint32_t back = static_cast<uint32_t>(rowBit / 8 - leftBit / 8);
        /* Undoing reads the left sample from the byte being built when it
         * shares it; applying from the raw byte. */
        uint8_t src = back == 0 ? (Undo ? out : in) : byteBack(buf, i, back, p->tail, bpp);
        left = (src >> (8 - bpc - leftBit % 8)) & mask;
      }
      uint32_t v = (Undo ? d + left : d - left) & mask;
      out = static_cast<uint8_t>(out | (v << shift));
    }
    buf[i] = out;
  }
}

/* Pulls exactly n bytes through fetch unless the data ends first. */
int32_t fetchAll(RowPredictor *p, RowFetch fetch, void *context, uint8_t *dst, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    int32_t r = fetch(context, dst + got, n - got);
    if (r < 0) {
      p->error = RowPredictorError::Source;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  return static_cast<int32_t>(got);
}

/* The high byte of a 16-bit sample whose low byte never comes: only the high
 * bytes are combined. */
uint8_t loneHighByte(const RowPredictor *p, uint8_t d, bool undo) {
  uint32_t rb = static_cast<uint32_t>(p->streampos % p->bytesPerRow);
  uint8_t left = rb >= p->bytesPerPixel ? p->tail[0] : 0;
  return static_cast<uint8_t>(undo ? d + left : d - left);
}

int32_t pngFilter(int32_t predictor) { return (predictor == 15 ? 14 : predictor) - 10; }

int32_t paeth(int32_t a, int32_t b, int32_t c) {
  int32_t pv = a + b - c;
  int32_t pa = std::abs(pv - a), pb = std::abs(pv - b), pc = std::abs(pv - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

/* The PNG prediction for the byte at index i of buf (row position rb): a is
 * the byte one pixel back, b the byte of the row above, c the byte of the
 * row above one pixel back; bytes before buf come from the history. */
uint8_t pngPrediction(const RowPredictor *p, int32_t filter, const uint8_t *buf, uint32_t i, uint32_t rb) {
  const uint32_t bpp = p->bytesPerPixel, bpr = p->bytesPerRow, hl = p->historylen;
  int32_t a = rb >= bpp ? byteBack(buf, i, bpp, p->history, hl) : 0;
  int32_t b = byteBack(buf, i, bpr, p->history, hl);
  int32_t c = rb >= bpp ? byteBack(buf, i, bpr + bpp, p->history, hl) : 0;
  switch (filter) {
    case 1:
      return static_cast<uint8_t>(a);
    case 2:
      return static_cast<uint8_t>(b);
    case 3:
      return static_cast<uint8_t>((a + b) / 2);
    case 4:
      return static_cast<uint8_t>(paeth(a, b, c));
    default:
      return 0;
  }
}

}  // namespace

bool rowPredictorIsPNG(int32_t predictor) { return predictor >= 10 && predictor <= 15; }

bool rowPredictorInit(RowPredictor *p, const RowPredictorParams &params, const Allocator &mem) {
  std::memset(p, 0, sizeof *p);
  p->params = params;
  p->mem = mem;
  p->filtertype = -1;
  if (params.predictor < 2) {
    p->params.predictor = 1;
    return true;
  }
  const int32_t bpc = params.bitspercomponent;
  if (params.columns < 1 || params.colors < 1 || bpc < 1 || bpc > 16) {
    p->error = RowPredictorError::Layout;
    return false;
  }
  if (params.predictor == 2 && bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
    p->error = RowPredictorError::Layout;
    return false;
  }
  uint64_t pixelBits = static_cast<uint64_t>(params.colors) * static_cast<uint64_t>(bpc);
  uint64_t rowBytes = (static_cast<uint64_t>(params.columns) * pixelBits + 7) / 8;
  uint64_t pixelBytes = (pixelBits + 7) / 8;
  /* The PNG history holds a row and a pixel; both must fit a 32-bit count. */
  if (rowBytes + pixelBytes > INT32_MAX) {
    p->error = RowPredictorError::Layout;
    return false;
  }
  p->bytesPerRow = static_cast<uint32_t>(rowBytes);
  p->bytesPerPixel = static_cast<uint32_t>(pixelBytes);
  p->tail = static_cast<uint8_t *>(allocateZeroed(mem, p->bytesPerPixel));
  if (!p->tail) {
    p->error = RowPredictorError::Memory;
    return false;
  }
  return true;
}

void rowPredictorEnd(RowPredictor *p) {
  if (p->work) p->mem.release(p->work);
  if (p->tail) p->mem.release(p->tail);
  if (p->history) p->mem.release(p->history);
  p->work = p->tail = p->history = nullptr;
  p->workcap = p->historylen = 0;
}

int32_t rowPredictTIFF(RowPredictor *p, const uint8_t *raw, uint32_t n) {
  if (!ensureWork(p, static_cast<uint64_t>(n) + 1)) return -1;
  const bool wasHolding = p->holding;
  const uint8_t oldHeld = p->heldByte;
  uint32_t len = 0;
  if (wasHolding) p->work[len++] = oldHeld;
  if (n) std::memcpy(p->work + len, raw, n);
  len += n;
  p->holding = p->params.bitspercomponent == 16 && (len & 1u);
  if (p->holding) p->heldByte = p->work[--len];
  walkSamples<false>(p, p->work, len);
  /* The tail keeps raw bytes: the walk has overwritten work, so take them
   * from the byte held before and the caller's bytes. */
  if (len > 0) {
    if (wasHolding) pushHistory(p->tail, p->bytesPerPixel, &oldHeld, 1);
    pushHistory(p->tail, p->bytesPerPixel, raw, len - (wasHolding ? 1 : 0));
  }
  p->streampos += len;
  return static_cast<int32_t>(len);
}

int32_t rowPredictTIFFFinish(RowPredictor *p) {
  if (!p->holding) return 0;
  if (!ensureWork(p, 1)) return -1;
  p->work[0] = loneHighByte(p, p->heldByte, false);
  pushHistory(p->tail, p->bytesPerPixel, &p->heldByte, 1);
  p->holding = false;
  p->streampos += 1;
  return 1;
}

int32_t rowUnpredictTIFF(RowPredictor *p, uint8_t *dst, uint32_t n, RowFetch fetch, void *context) {
  if (n == 0) return 0;
  uint32_t produced = 0;
  if (p->holding) {
    dst[produced++] = p->heldByte;
    p->holding = false;
  }
  int32_t got = fetchAll(p, fetch, context, dst + produced, n - produced);
  if (got < 0) return -1;
  uint8_t *chunk = dst + produced;
  uint32_t len = static_cast<uint32_t>(got);
  const bool split = p->params.bitspercomponent == 16 && (len & 1u);
  uint32_t whole = split ? len - 1 : len;
  walkSamples<true>(p, chunk, whole);
  pushHistory(p->tail, p->bytesPerPixel, chunk, whole);
  p->streampos += whole;
  if (split) {
    /* Read the low byte of the last sample ahead: its carry decides the high
     * byte. The undone low byte is delivered first by the next call. */
    uint8_t sample[2] = {chunk[whole], 0};
    int32_t more = fetchAll(p, fetch, context, sample + 1, 1);
    if (more < 0) return -1;
    if (more == 1) {
      walkSamples<true>(p, sample, 2);
      pushHistory(p->tail, p->bytesPerPixel, sample, 2);
      p->streampos += 2;
      chunk[whole] = sample[0];
      p->heldByte = sample[1];
      p->holding = true;
    } else {
      chunk[whole] = loneHighByte(p, sample[0], true);
      pushHistory(p->tail, p->bytesPerPixel, &chunk[whole], 1);
      p->streampos += 1;
    }
  }
  return static_cast<int32_t>(produced + len);
}

int32_t rowPredictPNG(RowPredictor *p, const uint8_t *raw, uint32_t n) {
  if (!rowPredictorIsPNG(p->params.predictor)) {
    p->error = RowPredictorError::Layout;
    return -1;
  }
  const uint32_t bpr = p->bytesPerRow;
  if (!ensureHistory(p) || !ensureWork(p, static_cast<uint64_t>(n) + n / bpr + 1)) return -1;
  const int32_t filter = pngFilter(p->params.predictor);
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t rb = static_cast<uint32_t>((p->streampos + i) % bpr);
    if (rb == 0) p->work[out++] = static_cast<uint8_t>(filter);
    p->work[out++] = static_cast<uint8_t>(raw[i] - pngPrediction(p, filter, raw, i, rb));
  }
  pushHistory(p->history, p->historylen, raw, n);
  p->streampos += n;
  return static_cast<int32_t>(out);
}

int32_t rowUnpredictPNG(RowPredictor *p, uint8_t *dst, uint32_t n, RowFetch fetch, void *context) {
  if (!ensureHistory(p)) return -1;
  const uint32_t bpr = p->bytesPerRow;
  uint32_t produced = 0;
  while (produced < n) {
    uint32_t rb = static_cast<uint32_t>((p->streampos + produced) % bpr);
    if (rb == 0 && p->filtertype < 0) {
      uint8_t type = 0;
      int32_t r = fetchAll(p, fetch, context, &type, 1);
      if (r < 0) return -1;
      if (r == 0) break;
      if (type > 4) {
        p->error = RowPredictorError::BadFilterType;
        return -1;
      }
      p->filtertype = type;
    }
    uint32_t seg = n - produced < bpr - rb ? n - produced : bpr - rb;
    int32_t got = fetch(context, dst + produced, seg);
    if (got < 0) {
      p->error = RowPredictorError::Source;
      return -1;
    }
    if (got == 0) break;
    for (uint32_t j = 0; j < static_cast<uint32_t>(got); ++j) {
      uint32_t i = produced + j;
      dst[i] = static_cast<uint8_t>(dst[i] + pngPrediction(p, p->filtertype, dst, i, rb + j));
    }
    produced += static_cast<uint32_t>(got);
    /* The row has begun: the next row start reads a new filter type. */
    if (rb + static_cast<uint32_t>(got) == bpr) p->filtertype = -1;
  }
  pushHistory(p->history, p->historylen, dst, produced);
  p->streampos += produced;
  return static_cast<int32_t>(produced);
}

}  // namespace ryxfilter

/* The general filters of PDF (ASCIIHex, ASCII85, LZW, RunLength, Flate,
 * with the TIFF and PNG predictors after LZW and Flate) as stages that
 * each pull from the one before as their reader asks for bytes: a stage
 * holds a piece of its input and what one step of its decoding gives, so
 * that a chain of them holds no more for a huge image than for a small
 * one. */
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pdf_image_source.h"

namespace vortra {

namespace {

std::runtime_error damaged(const char *filter) {
  return std::runtime_error(std::string("image data can't be decoded: damaged ") + filter + " data");
}

int32_t intParameter(QPDFObjectHandle parms, const char *key, int32_t fallback) {
  if (!parms.isDictionary()) return fallback;
  QPDFObjectHandle v = parms.getKey(key);
  return v.isInteger() ? v.getIntValueAsInt() : fallback;
}

/* A stage of the chain: its input read in pieces, and the output of its
 * last step handed out before the next step is taken. */
class Stage : public ByteSource {
 public:
  explicit Stage(std::unique_ptr<ByteSource> input) : input_(std::move(input)) {}

  size_t read(uint8_t *out, size_t count) override {
    size_t done = 0;
    while (done < count) {
      if (outAt_ == out_.size()) {
        out_.clear();
        outAt_ = 0;
        if (ended_ || !produce()) {
          ended_ = true;
          break;
        }
        continue;
      }
      const size_t k = std::min(count - done, out_.size() - outAt_);
      std::memcpy(out + done, out_.data() + outAt_, k);
      outAt_ += k;
      done += k;
    }
    return done;
  }

 protected:
  /* One step of the decoding into out_; false at the end of the data. */
  virtual bool produce() = 0;

  /* The input not yet used, read on when it is used up; 0 at its end. */
  size_t available() {
    if (inAt_ == inLength_ && !inEnded_) {
      inAt_ = 0;
      inLength_ = input_->read(in_, sizeof in_);
      inEnded_ = inLength_ == 0;
    }
    return inLength_ - inAt_;
  }
  const uint8_t *input() const { return in_ + inAt_; }
  void consume(size_t n) { inAt_ += n; }
  bool next(uint8_t &byte) {
    if (available() == 0) return false;
    byte = in_[inAt_++];
    return true;
  }
  /* Up to n bytes of input, fewer only at its end. */
  size_t pull(uint8_t *to, size_t n) {
    size_t done = 0;
    while (done < n && available() > 0) {
      const size_t k = std::min(n - done, inLength_ - inAt_);
      std::memcpy(to + done, in_ + inAt_, k);
      inAt_ += k;
      done += k;
    }
    return done;
  }

  std::vector<uint8_t> out_;

 private:
  std::unique_ptr<ByteSource> input_;
  uint8_t in_[16384];
  size_t inAt_ = 0, inLength_ = 0, outAt_ = 0;
  bool inEnded_ = false, ended_ = false;
};

bool isSpace(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

class AsciiHexStage : public Stage {
 public:
  using Stage::Stage;

 private:
  bool produce() override {
    int high = -1;
    uint8_t c;
    while (next(c)) {
      if (isSpace(c)) continue;
      if (c == '>') break;
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (v < 0) throw damaged("ASCIIHex");
      if (high < 0) {
        high = v;
        continue;
      }
      out_.push_back(uint8_t(high << 4 | v));
      return true;
    }
    /* The end: a last odd digit stands for its byte's high half. */
    if (high < 0) return false;
    out_.push_back(uint8_t(high << 4));
    return true;
  }
};

class Ascii85Stage : public Stage {
 public:
  using Stage::Stage;

 private:
  bool produce() override {
    uint32_t digits = 0;
    uint64_t value = 0;
    uint8_t c;
    while (next(c)) {
      if (isSpace(c)) continue;
      if (c == '~') break;
      if (c == 'z' && digits == 0) {
        out_.assign(4, 0);
        return true;
      }
      if (c < '!' || c > 'u') throw damaged("ASCII85");
      value = value * 85 + (c - '!');
      if (++digits == 5) {
        for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(uint8_t(value >> shift));
        return true;
      }
    }
    /* The end: a group of n digits, padded with the highest digit, gives
     * n - 1 bytes. */
    if (digits < 2) return false;
    for (uint32_t i = digits; i < 5; ++i) value = value * 85 + 84;
    for (uint32_t i = 0; i + 1 < digits; ++i) out_.push_back(uint8_t(value >> (24 - 8 * i)));
    return true;
  }
};

class RunLengthStage : public Stage {
 public:
  using Stage::Stage;

 private:
  bool produce() override {
    uint8_t length, byte;
    if (!next(length) || length == 128) return false;
    if (length < 128) {
      out_.resize(size_t(length) + 1);
      out_.resize(pull(out_.data(), out_.size()));
      return !out_.empty();
    }
    if (!next(byte)) return false;
    out_.assign(size_t(257 - length), byte);
    return true;
  }
};

/* LZW as PDF has it: codes of 9 to 12 bits, 256 clears the table, 257
 * ends the data, and the code width grows one code early unless
 * EarlyChange is 0. A full table takes no more entries until cleared. */
class LzwStage : public Stage {
 public:
  LzwStage(std::unique_ptr<ByteSource> input, int32_t earlyChange)
      : Stage(std::move(input)), early_(earlyChange ? 1 : 0) {
    for (uint32_t i = 0; i < 256; ++i) prefix_[i] = 0, suffix_[i] = first_[i] = uint8_t(i), length_[i] = 1;
  }

 private:
  static constexpr uint32_t kClear = 256, kEnd = 257, kTable = 4096;

  /* The next code, -1 when the input ends within it. */
  int32_t nextCode() {
    const uint32_t width = next_ + early_ >= 2048   ? 12
                           : next_ + early_ >= 1024 ? 11
                           : next_ + early_ >= 512  ? 10
                                                    : 9;
    while (bits_ < width) {
      uint8_t byte;
      if (!next(byte)) return -1;
      buffer_ = buffer_ << 8 | byte;
      bits_ += 8;
    }
    bits_ -= width;
    return int32_t((buffer_ >> bits_) & ((1u << width) - 1));
  }

  void emit(uint32_t code, size_t extra) {
    const size_t length = length_[code];
    out_.resize(length + extra);
    for (size_t at = length; at-- > 0; code = prefix_[code]) out_[at] = suffix_[code];
  }

  bool produce() override {
    if (finished_) return false;
    for (;;) {
      const int32_t code = nextCode();
      if (code < 0 || uint32_t(code) == kEnd) {
        finished_ = true;
        return false;
      }
      if (uint32_t(code) == kClear) {
        next_ = 258;
        previous_ = -1;
        continue;
      }
      if (previous_ < 0) {
        if (code > 255) throw damaged("LZW");
        emit(uint32_t(code), 0);
      } else if (uint32_t(code) < next_) {
        emit(uint32_t(code), 0);
        add(out_[0]);
      } else if (uint32_t(code) == next_ && next_ < kTable) {
        /* The entry the encoder has just made: the previous string and
         * its own first byte. */
        emit(uint32_t(previous_), 1);
        out_.back() = first_[previous_];
        add(first_[previous_]);
      } else {
        throw damaged("LZW");
      }
      previous_ = code;
      return true;
    }
  }

  void add(uint8_t byte) {
    if (next_ >= kTable) return;
    prefix_[next_] = uint16_t(previous_);
    suffix_[next_] = byte;
    first_[next_] = first_[previous_];
    length_[next_] = uint16_t(length_[previous_] + 1);
    ++next_;
  }

  const uint32_t early_;
  uint32_t next_ = 258, bits_ = 0;
  uint32_t buffer_ = 0;
  int32_t previous_ = -1;
  bool finished_ = false;
  uint16_t prefix_[kTable], length_[kTable];
  uint8_t suffix_[kTable], first_[kTable];
};

/* Flate inflates straight into what its reader asks to be filled. */
class FlateStage : public Stage {
 public:
  explicit FlateStage(std::unique_ptr<ByteSource> input) : Stage(std::move(input)) {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit(&z_) != Z_OK) throw std::runtime_error("can't start inflating the image data");
  }
  ~FlateStage() override { inflateEnd(&z_); }

  /* Data that ends before the stream does ends the data there. */
  size_t read(uint8_t *out, size_t count) override {
    size_t done = 0;
    while (done < count && !finished_) {
      const size_t have = available();
      if (have == 0) break;
      z_.next_in = const_cast<Bytef *>(input());
      z_.avail_in = uInt(std::min<size_t>(have, UINT32_MAX));
      z_.next_out = out + done;
      z_.avail_out = uInt(std::min<size_t>(count - done, UINT32_MAX));
      const uInt room = z_.avail_out;
      const int r = inflate(&z_, Z_NO_FLUSH);
      consume(have - z_.avail_in);
      done += room - z_.avail_out;
      if (r == Z_STREAM_END)
        finished_ = true;
      else if (r != Z_OK && r != Z_BUF_ERROR)
        throw std::runtime_error("image data can't be decoded");
    }
    return done;
  }

 private:
  bool produce() override { return false; }

  z_stream z_;
  bool finished_ = false;
};

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

/* The PNG predictors: each row starts with the byte naming its own. */
class PngStage : public Stage {
 public:
  PngStage(std::unique_ptr<ByteSource> input, size_t row, size_t pixel)
      : Stage(std::move(input)), prior_(row, 0), current_(row + 1), pixel_(pixel) {}

 private:
  bool produce() override {
    if (pull(current_.data(), current_.size()) < current_.size()) return false;
    uint8_t *row = current_.data() + 1;
    const size_t length = prior_.size(), bpp = pixel_;
    const uint8_t *up = prior_.data();
    switch (current_[0]) {
      case 0:
        break;
      case 1:
        for (size_t i = bpp; i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + up[i]);
        break;
      case 3:
        for (size_t i = 0; i < length; ++i)
          row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + up[i]) / 2);
        break;
      case 4:
        for (size_t i = 0; i < length; ++i)
          row[i] = uint8_t(row[i] + paeth(i >= bpp ? row[i - bpp] : 0, up[i], i >= bpp ? up[i - bpp] : 0));
        break;
      default:
        throw std::runtime_error("image data can't be decoded: PNG predictor " + std::to_string(current_[0]));
    }
    std::memcpy(prior_.data(), row, length);
    out_.assign(prior_.begin(), prior_.end());
    return true;
  }

  std::vector<uint8_t> prior_, current_;
  size_t pixel_;
};

/* The TIFF predictor of 8- or 16-bit samples: each sample is stored as its
 * difference from the one a pixel to its left. */
class TiffStage : public Stage {
 public:
  TiffStage(std::unique_ptr<ByteSource> input, size_t row, uint32_t colors, uint32_t bits)
      : Stage(std::move(input)), row_(row), colors_(colors), bits_(bits) {}

 private:
  bool produce() override {
    out_.resize(row_);
    if (pull(out_.data(), row_) < row_) return false;
    uint8_t *row = out_.data();
    if (bits_ == 8) {
      for (size_t i = colors_; i < row_; ++i) row[i] = uint8_t(row[i] + row[i - colors_]);
    } else {
      for (size_t i = 2 * colors_; i + 1 < row_; i += 2) {
        const uint32_t left = uint32_t(row[i - 2 * colors_]) << 8 | row[i + 1 - 2 * colors_];
        const uint32_t v = ((uint32_t(row[i]) << 8 | row[i + 1]) + left) & 0xFFFF;
        row[i] = uint8_t(v >> 8);
        row[i + 1] = uint8_t(v);
      }
    }
    return true;
  }

  size_t row_;
  uint32_t colors_, bits_;
};

}  // namespace

uint64_t predictorRow(QPDFObjectHandle parms, uint64_t limit) {
  const int32_t predictor = intParameter(parms, "/Predictor", 1);
  if (predictor == 1) return 0;
  const int64_t colors = intParameter(parms, "/Colors", 1),
                bits = intParameter(parms, "/BitsPerComponent", 8),
                columns = intParameter(parms, "/Columns", 1);
  if (colors < 1 || colors > 64 || bits < 1 || bits > 16 || columns < 1)
    throw std::runtime_error("image data can't be decoded: predictor of " + std::to_string(columns) +
                             " columns, " + std::to_string(colors) + " colours of " + std::to_string(bits) +
                             " bits");
  const uint64_t row = uint64_t(columns * colors * bits + 7) / 8;
  if (row > limit || columns > (int64_t(1) << 28))
    throw std::runtime_error("image data can't be decoded: predictor row of " + std::to_string(row) +
                             " bytes is larger than the " + std::to_string(limit) +
                             " bytes an image may hold in memory");
  return row;
}

namespace {

/* The predictor stage a filter's parameters ask for after it; the input
 * itself when they ask for none; NULL for one not decoded this way (a
 * predictor this stage does not know). Parameters refused are refused for
 * good: they throw, and no other decoder is tried. */
std::unique_ptr<ByteSource> predicted(std::unique_ptr<ByteSource> input, QPDFObjectHandle parms,
                                      uint64_t limit) {
  const int32_t predictor = intParameter(parms, "/Predictor", 1);
  if (predictor == 1) return input;
  if (predictor != 2 && (predictor < 10 || predictor > 15)) return nullptr;
  const int64_t colors = intParameter(parms, "/Colors", 1),
                bits = intParameter(parms, "/BitsPerComponent", 8);
  const uint64_t row = predictorRow(parms, limit);
  if (predictor == 2) {
    if (bits != 8 && bits != 16) return nullptr;
    return std::make_unique<TiffStage>(std::move(input), size_t(row), uint32_t(colors), uint32_t(bits));
  }
  return std::make_unique<PngStage>(std::move(input), size_t(row),
                                    size_t(std::max<int64_t>(1, colors * bits / 8)));
}

}  // namespace

std::unique_ptr<ByteSource> generalDecoder(std::unique_ptr<ByteSource> input, const FilterChain &chain,
                                           uint64_t limit) {
  for (const auto &filter : chain) {
    const std::string &name = filter.first;
    if (name == "/ASCIIHexDecode") {
      input = std::make_unique<AsciiHexStage>(std::move(input));
    } else if (name == "/ASCII85Decode") {
      input = std::make_unique<Ascii85Stage>(std::move(input));
    } else if (name == "/RunLengthDecode") {
      input = std::make_unique<RunLengthStage>(std::move(input));
    } else if (name == "/LZWDecode") {
      input = predicted(
          std::make_unique<LzwStage>(std::move(input), intParameter(filter.second, "/EarlyChange", 1)),
          filter.second, limit);
    } else if (name == "/FlateDecode") {
      input = predicted(std::make_unique<FlateStage>(std::move(input)), filter.second, limit);
    } else {
      return nullptr;
    }
    if (!input) return nullptr;
  }
  return input;
}

}  // namespace vortra

/* The first page of a JBIG2 stream through the jbig2dec library, under a
 * memory limit and with every fatal report of the library failing the
 * decode. */
#include "jbig2_page.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <jbig2.h>
}

namespace jbig2page {

namespace {

/* An allocator that counts what it holds and refuses to go past the limit.
 * Each block carries its size in front of it. */
struct LimitedAllocator {
  Jbig2Allocator base; /* first, so the library's pointer is ours */
  uint64_t limit;
  uint64_t blockLimit;
  uint64_t held;
};

constexpr size_t kHeader = 16; /* keeps the blocks' alignment */

void *limitedRealloc(Jbig2Allocator *allocator, void *p, size_t size) {
  auto *a = reinterpret_cast<LimitedAllocator *>(allocator);
  uint64_t old = 0;
  uint8_t *start = nullptr;
  if (p) {
    start = static_cast<uint8_t *>(p) - kHeader;
    memcpy(&old, start, sizeof old);
  }
  if (size > a->blockLimit || a->held - old + size > a->limit) return nullptr;
  auto *block = static_cast<uint8_t *>(realloc(start, size + kHeader));
  if (!block) return nullptr;
  uint64_t now = size;
  memcpy(block, &now, sizeof now);
  a->held = a->held - old + size;
  return block + kHeader;
}

void *limitedAlloc(Jbig2Allocator *allocator, size_t size) {
  return limitedRealloc(allocator, nullptr, size);
}

void limitedFree(Jbig2Allocator *allocator, void *p) {
  if (!p) return;
  auto *a = reinterpret_cast<LimitedAllocator *>(allocator);
  uint8_t *start = static_cast<uint8_t *>(p) - kHeader;
  uint64_t size = 0;
  memcpy(&size, start, sizeof size);
  a->held -= size;
  free(start);
}

struct Reports {
  std::string firstFatal;
};

void onReport(void *data, const char *message, Jbig2Severity severity, uint32_t) {
  auto *reports = static_cast<Reports *>(data);
  if (severity == JBIG2_SEVERITY_FATAL && reports->firstFatal.empty())
    reports->firstFatal = message ? message : "fatal error";
}

/* The segment headers of a JBIG2 file or embedded stream (T.88 7.2, D.4),
 * read without decoding anything. */
class SegmentHeaders {
 public:
  SegmentHeaders(const std::string &bytes, bool embedded) : bytes_(bytes), embedded_(embedded) {}

  /* True when every segment header of the file can be read and none is an
   * end of page. The library sets a page up, bitmap and all, from its
   * information segment and only the end-of-page segment completes it, so
   * a file cut short or without one would fail after that work; it is
   * refused before. Anything unsure (a damaged header, a region of unknown
   * length) is left to the library. */
  bool lackPageEnd() {
    if (!start()) return false;
    while (at_ < bytes_.size()) {
      Segment s;
      if (!header(s)) return false;
      if (s.type == kEndOfPage) return false;
      if (s.type == kEndOfFile) return true;
      if (sequential_) {
        if (s.length == kUnknownLength || bytes_.size() - at_ < s.length) return false;
        at_ += s.length;
      }
    }
    return true;
  }

  /* Empty when every region of the first page fits the memory limit; else
   * why not. The library decodes a region whole, whatever part of it the
   * page shows, so a region's header alone can ask for any bitmap: one
   * beyond the limit is refused before the library allocates it. A region
   * may reach past its page (the part outside is not shown; Debian's
   * jbig2dec reads such files without a word), so the limit alone bounds
   * it. Regions come after their page's information segment. Headers that
   * cannot be read are left to the library, which fails on them. */
  std::string regionsBeyondLimit(uint64_t memoryLimit) {
    if (!start()) return std::string();
    std::vector<Segment> segments;
    while (at_ < bytes_.size()) {
      Segment s;
      if (!header(s)) break;
      if (sequential_) {
        s.data = at_;
        if (s.length == kUnknownLength || bytes_.size() - at_ < s.length) {
          segments.push_back(s);
          break;
        }
        at_ += s.length;
      }
      segments.push_back(s);
      if (s.type == kEndOfFile) break;
    }
    if (!sequential_) {
      /* Random access: the data follow the headers in the same order. */
      uint64_t data = at_;
      for (Segment &s : segments) {
        s.data = data;
        if (s.length == kUnknownLength) break;
        data += s.length;
      }
    }
    uint32_t page = 0;
    for (const Segment &s : segments) {
      if (s.data + kRegionInfoBytes > bytes_.size()) break;
      if (s.type == kPageInformation) {
        if (page != 0) break; /* the first page alone is decoded */
        page = s.page;
        continue;
      }
      if (!isRegion(s.type) || page == 0 || (s.page != page && s.page != 0)) continue;
      const uint64_t width = big32(s.data), height = big32(s.data + 4);
      const uint64_t bytes = (width + 7) / 8 * height;
      if (height != kUnknownLength && bytes > memoryLimit)
        return "region of " + std::to_string(width) + " x " + std::to_string(height) + " needs " +
               std::to_string(bytes) + " bytes, more than the limit of " + std::to_string(memoryLimit);
    }
    return std::string();
  }

 private:
  static constexpr uint32_t kPageInformation = 48, kEndOfPage = 49, kEndOfFile = 51;
  static constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
  /* Width, height, x, y, combination flags. */
  static constexpr uint64_t kRegionInfoBytes = 17;

  struct Segment {
    uint32_t type = 0, page = 0, length = 0;
    uint64_t data = 0;
  };

  /* Text, halftone, generic and refinement regions, intermediate or not. */
  static bool isRegion(uint32_t type) {
    switch (type) {
      case 4:
      case 6:
      case 7:
      case 20:
      case 22:
      case 23:
      case 36:
      case 38:
      case 39:
      case 40:
      case 42:
      case 43:
        return true;
      default:
        return false;
    }
  }

  /* Steps over the file header; an embedded stream has none and is
   * sequential. False when a file does not begin as one. */
  bool start() {
    at_ = 0;
    sequential_ = true;
    if (embedded_) return true;
    static const char kId[] = "\x97JB2\r\n\x1a\n";
    if (bytes_.size() < 9 || bytes_.compare(0, 8, kId, 8) != 0) return false;
    const uint8_t flags = byte(8);
    at_ = flags & 2 ? 9 : 13;
    sequential_ = flags & 1;
    return true;
  }

  uint8_t byte(size_t at) const { return uint8_t(bytes_[at]); }
  bool has(size_t count) const { return bytes_.size() - at_ >= count; }
  uint32_t big32(size_t at) const {
    return uint32_t(byte(at)) << 24 | uint32_t(byte(at + 1)) << 16 | uint32_t(byte(at + 2)) << 8 |
           byte(at + 3);
  }

  /* Reads one segment header: number, flags, referred-to segments, page
   * association, data length. */
  bool header(Segment &s) {
    if (!has(6)) return false;
    const uint32_t number = big32(at_);
    const uint8_t flags = byte(at_ + 4);
    s.type = flags & 0x3F;
    at_ += 5;
    uint64_t referred = byte(at_) >> 5;
    if (referred == 7) {
      if (!has(4)) return false;
      referred = big32(at_) & 0x1FFFFFFF;
      at_ += 4 + (referred + 8) / 8;
    } else {
      at_ += 1;
    }
    const uint64_t numberBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    const uint64_t pageBytes = flags & 0x40 ? 4 : 1;
    const uint64_t rest = referred * numberBytes + pageBytes + 4;
    if (at_ > bytes_.size() || !has(rest)) return false;
    at_ += size_t(referred * numberBytes);
    s.page = pageBytes == 4 ? big32(at_) : byte(at_);
    at_ += size_t(pageBytes + 4);
    s.length = big32(at_ - 4);
    return true;
  }

  const std::string &bytes_;
  const bool embedded_;
  size_t at_ = 0;
  bool sequential_ = true;
};

/* Owns the library's contexts and the page it handed out. */
class Decoder {
 public:
  explicit Decoder(uint64_t memoryLimit) {
    allocator_.base.alloc = limitedAlloc;
    allocator_.base.free = limitedFree;
    allocator_.base.realloc = limitedRealloc;
    allocator_.limit = memoryLimit;
    allocator_.blockLimit = memoryLimit < kMostBlockBytes ? memoryLimit : kMostBlockBytes;
    allocator_.held = 0;
  }
  ~Decoder() {
    if (image_) jbig2_release_page(page_, image_);
    if (page_) jbig2_ctx_free(page_);
    if (globals_) jbig2_global_ctx_free(globals_);
  }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  bool run(const Input &input, const PageSink &sink, std::string &error) {
    const bool embedded = input.embedded || !input.globals.empty();
    const Jbig2Options options = embedded ? JBIG2_OPTIONS_EMBEDDED : Jbig2Options(0);
    if (!input.globals.empty()) {
      Jbig2Ctx *ctx = jbig2_ctx_new(&allocator_.base, JBIG2_OPTIONS_EMBEDDED, nullptr, onReport, &reports_);
      if (!ctx) return fail(error, "cannot start the decoder");
      if (jbig2_data_in(ctx, bytes(input.globals), input.globals.size()) < 0) {
        jbig2_ctx_free(ctx);
        return fail(error, "bad global segments");
      }
      globals_ = jbig2_make_global_ctx(ctx); /* takes the context over */
      if (!globals_) return fail(error, "bad global segments");
    }
    SegmentHeaders headers(input.data, embedded);
    if (!embedded && headers.lackPageEnd()) return fail(error, "no whole page");
    const std::string beyond = headers.regionsBeyondLimit(allocator_.limit);
    if (!beyond.empty()) return fail(error, beyond);
    page_ = jbig2_ctx_new(&allocator_.base, options, globals_, onReport, &reports_);
    if (!page_) return fail(error, "cannot start the decoder");
    if (jbig2_data_in(page_, bytes(input.data), input.data.size()) < 0) return fail(error, "bad data");
    image_ = jbig2_page_out(page_);
    if (!image_ && embedded) {
      /* Embedded streams may end without an end-of-page segment. A file
       * must hold its page's end: one cut short has none. */
      if (jbig2_complete_page(page_) < 0) return fail(error, "incomplete page");
      image_ = jbig2_page_out(page_);
    }
    if (!image_) return fail(error, "no whole page");
    if (!reports_.firstFatal.empty()) return fail(error, reports_.firstFatal);
    if (image_->width == 0 || image_->height == 0) return fail(error, "empty page");
    return handOut(sink, error);
  }

 private:
  static const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
  }
  bool fail(std::string &error, const std::string &why) {
    error = reports_.firstFatal.empty() ? why : reports_.firstFatal;
    return false;
  }
  bool handOut(const PageSink &sink, std::string &error) {
    const uint64_t rowBytes = (uint64_t(image_->width) + 7) / 8;
    if (rowBytes > image_->stride) return fail(error, "bad page layout");
    if (!sink.size(image_->width, image_->height)) return fail(error, "output");
    if (!sink.row) return true;
    std::vector<uint8_t> row(size_t(rowBytes), 0);
    const unsigned padding = unsigned(rowBytes * 8 - image_->width);
    const uint8_t lastMask = uint8_t(0xFF << padding);
    for (uint32_t y = 0; y < image_->height; ++y) {
      memcpy(row.data(), image_->data + size_t(image_->stride) * y, size_t(rowBytes));
      row[rowBytes - 1] &= lastMask;
      if (!sink.row(row.data(), row.size())) return fail(error, "output");
    }
    return true;
  }

  LimitedAllocator allocator_{};
  Reports reports_;
  Jbig2GlobalCtx *globals_ = nullptr;
  Jbig2Ctx *page_ = nullptr;
  Jbig2Image *image_ = nullptr;
};

}  // namespace

bool decodeFirstPage(const Input &input, uint64_t memoryLimit, const PageSink &sink, std::string &error) {
  Decoder decoder(memoryLimit);
  return decoder.run(input, sink, error);
}

}  // namespace jbig2page

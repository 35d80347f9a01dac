/* Sample encoders of the image writer, each a stage that hands on what it
 * makes as it makes it, in pieces of bounded size. */
#include "vortra_encode.h"

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

namespace vortra {

namespace {

/* The most a stage keeps before it hands its bytes on. */
constexpr size_t kOutPiece = size_t(1) << 16;

/* Bytes collected for the next stage, handed on a piece at a time. */
class Collected {
 public:
  explicit Collected(ByteSink next) : next_(std::move(next)) { bytes_.reserve(kOutPiece); }
  void add(char c) {
    bytes_ += c;
    if (bytes_.size() >= kOutPiece) flush();
  }
  // An empty buffer is not passed on, so the next stage sees no zero-length pieces from here. add
  // calls this at kOutPiece bytes; the owner must call it once more at the end for the rest.
  void flush() {
    if (!bytes_.empty()) next_(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  ByteSink next_;
  std::string bytes_;
};

/* Whole rows out of bytes that come in pieces of any size: a row that lies
 * whole in a piece is taken where it is, the others are put together. */
class RowGather {
 public:
  explicit RowGather(size_t rowBytes) : row_(rowBytes) {}
  size_t rowBytes() const { return row_.size(); }
  bool partial() const { return filled_ != 0; }
  // With rows of 4 bytes, a piece of 6 gives one row straight from the piece and keeps 2 bytes; a
  // following piece of 2 completes the second row in row_. The pointer given to take is valid for
  // that call alone, as it may point into the caller's piece.
  template <typename Take>
  void put(const char *bytes, size_t length, Take &&take) {
    while (length > 0) {
      if (filled_ == 0 && length >= row_.size()) {
        take(bytes);
        bytes += row_.size();
        length -= row_.size();
        continue;
      }
      const size_t n = std::min(length, row_.size() - filled_);
      memcpy(&row_[filled_], bytes, n);
      filled_ += n;
      bytes += n;
      length -= n;
      if (filled_ == row_.size()) {
        // Reset before take runs, so the gatherer is already between rows if take throws.
        filled_ = 0;
        take(row_.data());
      }
    }
  }

 private:
  std::vector<char> row_;
  size_t filled_ = 0;
};

// zlib compression as a stage. Output leaves through one reused buffer of kOutPiece bytes, so
// memory stays bounded whatever the input size.
class FlateStage final : public ByteStage {
 public:
  explicit FlateStage(ByteSink next) : next_(std::move(next)), out_(kOutPiece) {
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
  }
  ~FlateStage() override { deflateEnd(&z_); }
  // Not copyable, because zlib's internal state points back at the z_stream it was set up with.
  FlateStage(const FlateStage &) = delete;
  FlateStage &operator=(const FlateStage &) = delete;

  void put(const char *bytes, size_t length) override { run(bytes, length, Z_NO_FLUSH); }
  void finish() override { run(nullptr, 0, Z_FINISH); }

 private:
  // The outer loop runs at least once, even for no input, and finish depends on that: it passes
  // null and zero to get the stream's end written.
  void run(const char *bytes, size_t length, int flush) {
    z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
    do {
      /* avail_in is 32 bits: very large pieces go in slices */
      const uInt slice = static_cast<uInt>(std::min<size_t>(length, size_t(1) << 30));
      z_.avail_in = slice;
      length -= slice;
      // The caller's flush mode applies to the last slice alone. A piece of 2.5 GiB goes as 1, 1
      // and 0.5 GiB, and finishing any earlier would end the stream before the rest.
      const int mode = length == 0 ? flush : Z_NO_FLUSH;
      int status = Z_OK;
      do {
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        status = deflate(&z_, mode);
        // Z_BUF_ERROR is let through on purpose: deflate reports it when there was nothing to do,
        // as after an empty piece or when the last round filled the buffer exactly.
        if (status == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        const size_t made = out_.size() - z_.avail_out;
        // A full buffer means deflate may hold more, so the inner loop repeats until some room is
        // left over. By then the slice is consumed too.
        if (made > 0) next_(reinterpret_cast<const char *>(out_.data()), made);
      } while (z_.avail_out == 0);
      if (mode == Z_FINISH && status != Z_STREAM_END)
        throw std::runtime_error("deflate did not end its stream");
    } while (length > 0);
  }

  ByteSink next_;
  std::vector<unsigned char> out_;
  z_stream z_{};
};

// manager must stay the first member: libjpeg knows just its address, and jpegFail casts that back
// to the whole struct to reach jump.
struct JpegFailure {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg requires that its error_exit does not return. The jump lands in protectedStep, which
// must still be active at that moment.
void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegFailure *>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

// The three entries are the factors of the three colour components, each from 1 to 4. If one is
// out of range or an array is missing, the JPEG stage keeps libjpeg's default sampling rather than
// failing.
bool validSampling(const PdfJpegTables *t) {
  if (t == nullptr || t->hSampling == nullptr || t->vSampling == nullptr) return false;
  for (int i = 0; i < 3; ++i)
    if (t->hSampling[i] < 1 || t->hSampling[i] > 4 || t->vSampling[i] < 1 || t->vSampling[i] > 4)
      return false;
  return true;
}

/* libjpeg's compressor fed a row at a time, writing through a destination
 * that hands its buffer on whenever it fills. Every libjpeg call runs under
 * its own setjmp (protect), in steps that own nothing a longjmp would skip;
 * what the next stage throws is kept and thrown again once out of libjpeg. */
class JpegStage final : public ByteStage {
 public:
  JpegStage(ByteSink next, uint32_t columns, uint32_t rows, uint32_t channels, const PdfJpegTables *tables)
      : next_(std::move(next)),
        gather_(size_t(columns) * channels),
        buffer_(kOutPiece),
        columns_(columns),
        rows_(rows),
        channels_(channels),
        tables_(tables) {
    if (channels != 1 && channels != 3) throw std::runtime_error("JPEG takes 1 or 3 channels");
    info_.err = jpeg_std_error(&failure_.manager);
    failure_.manager.error_exit = jpegFail;
    failure_.manager.output_message = jpegQuiet;
    info_.client_data = this;
    dest_.init_destination = startBuffer;
    dest_.empty_output_buffer = fullBuffer;
    dest_.term_destination = lastBuffer;
    try {
      protect(start, nullptr);
    } catch (...) {
      // The destructor doesn't run when the constructor throws, so the compressor is released
      // here.
      jpeg_destroy_compress(&info_);
      throw;
    }
  }
  ~JpegStage() override { jpeg_destroy_compress(&info_); }
  JpegStage(const JpegStage &) = delete;
  JpegStage &operator=(const JpegStage &) = delete;

  void put(const char *bytes, size_t length) override {
    gather_.put(bytes, length, [this](const char *row) {
      // next_scanline is libjpeg's own count of rows taken, so no second counter is needed. The
      // test sits outside protect and can throw normally.
      if (info_.next_scanline >= rows_) throw std::runtime_error("more rows than the JPEG image holds");
      protect(writeRow, reinterpret_cast<JSAMPROW>(const_cast<char *>(row)));
    });
  }
  void finish() override {
    // Catches both missing rows and a last row that arrived in part, before libjpeg is asked to
    // finish.
    if (info_.next_scanline != rows_ || gather_.partial())
      throw std::runtime_error("the JPEG image ended early");
    protect(end, nullptr);
  }

 private:
  static JpegStage &of(j_compress_ptr info) { return *static_cast<JpegStage *>(info->client_data); }

  // The order counts: jpeg_set_defaults needs the input colour space and overwrites tables and
  // sampling, so the caller's values go in after it and before compression starts.
  static void start(JpegStage &s, JSAMPROW) {
    jpeg_compress_struct &info = s.info_;
    jpeg_create_compress(&info);
    info.client_data = &s;
    info.dest = &s.dest_;
    info.image_width = s.columns_;
    info.image_height = s.rows_;
    info.input_components = static_cast<int>(s.channels_);
    info.in_color_space = s.channels_ == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    const PdfJpegTables *tables = s.tables_;
    if (tables && tables->luminance) {
      unsigned int lum[64];
      for (int i = 0; i < 64; ++i) lum[i] = tables->luminance[i];
      // A scale of 100 takes the values as given, and TRUE limits them to the 1 to 255 of baseline
      // JPEG. By libjpeg's defaults slot 0 serves luminance and slot 1 the two chrominance
      // components.
      jpeg_add_quant_table(&info, 0, lum, 100, TRUE);
    }
    if (tables && tables->chrominance) {
      unsigned int chr[64];
      for (int i = 0; i < 64; ++i) chr[i] = tables->chrominance[i];
      jpeg_add_quant_table(&info, 1, chr, 100, TRUE);
    }
    if (s.channels_ == 3 && validSampling(tables))
      for (int i = 0; i < 3; ++i) {
        info.comp_info[i].h_samp_factor = tables->hSampling[i];
        info.comp_info[i].v_samp_factor = tables->vSampling[i];
      }
    jpeg_start_compress(&info, TRUE);
  }
  static void writeRow(JpegStage &s, JSAMPROW row) { jpeg_write_scanlines(&s.info_, &row, 1); }
  static void end(JpegStage &s, JSAMPROW) { jpeg_finish_compress(&s.info_); }

  // Turns a failed step into an exception once libjpeg's frames are gone. An error from the next
  // stage goes first, as it is the cause of the failure and says more than the general message.
  void protect(void (*step)(JpegStage &, JSAMPROW), JSAMPROW row) {
    if (!protectedStep(step, row)) {
      if (sinkError_) std::rethrow_exception(sinkError_);
      throw std::runtime_error("JPEG encoding failed");
    }
  }
  // Kept apart from protect so that the frame holding the setjmp has no objects with destructors.
  // step runs inside this call, which keeps the jump target valid.
  bool protectedStep(void (*step)(JpegStage &, JSAMPROW), JSAMPROW row) {
    if (setjmp(failure_.jump)) return false;
    step(*this, row);
    return true;
  }

  /* The destination: hands the first length bytes of the buffer on; false
   * (the failure kept) when the next stage throws. */
  bool handOn(size_t length) {
    try {
      if (length > 0) next_(reinterpret_cast<const char *>(buffer_.data()), length);
      return true;
    } catch (...) {
      // An exception must not travel through libjpeg's C frames, so it is stored. The callers
      // raise the libjpeg error after this handler has ended, so that longjmp does not leave a
      // catch block halfway.
      sinkError_ = std::current_exception();
      return false;
    }
  }
  void resetBuffer() {
    dest_.next_output_byte = buffer_.data();
    dest_.free_in_buffer = buffer_.size();
  }
  static void startBuffer(j_compress_ptr info) { of(info).resetBuffer(); }
  static boolean fullBuffer(j_compress_ptr info) {
    JpegStage &s = of(info);
    // libjpeg calls this when the buffer is full, and the whole buffer has to go, whatever
    // free_in_buffer says.
    if (!s.handOn(s.buffer_.size())) (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    s.resetBuffer();
    // TRUE tells libjpeg to go on; FALSE would suspend the compressor.
    return TRUE;
  }
  static void lastBuffer(j_compress_ptr info) {
    JpegStage &s = of(info);
    // At the end just the used part goes: with 60000 bytes free of 65536, the first 5536 are
    // handed on.
    if (!s.handOn(s.buffer_.size() - s.dest_.free_in_buffer))
      (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }

  ByteSink next_;
  RowGather gather_;
  std::vector<JOCTET> buffer_;
  uint32_t columns_, rows_, channels_;
  // Read by start alone, during construction, so the caller's tables need not outlive the
  // constructor.
  const PdfJpegTables *tables_;
  jpeg_compress_struct info_{};
  JpegFailure failure_{};
  jpeg_destination_mgr dest_{};
  std::exception_ptr sinkError_;
};

/* libtiff's fax coder writing a TIFF of one strip to a file of its own
 * procedures that keeps nothing: the strip's bytes are handed on as libtiff
 * writes them (a buffer of kOutPiece at a time), the header before them and
 * the directory after them are dropped. Whether the strip came as one run
 * of bytes is checked against the strip's offset and size at its end. */
class G4Stage final : public ByteStage {
 public:
  // Rows are packed at 8 pixels to the byte and rounded up: 1728 columns take 216 bytes, 1729 take
  // 217. copy_ takes its size from gather_, which must therefore stay declared before it.
  G4Stage(ByteSink next, uint32_t columns, uint32_t rows)
      : next_(std::move(next)), rows_(rows), gather_((size_t(columns) + 7) / 8), copy_(gather_.rowBytes()) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, noteError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, this);
    tif_ = TIFFClientOpenExt("g4", "w", this, fileRead, fileWrite, fileSeek, fileClose, fileSize, fileMap,
                             fileUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tif_ == nullptr) fail("can't start the fax coder");
    try {
      describe(columns, rows);
    } catch (...) {
      // As in JpegStage, a throwing constructor gets no destructor call, so the open TIFF is
      // closed here.
      close();
      throw;
    }
  }
  ~G4Stage() override { close(); }
  G4Stage(const G4Stage &) = delete;
  G4Stage &operator=(const G4Stage &) = delete;

  void put(const char *bytes, size_t length) override {
    gather_.put(bytes, length, [this](const char *row) {
      if (written_ == rows_) throw std::runtime_error("more rows than the fax image holds");
      /* the coder may use the row it is given as scratch */
      memcpy(copy_.data(), row, copy_.size());
      if (TIFFWriteScanline(tif_, copy_.data(), written_, 0) != 1) fail("fax coding failed");
      ++written_;
    });
  }
  void finish() override {
    if (written_ != rows_ || gather_.partial()) throw std::runtime_error("the fax image ended early");
    // Pushes out what the coder still holds. Until this is done the strip's size is not final and
    // can't be compared below.
    if (TIFFFlushData(tif_) != 1) fail("fax coding failed");
    uint64_t *offsets = nullptr, *counts = nullptr;
    // libtiff's own record of the strip must agree with what was passed on, both in where it began
    // and in its length; otherwise the bytes given to the next stage are not the complete strip.
    if (!TIFFGetField(tif_, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif_, TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets == nullptr || counts == nullptr ||
        offsets[0] != stripStart_ || counts[0] != handed_)
      fail("fax strip not written in one piece");
    close();
  }

 private:
  // One strip holds the whole image, since ROWSPERSTRIP equals the row count. MINISWHITE makes 0
  // bits white, and the leftmost pixel is the high bit of a byte. The chain stops at the first
  // setting libtiff refuses.
  void describe(uint32_t columns, uint32_t rows) {
    const bool ok =
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, columns) && TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, rows) &&
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1) &&
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
        TIFFSetField(tif_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rows) &&
        TIFFWriteBufferSetup(tif_, nullptr, static_cast<tmsize_t>(kOutPiece)) != 0;
    if (!ok) fail("can't start the fax coder");
  }
  // Prefers the next stage's exception over libtiff's message, because a failed write callback
  // makes libtiff report an error of its own as well.
  [[noreturn]] void fail(const char *what) {
    if (sinkError_) std::rethrow_exception(sinkError_);
    throw std::runtime_error(error_.empty() ? std::string(what) : std::string(what) + ": " + error_);
  }
  // Collecting ends before TIFFClose, because closing writes the directory and that must not reach
  // the next stage. With tif_ cleared, a second call does nothing, so the destructor may follow
  // finish.
  void close() {
    collecting_ = false;
    if (tif_ != nullptr) TIFFClose(tif_);
    tif_ = nullptr;
  }

  static G4Stage &of(thandle_t h) { return *static_cast<G4Stage *>(h); }
  // Keeps the latest message for fail, cut to 255 characters. Returning 1 tells libtiff that the
  // error is dealt with, so its global handler stays out of it.
  static int noteError(TIFF *, void *user, const char *, const char *format, va_list args) {
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    static_cast<G4Stage *>(user)->error_ = text;
    return 1;
  }
  static int ignoreWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }
  static tmsize_t fileRead(thandle_t, void *, tmsize_t) { return 0; }
  // Acts as a file that stores nothing: strip bytes go to the next stage, and other writes just
  // move the position, so that libtiff's offsets stay consistent.
  static tmsize_t fileWrite(thandle_t h, void *bytes, tmsize_t n) {
    G4Stage &s = of(h);
    /* the strip follows the 8 bytes of the header */
    if (s.collecting_ && s.position_ >= 8 && n > 0) {
      if (s.handed_ == 0) s.stripStart_ = s.position_;
      // Bytes already handed on can't be taken back, so the strip must arrive in sequence. If it
      // starts at 8 and 65536 bytes have gone out, the next write has to be at 65544; any other
      // position is reported as a write error.
      if (s.position_ != s.stripStart_ + s.handed_) return -1;
      try {
        s.next_(static_cast<const char *>(bytes), static_cast<size_t>(n));
      } catch (...) {
        // Stored because the exception must not cross libtiff's C frames; fail throws it again
        // once the -1 has come back through libtiff.
        s.sinkError_ = std::current_exception();
        return -1;
      }
      s.handed_ += static_cast<uint64_t>(n);
    }
    s.position_ += static_cast<uint64_t>(n);
    s.end_ = std::max(s.end_, s.position_);
    return n;
  }
  static toff_t fileSeek(thandle_t h, toff_t offset, int whence) {
    G4Stage &s = of(h);
    // end_ is the furthest position written so far and stands in for the file size, which libtiff
    // uses to append at the end.
    s.position_ = offset + (whence == SEEK_CUR ? s.position_ : whence == SEEK_END ? s.end_ : 0);
    return s.position_;
  }
  static int fileClose(thandle_t) { return 0; }
  static toff_t fileSize(thandle_t h) { return of(h).end_; }
  // 0 says that mapping is not available.
  static int fileMap(thandle_t, void **, toff_t *) { return 0; }
  static void fileUnmap(thandle_t, void *, toff_t) {}

  ByteSink next_;
  uint32_t rows_, written_ = 0;
  RowGather gather_;
  std::vector<char> copy_;
  TIFF *tif_ = nullptr;
  bool collecting_ = true; /* the strip is still being written */
  uint64_t position_ = 0, end_ = 0, stripStart_ = 0, handed_ = 0;
  std::string error_;
  std::exception_ptr sinkError_;
};

// Reduces two-byte samples to one by keeping the first byte of each pair, so the high byte has to
// come first in the input.
class HighByteStage final : public ByteStage {
 public:
  explicit HighByteStage(ByteSink next) : out_(std::move(next)) {}
  void put(const char *bytes, size_t length) override {
    // lowNext_ carries the pairing across pieces. Two pieces of 3 bytes: the first gives bytes 0
    // and 2 and leaves a low byte due, so the second starts at its index 1, which is byte 4
    // overall.
    for (size_t i = lowNext_ ? 1 : 0; i < length; i += 2) out_.add(bytes[i]);
    lowNext_ = ((lowNext_ ? 1 : 0) + length) % 2 == 1;
  }
  void finish() override { out_.flush(); }

 private:
  Collected out_;
  bool lowNext_ = false; /* the next byte is a sample's low byte */
};

// Writes ASCII85 text, five characters for four bytes, with a line break after every 75
// characters. Up to three bytes wait in group_ until the next piece or finish.
class Ascii85Stage final : public ByteStage {
 public:
  explicit Ascii85Stage(ByteSink next) : out_(std::move(next)) {}
  void put(const char *bytes, size_t length) override {
    for (size_t i = 0; i < length; ++i) {
      group_[held_++] = static_cast<uint8_t>(bytes[i]);
      if (held_ == 4) {
        word(4);
        held_ = 0;
      }
    }
  }
  void finish() override {
    if (held_ > 0) {
      // group_ still holds bytes of the previous group, so the unused places are zeroed before
      // they enter the sum.
      for (size_t k = held_; k < 4; ++k) group_[k] = 0;
      word(held_);
      held_ = 0;
    }
    // The end mark goes to out_ directly and not through character, so no line break can fall
    // between its two characters.
    for (char c : {'~', '>', '\n'}) out_.add(c);
    out_.flush();
  }

 private:
  /* The group of four bytes, of which the first count are data. */
  void word(size_t count) {
    uint32_t v =
        (uint32_t(group_[0]) << 24) | (uint32_t(group_[1]) << 16) | (uint32_t(group_[2]) << 8) | group_[3];
    // The short form is for four real zero bytes. A partial group of zeros must be spelled out, or
    // its length would be lost: one zero byte gives "!!".
    if (v == 0 && count == 4) {
      character('z');
      return;
    }
    char digits[5];
    for (int k = 4; k >= 0; --k) {
      // The remainders come lowest digit first, so the array is filled from the back.
      digits[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    // A group of count bytes needs count + 1 characters. The single byte 65 is padded to
    // 1090519040, whose leading digits in base 85 are 20 and 75, giving "5l".
    for (size_t k = 0; k < count + 1; ++k) character(digits[k]);
  }
  void character(char c) {
    out_.add(c);
    if (++column_ == 75) {
      out_.add('\n');
      column_ = 0;
    }
  }

  Collected out_;
  uint8_t group_[4] = {0, 0, 0, 0};
  size_t held_ = 0;
  size_t column_ = 0;
};

}  // namespace

std::unique_ptr<ByteStage> flateStage(ByteSink next) { return std::make_unique<FlateStage>(std::move(next)); }

std::unique_ptr<ByteStage> jpegStage(ByteSink next, uint32_t columns, uint32_t rows, uint32_t channels,
                                     const PdfJpegTables *tables) {
  return std::make_unique<JpegStage>(std::move(next), columns, rows, channels, tables);
}

std::unique_ptr<ByteStage> g4Stage(ByteSink next, uint32_t columns, uint32_t rows) {
  return std::make_unique<G4Stage>(std::move(next), columns, rows);
}

std::unique_ptr<ByteStage> highByteStage(ByteSink next) {
  return std::make_unique<HighByteStage>(std::move(next));
}

std::unique_ptr<ByteStage> ascii85Stage(ByteSink next) {
  return std::make_unique<Ascii85Stage>(std::move(next));
}

// Runs a whole string through the stage in one go. finish is needed even for empty input, since it
// writes the end of the zlib stream.
std::string deflateBytes(const std::string &raw) {
  std::string out;
  FlateStage flate([&out](const char *bytes, size_t length) { out.append(bytes, length); });
  flate.put(raw.data(), raw.size());
  flate.finish();
  return out;
}

}  // namespace vortra

// The PSD/PSB reader library on documents written byte by byte: every kind
// of source, the header rules, alpha channels, palettes, resources,
// PackBits packets, row requests, and truncated or corrupt documents.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "image_tools.h"
#include "psd_fixture.h"
#include "uvopsd.h"

namespace {

// Stream and CallerStream differ in the constant passed to the library, Function1 and Function7 in
// how many bytes the callback hands out at most per call.
enum class Source { Name, Stream, CallerStream, Memory, MemoryWithLength, Function1, Function7 };

// These names also become test name suffixes, for which GoogleTest wants unique names of letters
// and digits.
const char *sourceName(Source s) {
  switch (s) {
    case Source::Name:
      return "Name";
    case Source::Stream:
      return "Stream";
    case Source::CallerStream:
      return "CallerStream";
    case Source::Memory:
      return "Memory";
    case Source::MemoryWithLength:
      return "MemoryWithLength";
    case Source::Function1:
      return "Function1";
    default:
      return "Function7";
  }
}

bool isFunction(Source s) { return s == Source::Function1 || s == Source::Function7; }

// A document opened from one kind of source; closes everything it opened.
class OpenDoc {
 public:
  // The bytes are copied because callers pass temporaries, while memory sources and the callback
  // need them for as long as the context is open.
  OpenDoc(Source source, const Bytes &bytes, uint32_t psb = 0) : bytes_(bytes) {
    std::string path = dir_.path("doc.psd");
    switch (source) {
      case Source::Name:
        writeBytes(path, bytes_);
        ctx_ =
            PSD_Open(malloc, realloc, free, nullptr, const_cast<char *>(path.c_str()), PSD_SOURCE_NAME, psb);
        break;
      case Source::Stream:
      case Source::CallerStream: {
        // The document starts 3 bytes into the stream.
        Bytes padded(3, 0xEE);
        padded.insert(padded.end(), bytes_.begin(), bytes_.end());
        writeBytes(path, padded);
        fp_ = fopen(path.c_str(), "rb");
        // The reader has to take the current position as the start of the document; offsets
        // counted from the start of the file would be 3 bytes off.
        fseek(fp_, 3, SEEK_SET);
        ctx_ = PSD_Open2(malloc, realloc, free, nullptr, nullptr, fp_,
                         source == Source::Stream ? PSD_SOURCE_STREAM : PSD_SOURCE_CALLER, psb);
        break;
      }
      case Source::Memory:
        // This call has no length argument, so the block must hold a complete document. The
        // truncation tests leave this source out for that reason.
        ctx_ = PSD_Open(malloc, realloc, free, nullptr, bytes_.data(), PSD_SOURCE_MEMORY, psb);
        break;
      case Source::MemoryWithLength:
        ctx_ = PSD_OpenMemory(malloc, realloc, free, nullptr, bytes_.data(), bytes_.size(), psb);
        break;
      default:
        // The piece size must be set before the call, since the opening already reads through the
        // callback. The object passes its own address as the callback's argument, so it must stay
        // where it is.
        piece_ = source == Source::Function1 ? 1 : 7;
        ctx_ = PSD_Open2(malloc, realloc, free, readPieces, this, nullptr, PSD_SOURCE_FUNCTION, psb);
        break;
    }
  }
  ~OpenDoc() {
    // The context is closed before the stream it may still be using. After a failed opening ctx_
    // is null, which PSD_Close has to accept.
    PSD_Close(malloc, realloc, free, nullptr, ctx_);
    if (fp_) fclose(fp_);
  }
  PSDContext *get() const { return ctx_; }
  FILE *stream() const { return fp_; }

 private:
  // Hands out the smallest of what is asked, piece_ and what is left. With piece_ at 7, a request
  // for 26 bytes returns 7, so the reader has to ask again for the other 19. A return of 0 marks
  // the end.
  static int32_t readPieces(uint8_t *dest, int32_t count, void *self) {
    auto *d = static_cast<OpenDoc *>(self);
    size_t n = std::min({size_t(count), d->piece_, d->bytes_.size() - d->at_});
    if (n == 0) return 0;
    memcpy(dest, d->bytes_.data() + d->at_, n);
    // Since n never exceeds the bytes left, at_ stops at the size of the document and the
    // subtraction above cannot wrap.
    d->at_ += n;
    return int32_t(n);
  }

  // Declared first and so destroyed last, after the destructor body has closed the context and the
  // stream on the file inside it.
  ScratchDir dir_;
  Bytes bytes_;
  size_t at_ = 0, piece_ = 1;
  FILE *fp_ = nullptr;
  PSDContext *ctx_ = nullptr;
};

// Every row of the document, rowsPerCall rows a request.
Bytes readRows(PSDContext *ctx, size_t rowBytes, int32_t height, int32_t rowsPerCall = 1) {
  Bytes out(rowBytes * size_t(height));
  for (int32_t y = 0; y < height; y += rowsPerCall) {
    // The last request shrinks to the rows left: 3 rows at 2 a call are asked for as 2 and then 1.
    int32_t rows = std::min(rowsPerCall, height - y);
    int32_t want = int32_t(rowBytes) * rows;
    // Any short or refused request gives an empty result. It differs from real pixels in a
    // comparison, and it is what tests expect where nothing may be delivered.
    if (PSD_GetBuffer(ctx, out.data() + size_t(y) * rowBytes, want) != want) return Bytes();
  }
  return out;
}

// Holds no state; it only carries the Source parameter, so that each TEST_P on it runs once per
// source.
class ReaderSources : public ::testing::TestWithParam<Source> {};

// Raw and PackBits, 8 and 16 bits, PSD and PSB, with alpha channels: every
// source delivers the planes merged pixel by pixel.
TEST_P(ReaderSources, DeliversInterleavedRows) {
  struct Case {
    uint16_t mode, channels, depth, compression, version;
  };
  // The fields are mode, channels, depth, compression and version. Both compressions appear with
  // both depths and both versions.
  const Case cases[] = {
      {3, 3, 8, 0, 1}, {3, 5, 8, 1, 1},  {1, 1, 16, 1, 1}, {4, 4, 16, 0, 1},
      {7, 2, 8, 1, 2}, {3, 4, 16, 1, 2}, {1, 2, 8, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " channels " << c.channels << " depth " << c.depth
                                    << " compression " << c.compression << " version " << c.version);
    PsdFile psd = patternPsd(c.mode, c.channels, 37, 6, c.depth, c.mode * 10 + c.channels);
    psd.compression = c.compression;
    psd.version = c.version;
    // The layer section lies before the pixel data. A reader that skips its 21 bytes wrongly, or
    // misreads the width of its length field, starts the pixels at the wrong byte.
    psd.layerSection = patternBytes(21, 9);
    OpenDoc doc(GetParam(), encodePsd(psd), c.version == 2);
    ASSERT_NE(doc.get(), nullptr);
    EXPECT_EQ(PSD_GetWidth(doc.get()), 37);
    EXPECT_EQ(PSD_GetHeight(doc.get()), 6);
    EXPECT_EQ(PSD_GetDepth(doc.get()), c.depth);
    EXPECT_EQ(PSD_GetChannels(doc.get()), c.channels);
    EXPECT_EQ(PSD_GetColorMode(doc.get()), c.mode);
    EXPECT_EQ(PSD_GetVersion(doc.get()), c.version);
    EXPECT_EQ(PSD_HasImageData(doc.get()), 1);
    const Bytes expected = interleavePlanes(psd);
    // Dividing by the 6 rows gives width x channels x bytes per sample, for example 37 x 5 = 185
    // for the 8-bit RGB case with two alphas.
    const size_t rowBytes = expected.size() / 6;
    if (isFunction(GetParam())) {
      // A read function's document comes in pieces of any length.
      Bytes got;
      uint8_t piece[5];
      // The pieces need not line up with rows: with 111-byte rows, requests of 5 bytes run across
      // the row ends. The loop stops at the first return of 0 or less.
      for (int32_t n; (n = PSD_GetBuffer(doc.get(), piece, 5)) > 0;) got.insert(got.end(), piece, piece + n);
      EXPECT_EQ(got, expected);
    } else {
      // Two rows, then the rest in one request.
      Bytes got = readRows(doc.get(), rowBytes, 2, 2);
      Bytes rest(rowBytes * 4);
      ASSERT_EQ(PSD_GetBuffer(doc.get(), rest.data(), int32_t(rest.size())), int32_t(rest.size()));
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(got, expected);
      // Large enough for the widest row in the table, 37 x 4 x 2 = 296 bytes, should the call
      // wrongly deliver one.
      uint8_t more[1024];
      EXPECT_EQ(PSD_GetBuffer(doc.get(), more, int32_t(rowBytes)), 0) << "past the last row";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Psd, ReaderSources,
                         ::testing::Values(Source::Name, Source::Stream, Source::CallerStream, Source::Memory,
                                           Source::MemoryWithLength, Source::Function1, Source::Function7),
                         [](const ::testing::TestParamInfo<Source> &info) { return sourceName(info.param); });

// Every proper prefix of a document fails to open, from every source that
// knows or meets its end (a block given without its length must hold the
// whole document).
TEST(ReaderTruncation, EveryPrefixFailsToOpen) {
  PsdFile psd = patternPsd(3, 4, 9, 4, 8, 3);
  psd.compression = 1;
  psd.resources = {resolutionResource(0x00480000, 0x00480000), alphaNamesResource({"mask"})};
  // RGB needs no colour mode data; these 4 bytes make the section non-empty so that some cuts fall
  // inside it.
  psd.colorModeData = Bytes(4, 1);
  const Bytes whole = encodePsd(psd);
  for (Source source : {Source::Name, Source::CallerStream, Source::MemoryWithLength, Source::Function7}) {
    // The cuts run from an empty document to one lacking just its last byte; the full length is
    // left out because it would open.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      OpenDoc doc(source, Bytes(whole.begin(), whole.begin() + long(cut)));
      EXPECT_EQ(doc.get(), nullptr) << sourceName(source) << " cut at " << cut;
    }
  }
}

// The header table: what opens and what is refused.
TEST(ReaderHeader, RulesOfTheHeader) {
  struct Case {
    const char *what;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*change)(PsdFile &);
    // The flag given to the opening call, which has to agree with the version in the header: 0 for
    // a PSD and 1 for a PSB.
    uint32_t psb;
    bool opens;
  };
  const Case cases[] = {
      {"plain PSD", [](PsdFile &) {}, 0, true},
      {"width 30000", [](PsdFile &s) { s.width = 30000; }, 0, true},
      {"width 30001", [](PsdFile &s) { s.width = 30001; }, 0, false},
      {"height 30001", [](PsdFile &s) { s.height = 30001; }, 0, false},
      {"PSB width 300000",
       [](PsdFile &s) {
         s.version = 2;
         s.width = 300000;
       },
       1, true},
      {"PSB width 300001",
       [](PsdFile &s) {
         s.version = 2;
         s.width = 300001;
       },
       1, false},
      {"PSB height 300001",
       [](PsdFile &s) {
         s.version = 2;
         s.height = 300001;
       },
       1, false},
      {"width 0", [](PsdFile &s) { s.width = 0; }, 0, false},
      {"negative height", [](PsdFile &s) { s.height = -1; }, 0, false},
      {"depth 4", [](PsdFile &s) { s.depth = 4; }, 0, false},
      {"depth 1 gray", [](PsdFile &s) { s.depth = 1; }, 0, true},
      {"57 channels", [](PsdFile &s) { s.channels = 57; }, 0, false},
      {"0 channels", [](PsdFile &s) { s.channels = 0; }, 0, false},
      {"mode 5", [](PsdFile &s) { s.mode = 5; }, 0, false},
      {"mode 6", [](PsdFile &s) { s.mode = 6; }, 0, false},
      {"mode 10", [](PsdFile &s) { s.mode = 10; }, 0, false},
      {"signature", [](PsdFile &s) { s.signature = "8BPX"; }, 0, false},
      {"reserved byte 0", [](PsdFile &s) { s.reserved[0] = 1; }, 0, false},
      {"reserved byte 3", [](PsdFile &s) { s.reserved[3] = 1; }, 0, false},
      {"reserved byte 5", [](PsdFile &s) { s.reserved[5] = 1; }, 0, false},
      {"PSB asked of a PSD", [](PsdFile &) {}, 1, false},
      {"PSD asked of a PSB", [](PsdFile &s) { s.version = 2; }, 0, false},
      {"PSB flag 2", [](PsdFile &) {}, 2, false},
      {"RGB with 2 channels",
       [](PsdFile &s) {
         s.mode = 3;
         s.channels = 2;
       },
       0, false},
      {"CMYK with 3 channels",
       [](PsdFile &s) {
         s.mode = 4;
         s.channels = 3;
       },
       0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a valid 2 x 2 gray document, so a refusal can be put down to what the
    // case changed.
    PsdFile psd = patternPsd(1, 1, 2, 2, 8, 1);
    c.change(psd);
    // Planes that fit whatever the case made of the geometry.
    const size_t plane = channelRowBytes(psd) * size_t(psd.height > 0 ? psd.height : 0);
    // The planes are rebuilt after the change so that a refusal is not caused by missing pixels:
    // width 30001 gets its full 60002 bytes. A zero or negative size gets empty planes, as a
    // height of -1 converted to size_t would ask for an enormous block.
    psd.planes.assign(psd.channels, Bytes(psd.width > 0 && psd.height > 0 ? plane : 0, 0x42));
    OpenDoc doc(Source::MemoryWithLength, encodePsd(psd), c.psb);
    EXPECT_EQ(doc.get() != nullptr, c.opens);
  }
}

// RGB uses the first three of the five channels, which leaves two alphas. Names and display
// entries belong to them by position, so "Alpha 1" goes with opacity 50 and "Spot" with opacity
// 100.
TEST(ReaderAlpha, ChannelsBeyondTheModeAreAlphaWithNamesAndDisplay) {
  PsdFile psd = patternPsd(3, 5, 3, 2, 8, 4);
  psd.resources = {alphaDisplayResource({{0, {65535, 0, 0, 0}, 50}, {2, {1, 2, 3, 4}, 100}}),
                   alphaNamesResource({"Alpha 1", "Spot"})};
  OpenDoc doc(Source::MemoryWithLength, encodePsd(psd));
  ASSERT_NE(doc.get(), nullptr);
  ASSERT_EQ(PSD_GetAlphaCount(doc.get()), 2);
  char *names[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(PSD_GetAlphaNames(doc.get(), names, 3), 2);
  EXPECT_STREQ(names[0], "Alpha 1");
  EXPECT_STREQ(names[1], "Spot");
  // With room for one name the call must stop at one, although the document has two.
  EXPECT_EQ(PSD_GetAlphaNames(doc.get(), names, 1), 1);
  PSDAlphaRecord *records = nullptr;
  int32_t count = 0;
  EXPECT_EQ(PSD_GetAlphaInfo(doc.get(), &records, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(records[0].components[0], 65535);
  EXPECT_EQ(records[0].opacity, 50);
  EXPECT_EQ(records[1].colorSpace, 2);
  EXPECT_EQ(records[1].components[3], 4);
  EXPECT_EQ(records[1].opacity, 100);
  // A row is 3 pixels of 5 channels, 15 bytes.
  EXPECT_EQ(readRows(doc.get(), 15, 2), interleavePlanes(psd)) << "red, green, blue, alpha 1, alpha 2";
}

TEST(ReaderAlpha, MultichannelCountsEveryChannelAsAlpha) {
  PsdFile psd = patternPsd(7, 3, 4, 2, 8, 5);
  OpenDoc doc(Source::MemoryWithLength, encodePsd(psd));
  ASSERT_NE(doc.get(), nullptr);
  EXPECT_EQ(PSD_GetAlphaCount(doc.get()), 3);
  // Left unset on purpose: the null expected below has to be written by the call itself.
  char *names[3];
  EXPECT_EQ(PSD_GetAlphaNames(doc.get(), names, 3), 3);
  EXPECT_EQ(names[0], nullptr) << "no names resource";
  EXPECT_EQ(readRows(doc.get(), 12, 2), interleavePlanes(psd));
}

// Names and display entries that do not fill their resources as they
// should are taken as far as they go.
TEST(ReaderAlpha, InconsistentAlphaResourcesAreTakenAsFarAsTheyGo) {
  // Gray with three channels has two alphas, so two records are expected although just one name is
  // complete.
  PsdFile psd = patternPsd(1, 3, 2, 1, 8, 6);
  PsdResource names = alphaNamesResource({"one"});
  // The data now reads 3, "one", 200, "x": the second length asks for 200 bytes where 1 is left,
  // so the second record keeps a null name.
  names.data.push_back(200);  // a second name longer than the resource
  names.data.push_back('x');
  psd.resources = {alphaDisplayResource({{1, {7, 7, 7, 7}, 9}}, 2), names};
  OpenDoc doc(Source::MemoryWithLength, encodePsd(psd));
  ASSERT_NE(doc.get(), nullptr);
  PSDAlphaRecord *records = nullptr;
  int32_t count = 0;
  PSD_GetAlphaInfo(doc.get(), &records, &count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(records[0].name, "one");
  EXPECT_EQ(records[1].name, nullptr);
  EXPECT_EQ(records[0].opacity, 0) << "a display resource of version 2 is not read";
}

TEST(ReaderPalette, IndexedPixelsAreLookedUpInThePalette) {
  PsdFile psd = patternPsd(2, 2, 5, 3, 8, 7);  // index and one alpha
  // The palette holds 256 reds, then 256 greens, then 256 blues. Index 5 therefore takes its
  // colour from bytes 5, 261 and 517.
  psd.colorModeData = patternBytes(768, 8);
  for (Source source : {Source::MemoryWithLength, Source::Function7}) {
    SCOPED_TRACE(sourceName(source));
    OpenDoc doc(source, encodePsd(psd));
    ASSERT_NE(doc.get(), nullptr);
    Bytes expected;
    // 15 is 5 x 3 pixels. Each turns its index into three colour bytes and keeps its alpha, giving
    // 4 bytes a pixel and 20 a row.
    for (size_t p = 0; p < 15; ++p) {
      uint8_t i = psd.planes[0][p];
      expected.insert(expected.end(), {psd.colorModeData[i], psd.colorModeData[256 + i],
                                       psd.colorModeData[512 + i], psd.planes[1][p]});
    }
    EXPECT_EQ(readRows(doc.get(), 20, 3), expected) << "(channels + 2) x width bytes a row";
  }
}

// Documents the library describes but whose pixels it does not prepare.
TEST(ReaderPalette, ModesWithoutPreparedPixelsDeliverNothing) {
  struct Case {
    const char *what;
    uint16_t mode, channels, depth;
    // Bytes of colour mode data. An indexed document needs 768, so 767 tests the limit from just
    // below.
    size_t palette;
  };
  const Case cases[] = {
      {"bitmap", 0, 1, 1, 0},
      {"duotone", 8, 1, 8, 0},
      {"Lab", 9, 3, 8, 0},
      {"16-bit indexed", 2, 1, 16, 768},
      {"indexed without palette", 2, 1, 8, 0},
      {"indexed with a short palette", 2, 1, 8, 767},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile psd = patternPsd(c.mode, c.channels, 8, 2, c.depth, 9);
    psd.colorModeData = Bytes(c.palette, 3);
    for (Source source : {Source::MemoryWithLength, Source::Function1}) {
      OpenDoc doc(source, encodePsd(psd));
      ASSERT_NE(doc.get(), nullptr);
      EXPECT_EQ(PSD_HasImageData(doc.get()), 0);
      uint8_t row[256];
      // 24 bytes is exactly one row of the Lab case (8 x 3) and of the 8-bit indexed cases (8 x (1
      // + 2)), so there the request is not refused for its size.
      EXPECT_EQ(PSD_GetBuffer(doc.get(), row, 24), 0);
    }
  }
}

// Image data of a compression other than raw (0) and PackBits (1) is not
// read: ZIP (2 and 3) and codes no writer uses (a damaged file), which were
// read as raw samples, noise delivered as pixels. The document is still
// described, with the code, from every kind of source.
TEST(ReaderImageData, OnlyRawAndPackBitsDataIsRead) {
  for (uint16_t code : {0, 1, 2, 3, 4, 7, 65535}) {
    PsdFile psd = patternPsd(3, 3, 4, 2, 8, 5);
    psd.compression = code;
    for (Source source : {Source::Name, Source::Stream, Source::MemoryWithLength, Source::Function7}) {
      SCOPED_TRACE(std::string(sourceName(source)) + " compression " + std::to_string(code));
      OpenDoc doc(source, encodePsd(psd));
      ASSERT_NE(doc.get(), nullptr);
      EXPECT_EQ(PSD_GetCompression(doc.get()), code);
      EXPECT_EQ(PSD_GetWidth(doc.get()), 4);
      const bool read = code <= 1;
      EXPECT_EQ(PSD_HasImageData(doc.get()), read ? 1 : 0);
      // For unsupported codes the first request is refused and readRows returns an empty vector,
      // which is the expected value here.
      EXPECT_EQ(readRows(doc.get(), 12, 2), read ? interleavePlanes(psd) : Bytes());
    }
  }
  EXPECT_EQ(PSD_GetCompression(nullptr), -1);
}

TEST(ReaderResources, ResolutionRoundsItsFraction) {
  struct Case {
    uint32_t stored;
    int32_t dpi;
  };
  // The upper 16 bits are whole pixels per inch and the lower 16 the fraction. 0x012BC000 is
  // 299.75 and gives 300; 0x012C8000 is exactly 300.5 and stays at 300; one unit more gives 301.
  const Case cases[] = {
      {0x00480000, 72}, {0x012BC000, 300}, {0x012C8000, 300}, {0x012C8001, 301}, {0x00000000, 0}};
  for (const Case &c : cases) {
    PsdFile psd = patternPsd(1, 1, 1, 1, 8, 1);
    psd.resources = {resolutionResource(c.stored, 0x00960000)};
    OpenDoc doc(Source::MemoryWithLength, encodePsd(psd));
    ASSERT_NE(doc.get(), nullptr);
    // Index 0 is the horizontal value and 1 the vertical one. The vertical value is fixed at
    // 0x0096, which is 150, so a mix-up of the two would show.
    EXPECT_EQ(PSD_GetRes(doc.get(), 0), c.dpi) << std::hex << c.stored;
    EXPECT_EQ(PSD_GetRes(doc.get(), 1), 150);
  }
  PsdFile plain = patternPsd(1, 1, 1, 1, 8, 1);
  OpenDoc doc(Source::MemoryWithLength, encodePsd(plain));
  EXPECT_EQ(PSD_GetRes(doc.get(), 0), 0) << "no resolution resource";
}

TEST(ReaderResources, ProfileIsTheWholeResource) {
  PsdFile psd = patternPsd(3, 3, 2, 2, 8, 2);
  const Bytes profile = patternBytes(131, 3);  // odd: a pad byte follows
  psd.resources = {profileResource(profile), resolutionResource(0x00480000, 0x00480000)};
  // The name moves the data further into the resource, so the reader must step over the name to
  // find the profile.
  psd.resources[0].name = "icc";
  OpenDoc doc(Source::MemoryWithLength, encodePsd(psd));
  ASSERT_NE(doc.get(), nullptr);
  // Starts at a value no profile can have, so the length checked below must come from the call.
  int32_t length = -1;
  const uint8_t *got = PSD_GetProfile(doc.get(), &length);
  ASSERT_EQ(length, 131);
  EXPECT_EQ(Bytes(got, got + length), profile);
  EXPECT_EQ(PSD_GetRes(doc.get(), 0), 72) << "the resource after the pad byte";
}

// A resource that breaks the section drops every resource, and the document
// still opens.
TEST(ReaderResources, BrokenResourceSectionLeavesNoResources) {
  struct Case {
    const char *what;
    void (*breakIt)(PsdFile &);
  };
  const Case cases[] = {
      {"second signature", [](PsdFile &s) { s.resources[1].signature = "8BIX"; }},
      {"size beyond the section",
       [](PsdFile &s) {
         // The last resource claims more data than the section holds.
         s.resources[2].data.clear();
         s.resources.push_back(PsdResource());
         // The 12 bytes form a whole resource header: signature, id 0x03ED (1005), an empty padded
         // name and a size of 0x7FFF. encodeResource adds 8 more bytes after them, far fewer than
         // the 32767 claimed. The explicit length is needed because the text contains zero bytes.
         s.resources.back().signature = std::string("8BIM\x03\xED\x00\x00\x00\x00\x7F\xFF", 12);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile psd = patternPsd(3, 4, 2, 2, 8, 2);
    psd.resources = {resolutionResource(0x00480000, 0x00480000), profileResource(patternBytes(40, 1)),
                     alphaNamesResource({"a"}), alphaDisplayResource({{0, {1, 1, 1, 1}, 50}})};
    c.breakIt(psd);
    OpenDoc doc(Source::MemoryWithLength, encodePsd(psd));
    ASSERT_NE(doc.get(), nullptr);
    EXPECT_EQ(PSD_GetRes(doc.get(), 0), 0);
    int32_t length = -1;
    EXPECT_EQ(PSD_GetProfile(doc.get(), &length), nullptr);
    EXPECT_EQ(length, 0);
    PSDAlphaRecord *records = nullptr;
    int32_t count = 0;
    PSD_GetAlphaInfo(doc.get(), &records, &count);
    // The count comes from the channels, 4 less the 3 of RGB, and so survives the loss of the
    // resources; the record just has no name and no opacity.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].name, nullptr);
    EXPECT_EQ(records[0].opacity, 0);
    // The length of the section itself is still right, so the reader can find the pixels behind
    // it.
    EXPECT_EQ(readRows(doc.get(), 8, 2), interleavePlanes(psd));
  }
}

// PackBits header bytes: 128 is skipped, 255 repeats twice, 129 repeats 128
// times, 127 copies 128 bytes.
TEST(ReaderPackBits, HeaderBytesOfEveryKind) {
  // The rows are written by hand because packBits never produces the headers 128 and 255: its
  // repeats start at 3 bytes, which is header 254.
  PsdFile psd = patternPsd(1, 1, 130, 2, 8, 1);
  psd.compression = 1;
  const Bytes literal = patternBytes(128, 4);
  // Decodes to 2 + 128 = 130 bytes, exactly the width. The final 128 comes when the row is already
  // full and must still be accepted.
  Bytes row0 = {128, 255, 0xAA, 129, 0xBB, 128};
  Bytes row1 = {127};
  row1.insert(row1.end(), literal.begin(), literal.end());
  // Header 1 copies two bytes, which brings the 128 literal bytes up to the width of 130.
  row1.insert(row1.end(), {1, 0x11, 0x22});
  psd.packedRows = {row0, row1};
  Bytes expected(2, 0xAA);
  expected.insert(expected.end(), 128, 0xBB);
  expected.insert(expected.end(), literal.begin(), literal.end());
  expected.insert(expected.end(), {0x11, 0x22});
  for (Source source : {Source::MemoryWithLength, Source::Stream, Source::Function7}) {
    OpenDoc doc(source, encodePsd(psd));
    ASSERT_NE(doc.get(), nullptr) << sourceName(source);
    EXPECT_EQ(readRows(doc.get(), 130, 2), expected) << sourceName(source);
  }
}

// Rows whose packets go past the row, end short, or are longer than a
// compressed row may be: seekable sources fail the request that meets them
// (and deliver nothing more), a read function fails the opening.
TEST(ReaderPackBits, RowsThatBreakTheRowAreRefused) {
  struct Case {
    const char *what;
    Bytes row1;
  };
  const Case cases[] = {
      {"repeat past the row", {0xFD, 0x01, 0x00, 0x01}},  // 4 bytes for a row of 3
      {"literal past the row", {3, 1, 2, 3, 4}},         {"literal past its bytes", {2, 1, 2}},
      {"repeat without its byte", {1, 1, 2, 0xFF}},      {"row ends short", {1, 1, 2}},
      {"longer than three rows", Bytes(10, 128)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile psd = patternPsd(1, 1, 3, 3, 8, 1);
    psd.compression = 1;
    // The rows around the broken one are valid, so the first request succeeds, the second meets
    // the fault, and the third shows that the reader does not go on to the good row after it.
    psd.packedRows = {{2, 1, 2, 3}, c.row1, {2, 7, 8, 9}};
    for (Source source : {Source::MemoryWithLength, Source::Name}) {
      OpenDoc doc(source, encodePsd(psd));
      ASSERT_NE(doc.get(), nullptr);
      uint8_t rows[9];
      EXPECT_EQ(PSD_GetBuffer(doc.get(), rows, 3), 3);
      EXPECT_EQ(PSD_GetBuffer(doc.get(), rows, 3), 0);
      EXPECT_EQ(PSD_GetBuffer(doc.get(), rows, 3), 0) << "nothing more after a failure";
    }
    OpenDoc doc(Source::Function7, encodePsd(psd));
    EXPECT_EQ(doc.get(), nullptr);
  }
}

TEST(ReaderRequests, OnlyWholeRowsThatRemain) {
  PsdFile psd = patternPsd(3, 3, 4, 3, 8, 2);
  OpenDoc doc(Source::MemoryWithLength, encodePsd(psd));
  ASSERT_NE(doc.get(), nullptr);
  // Room for four rows of 12 bytes, one more than the document has, so that the oversized request
  // below still fits the buffer.
  Bytes rows(4 * 12);
  EXPECT_EQ(PSD_GetBuffer(doc.get(), rows.data(), 18), 0) << "one and a half rows";
  EXPECT_EQ(PSD_GetBuffer(doc.get(), rows.data(), 11), 0) << "less than a row";
  EXPECT_EQ(PSD_GetBuffer(doc.get(), rows.data(), 48), 0) << "more rows than the document has";
  EXPECT_EQ(PSD_GetBuffer(doc.get(), rows.data(), 0), 0);
  EXPECT_EQ(PSD_GetBuffer(doc.get(), nullptr, 12), 0);
  // This request must start at row 0: the refusals before it may not have moved the reading
  // position.
  ASSERT_EQ(PSD_GetBuffer(doc.get(), rows.data(), 24), 24);
  // A request for more than is left is refused as a whole, not cut down to the one row remaining.
  EXPECT_EQ(PSD_GetBuffer(doc.get(), rows.data() + 24, 24), 0) << "two rows when one remains";
  ASSERT_EQ(PSD_GetBuffer(doc.get(), rows.data() + 24, 12), 12);
  // Drops the spare fourth row, which was never filled, before the comparison.
  rows.resize(36);
  EXPECT_EQ(rows, interleavePlanes(psd)) << "refused requests delivered nothing";
}

// A PSB document's layer section length takes 8 bytes and its row counts 4
// bytes each; a length beyond the source fails the opening.
TEST(ReaderSections, SectionLengthsAreCheckedAgainstTheSource) {
  PsdFile psd = patternPsd(3, 3, 5, 2, 16, 3);
  psd.version = 2;
  psd.compression = 1;
  psd.layerSection = patternBytes(300, 2);
  Bytes good = encodePsd(psd);
  {
    OpenDoc doc(Source::MemoryWithLength, good, 1);
    ASSERT_NE(doc.get(), nullptr);
    // A row is 5 pixels of 3 channels with 2 bytes each, 30 bytes.
    EXPECT_EQ(readRows(doc.get(), 30, 2), interleavePlanes(psd));
  }
  // The 8-byte layer length sits after the header (26), the empty colour
  // data (4) and the empty resources (4).
  const size_t layerAt = 34;
  // 2^63 is negative when taken as signed; the size of the whole document is too long once the
  // bytes before the section are counted; 2^32 has its lower 4 bytes all zero and would pass for
  // an empty section if the upper half were ignored.
  for (uint64_t length : {uint64_t(1) << 63, uint64_t(good.size()), uint64_t(UINT32_MAX) + 1}) {
    Bytes bad = good;
    // Overwrites the 8 bytes most significant first: i = 0 stores bits 56 to 63.
    for (int i = 0; i < 8; ++i) bad[layerAt + size_t(i)] = uint8_t(length >> (56 - 8 * i));
    for (Source source : {Source::MemoryWithLength, Source::Stream, Source::Function7}) {
      OpenDoc doc(source, bad, 1);
      EXPECT_EQ(doc.get(), nullptr) << sourceName(source) << " layer length " << length;
    }
  }
  // Colour-mode data and resources longer than the document.
  for (size_t at : {size_t(26), size_t(30)}) {
    PsdFile plain = patternPsd(3, 3, 5, 2, 8, 3);
    Bytes bad = encodePsd(plain);
    // Offsets 26 and 30 are the top bytes of the two 4-byte lengths, the colour data being empty.
    // The length becomes 0x7F000000, still positive as a signed number, so it has to be compared
    // with the source to be refused.
    bad[at] = 0x7F;
    for (Source source : {Source::MemoryWithLength, Source::Name, Source::Function1}) {
      OpenDoc doc(source, bad);
      EXPECT_EQ(doc.get(), nullptr) << sourceName(source) << " length at " << at;
    }
  }
}

// Pixel data shorter than its row counts or planes claim fails the opening
// of a source whose end is known.
TEST(ReaderSections, PixelDataLongerThanTheSourceIsRefused) {
  for (uint16_t compression : {0, 1}) {
    PsdFile psd = patternPsd(3, 3, 6, 4, 8, 3);
    psd.compression = compression;
    Bytes bytes = encodePsd(psd);
    // One byte is the smallest possible shortage, and it falls in the last row of the last
    // channel.
    bytes.pop_back();
    for (Source source : {Source::MemoryWithLength, Source::Stream, Source::Function7}) {
      OpenDoc doc(source, bytes);
      EXPECT_EQ(doc.get(), nullptr) << sourceName(source) << " compression " << compression;
    }
  }
}

// Corrupt documents: every byte of a small document changed in turn, and
// seeded noise. Nothing may read or write outside its blocks, and whatever
// opens delivers at most its rows.
TEST(ReaderHostile, CorruptDocumentsFailCleanly) {
  PsdFile psd = patternPsd(3, 4, 6, 3, 8, 5);
  psd.compression = 1;
  psd.resources = {resolutionResource(0x00480000, 0x00480000), alphaNamesResource({"a"}),
                   alphaDisplayResource({{0, {1, 2, 3, 4}, 5}})};
  const Bytes whole = encodePsd(psd);
  const Bytes noise = patternBytes(whole.size() * 4, 77);
  for (size_t i = 0; i < whole.size(); ++i) {
    // Three changes per byte: all bits flipped, one added (255 wraps to 0), and a noise value. The
    // addition turns lengths and counts into near misses, which the flip does not.
    for (uint8_t value : {uint8_t(whole[i] ^ 0xFF), uint8_t(whole[i] + 1), noise[i]}) {
      Bytes bad = whole;
      bad[i] = value;
      for (Source source : {Source::MemoryWithLength, Source::Function7}) {
        OpenDoc doc(source, bad);
        // Both outcomes are accepted, since a changed pixel or name byte still leaves a document
        // that opens.
        if (!doc.get()) continue;
        const bool indexed = PSD_GetColorMode(doc.get()) == PSD_MODE_INDEXED;
        const size_t sample = PSD_GetDepth(doc.get()) == 16 ? 2 : 1;
        // The row size comes from the opened document, not from psd, because the changed byte may
        // have altered width, depth, channels or mode. Indexed pixels need two bytes more than
        // their channels, as three colours replace one index.
        Bytes row(size_t(PSD_GetWidth(doc.get())) * (indexed ? size_t(PSD_GetChannels(doc.get())) + 2
                                                             : size_t(PSD_GetChannels(doc.get())) * sample));
        // Asks for one row more than the document has, to try the end as well. Nothing is compared
        // here: a bad access shows as a crash or through a memory checker.
        for (int32_t y = 0; y < PSD_GetHeight(doc.get()) + 1; ++y)
          if (PSD_GetBuffer(doc.get(), row.data(), int32_t(row.size())) == 0) break;
      }
    }
  }
}

// Every allocation failing in turn: the opening fails and frees what it
// took, until enough allocations succeed.
struct FailingHeap {
  // Allocations still allowed, shared by both functions below. It is static because the library
  // takes plain function pointers. Once it has run out it goes on falling below zero, so all later
  // requests fail too.
  static int left;
  static void *allocate(size_t n) { return left-- > 0 ? malloc(n) : nullptr; }
  // A refused reallocation leaves the old block in place, as realloc itself does, so the library
  // still has to free it.
  static void *reallocate(void *p, size_t n) { return left-- > 0 ? realloc(p, n) : nullptr; }
};
int FailingHeap::left = 0;

TEST(ReaderHostile, FailedAllocationsFreeWhatWasTaken) {
  PsdFile psd = patternPsd(3, 5, 6, 3, 8, 5);
  psd.compression = 1;
  psd.colorModeData = Bytes(10, 1);
  psd.resources = {alphaNamesResource({"a", "b"}), profileResource(Bytes(8, 1))};
  Bytes bytes = encodePsd(psd);
  bool opened = false;
  // Each round allows one allocation more, so the failure moves one step further into the opening.
  // The loop ends at the first budget that is enough.
  for (int budget = 0; budget < 200 && !opened; ++budget) {
    FailingHeap::left = budget;
    PSDContext *ctx = PSD_OpenMemory(FailingHeap::allocate, FailingHeap::reallocate, free, nullptr,
                                     bytes.data(), bytes.size(), 0);
    if (!ctx) continue;
    opened = true;
    Bytes rows(30);
    // The opening may have used up the whole budget, so it is refilled in case reading a row
    // allocates as well. The 30 bytes are one row of 6 pixels and 5 channels.
    FailingHeap::left = 1000;
    EXPECT_EQ(PSD_GetBuffer(ctx, rows.data(), 30), 30);
    PSD_Close(FailingHeap::allocate, FailingHeap::reallocate, free, nullptr, ctx);
  }
  EXPECT_TRUE(opened);
}

TEST(ReaderHostile, NoContextAndWrongKinds) {
  EXPECT_EQ(PSD_GetWidth(nullptr), -1);
  EXPECT_EQ(PSD_GetHeight(nullptr), -1);
  EXPECT_EQ(PSD_GetDepth(nullptr), -1);
  EXPECT_EQ(PSD_GetChannels(nullptr), -1);
  EXPECT_EQ(PSD_GetColorMode(nullptr), -1);
  EXPECT_EQ(PSD_GetVersion(nullptr), -1);
  EXPECT_EQ(PSD_GetRes(nullptr, 0), 0);
  uint8_t byte;
  EXPECT_EQ(PSD_GetBuffer(nullptr, &byte, 1), 0);
  PSD_Close(malloc, realloc, free, nullptr, nullptr);
  PSD_Read();
  // A valid document, so the refusals of the three calls that use it must come from the source
  // kind they pass.
  Bytes bytes = encodePsd(patternPsd(1, 1, 1, 1, 8, 1));
  EXPECT_EQ(PSD_Open(malloc, realloc, free, nullptr, bytes.data(), 1, 0), nullptr) << "mode 1";
  // The pointer in the stream argument leads to document bytes and not to a FILE, so the type has
  // to be refused before it is used.
  EXPECT_EQ(PSD_Open2(malloc, realloc, free, nullptr, nullptr, bytes.data(), 5, 0), nullptr) << "type 5";
  EXPECT_EQ(PSD_Init(malloc, realloc, free, nullptr, bytes.data(), 9, 0), nullptr) << "kind 9";
  EXPECT_EQ(PSD_Open(malloc, realloc, free, nullptr, const_cast<char *>("/nonexistent/x.psd"), 0, 0),
            nullptr);
}

}  // namespace

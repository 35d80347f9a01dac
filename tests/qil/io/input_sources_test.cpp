// The same image read from every format the translation library serves and
// through every kind of input (name, stream, memory buffer, read function
// handing out chunks of any length) gives the same rows.
#include <stdio.h>
#include <string.h>

#include "input_formats.h"
#include "log_capture.h"

namespace {

using namespace input_test;

enum Source { ByName, ByStream, ByStreamAt100, ByBuffer, ByOffset };

// PNG, PSD and PSB have no memory-buffer input; only a named JPEG starts at
// an offset.
bool accepts(uint32_t type, Source s) {
  if (s == ByBuffer) return type != QIL_ImagePng && type != QIL_ImagePsd && type != QIL_ImagePsb;
  if (s == ByOffset) return type == QIL_ImageJpeg;
  return true;
}

struct Case {
  Format format;
  Source source;
};

std::string caseName(const testing::TestParamInfo<Case> &info) {
  static const char *const sources[] = {"name", "stream", "streamAt100", "buffer", "offset"};
  return std::string(info.param.format.name) + "_" + sources[info.param.source];
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Format &f : kFormats)
    for (Source s : {ByName, ByStream, ByStreamAt100, ByBuffer, ByOffset})
      if (accepts(f.type, s)) cases.push_back({f, s});
  return cases;
}

class SameRows : public testing::TestWithParam<Case> {};

TEST_P(SameRows, FromEveryKindOfInput) {
  const Case &c = GetParam();
  const Format &f = c.format;
  TempDir dir;
  const Bytes pixels = pixelsOf(f);
  const std::string path = dir.file(std::string("image.") + f.name);
  f.make(dir, pixels, path);
  Bytes file = readFile(path);
  ASSERT_FALSE(file.empty());
  const Bytes expected = expectedRows(dir, f, pixels, path);

  const uint32_t g = f.geometryFromCaller;
  const uint32_t rows = g * kRows, cols = g * kCols, channels = g * f.channels, bits = g * f.bits;
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  FILE *stream = nullptr;
  // The shifted copy starts 100 bytes into a file whose first bytes are not
  // the image's.
  const long at = c.source == ByStreamAt100 || c.source == ByOffset ? 100 : 0;
  Bytes shifted(at + file.size(), 0xEE);
  memcpy(shifted.data() + at, file.data(), file.size());
  writeFile(path + ".shifted", shifted);
  int set = -1;
  switch (c.source) {
    case ByName:
      set = QIL_setFileNameIn(p, path.c_str(), f.type, rows, cols, channels, 1, bits, 0);
      break;
    case ByStream:
    case ByStreamAt100:
      stream = fopen((path + ".shifted").c_str(), "rb");
      ASSERT_NE(stream, nullptr);
      ASSERT_EQ(fseek(stream, at, SEEK_SET), 0);
      set = QIL_setFilePointerIn(p, stream, f.type, rows, cols, channels, 1, bits, 0);
      break;
    case ByBuffer:
      set =
          QIL_setBufferIn(p, file.data(), (uint32_t)file.size(), f.type, rows, cols, channels, 1, bits, 0, 0);
      break;
    case ByOffset:
      set = QIL_setFileNameInOffset(p, (path + ".shifted").c_str(), f.type, rows, cols, channels, 1, bits, 0,
                                    (uint32_t)at);
      break;
  }
  ASSERT_EQ(set, 0);
  if (f.faxMode.flags != 0) {
    ASSERT_EQ(QIL_setFaxModeIn(p, f.faxMode), 0);
  }
  uint32_t gotRows = 0, gotCols = 0, gotChannels = 0, gotBits = 0, white = 9;
  ASSERT_EQ(QIL_getImageInfoIn(p, &gotRows, &gotCols, &gotChannels, &gotBits, &white), 0);
  EXPECT_EQ(gotRows, kRows);
  EXPECT_EQ(gotCols, kCols);
  EXPECT_EQ(gotChannels, f.channels);
  EXPECT_EQ(gotBits, f.bits);
  EXPECT_EQ(white, f.whiteIsZero);
  bool ok = false;
  Bytes got = runToRaw(p, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, expected);
  QIL_destroyProcessADT(&p);
  if (stream != nullptr) {
    // The caller's stream stays open and usable.
    EXPECT_EQ(fseek(stream, 0, SEEK_SET), 0);
    fclose(stream);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SameRows, testing::ValuesIn(allCases()), caseName);

// The caller's ink flag survives where the format has no say (raw, JPEG,
// compressed raw; BMP in a memory buffer); fax streams read with 1 as
// black, PNG with 0; TIFF and a BMP file report their own.
TEST(WhiteIsZero, FollowsTheFormatOrTheCaller) {
  for (const Format &f : kFormats)
    for (bool inBuffer : {false, true}) {
      if (inBuffer && !accepts(f.type, ByBuffer)) continue;
      TempDir dir;
      const std::string path = dir.file(std::string("image.") + f.name);
      f.make(dir, pixelsOf(f), path);
      Bytes file = readFile(path);
      const uint32_t g = f.geometryFromCaller;
      const bool callers = f.type == QIL_ImageRaw || f.type == QIL_ImageJpeg || f.type == QIL_ImageFlateRaw ||
                           (f.type == QIL_ImageBmp && inBuffer);
      ProcessADT *p = QIL_createProcessADT();
      if (inBuffer) {
        ASSERT_EQ(QIL_setBufferIn(p, file.data(), (uint32_t)file.size(), f.type, g * kRows, g * kCols,
                                  g * f.channels, 1, g * f.bits, 1, 0),
                  0);
      } else {
        ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), f.type, g * kRows, g * kCols, g * f.channels, 1,
                                    g * f.bits, 1),
                  0);
      }
      uint32_t white = 9;
      ASSERT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, nullptr, nullptr, &white), 0) << f.name;
      EXPECT_EQ(white, callers ? 1u : f.whiteIsZero) << f.name << (inBuffer ? " in a buffer" : "");
      QIL_destroyProcessADT(&p);
    }
}

// A headerless fax stream decodes to one channel of packed bits whatever
// the caller described: other depths are warned about and read as one
// channel of one bit, from a file and from a memory buffer (which refuses
// 16 bits for fax streams outright).
TEST(FaxStreams, DescribedAtOtherDepthsReadAsOneBit) {
  struct Described {
    uint32_t channels, bits;
  } described[] = {{1, 8}, {3, 8}, {1, 16}};
  for (const Format &f : kFormats) {
    if (f.type != QIL_ImageCcittG4 && f.type != QIL_ImageCcittG3) continue;
    TempDir dir;
    const std::string path = dir.file("fax");
    const Bytes pixels = pixelsOf(f);
    f.make(dir, pixels, path);
    Bytes file = readFile(path);
    for (const Described &d : described)
      for (bool inBuffer : {false, true}) {
        if (inBuffer && d.bits == 16) continue;
        LogCapture log;
        ProcessADT *p = QIL_createProcessADT();
        if (inBuffer) {
          ASSERT_EQ(QIL_setBufferIn(p, file.data(), (uint32_t)file.size(), f.type, kRows, kCols, d.channels,
                                    1, d.bits, 0, 0),
                    0);
        } else {
          ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), f.type, kRows, kCols, d.channels, 1, d.bits, 0), 0);
        }
        EXPECT_TRUE(log.mentions("WARNING - bitDepth defaults to QIL_DepthOneBit for pure G4 input\n"));
        if (f.faxMode.flags != 0) {
          ASSERT_EQ(QIL_setFaxModeIn(p, f.faxMode), 0);
        }
        uint32_t channels = 0, bits = 0;
        ASSERT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, &channels, &bits, nullptr), 0);
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(bits, 1u);
        bool ok = false;
        EXPECT_EQ(runToRaw(p, &ok), pixels)
            << f.name << " " << d.channels << "x" << d.bits << " " << inBuffer;
        EXPECT_TRUE(ok);
        QIL_destroyProcessADT(&p);
      }
  }
}

// A read function that hands out the image in chunks of a fixed length.
struct Chunks {
  Bytes data;
  size_t chunk;
  size_t at = 0;
  int calls = 0;
  int32_t endValue = 0;  // returned once the data is used up
  static int32_t read(uint8_t **out, void *user) {
    Chunks *c = (Chunks *)user;
    c->calls++;
    if (c->at >= c->data.size()) return c->endValue;
    size_t n = std::min(c->chunk, c->data.size() - c->at);
    *out = c->data.data() + c->at;
    c->at += n;
    return (int32_t)n;
  }
};

struct ChunkCase {
  const char *name;
  size_t chunkBytes;  // 0: everything at once
};

class FunctionInput : public testing::TestWithParam<ChunkCase> {};

TEST_P(FunctionInput, GivesTheSameRowsWhateverTheChunks) {
  const Bytes pixels = pattern(kRows, kCols, kChannels);
  Chunks chunks{pixels, GetParam().chunkBytes ? GetParam().chunkBytes : pixels.size()};
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setDataIn(p, &chunks, Chunks::read, QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0), 0);
  bool ok = false;
  Bytes got = runToRaw(p, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, pixels);
  // Every chunk was asked for once; nothing more once the rows were read.
  EXPECT_EQ((size_t)chunks.calls, (pixels.size() + chunks.chunk - 1) / chunks.chunk);
  QIL_destroyProcessADT(&p);
}

INSTANTIATE_TEST_SUITE_P(Chunks, FunctionInput,
                         testing::Values(ChunkCase{"oneByte", 1},
                                         ChunkCase{"twoAndAHalfRows", kCols *kChannels * 5 / 2},
                                         ChunkCase{"everything", 0}),
                         [](const testing::TestParamInfo<ChunkCase> &i) {
                           return std::string(i.param.name);
                         });

TEST(FunctionInput, EndOfDataAndErrorsFailTheRun) {
  const Bytes pixels = pattern(kRows, kCols, kChannels);
  for (int32_t endValue : {0, -1}) {
    LogCapture log;
    Chunks chunks{Bytes(pixels.begin(), pixels.begin() + pixels.size() / 2), 40};
    chunks.endValue = endValue;
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setDataIn(p, &chunks, Chunks::read, QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0), 0);
    bool ok = true;
    runToRaw(p, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains(endValue == 0 ? "QIL_readFunctionRow: unexpected end-of-data\n"
                                           : "QIL_readFunctionRow: error getting next input buffer\n"))
        << log.all();
    QIL_destroyProcessADT(&p);
  }
}

TEST(FunctionInput, LineInterleavedRowsArriveInPixelOrder) {
  const uint32_t rows = 4, cols = 5;
  Bytes planes(rows * cols * 3), pixels(rows * cols * 3);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t ch = 0; ch < 3; ++ch)
      for (uint32_t x = 0; x < cols; ++x) {
        uint8_t v = (uint8_t)(r * 50 + ch * 17 + x);
        planes[(r * 3 + ch) * cols + x] = v;
        pixels[(r * cols + x) * 3 + ch] = v;
      }
  Chunks chunks{planes, 7};
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setDataIn(p, &chunks, Chunks::read, QIL_ImageRaw, rows, cols, 3, 1, 8, 0), 0);
  QIL_ImageCharacteristics lines = {QIL_RawLineInterleaved};
  ASSERT_EQ(QIL_setImageCharacteristics(p, &lines), 0);
  bool ok = false;
  EXPECT_EQ(runToRaw(p, &ok), pixels);
  EXPECT_TRUE(ok);
  QIL_destroyProcessADT(&p);
}

// 16-bit PNG: 8-bit samples unless 16 bits are asked for.
Bytes sixteenBitGray(const TempDir &dir, const std::string &path, uint32_t rows, uint32_t cols) {
  Bytes wide(rows * cols * 2);
  for (size_t i = 0; i < wide.size() / 2; ++i) {
    wide[2 * i] = (uint8_t)(i * 19);  // most significant byte first
    wide[2 * i + 1] = (uint8_t)(i * 7 + 1);
  }
  magickWrite(dir, wide, rows, cols, "gray", "PNG:" + path, "16");
  return wide;
}

Bytes readPng(const std::string &path, bool ask, uint32_t *bits) {
  ProcessADT *p = QIL_createProcessADT();
  EXPECT_EQ(QIL_setFileNameIn(p, path.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 1), 0);
  if (ask) {
    EXPECT_EQ(QIL_setBitDepthIn(p, 16), 0);
  }
  uint32_t white = 9;
  EXPECT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, nullptr, bits, &white), 0);
  EXPECT_EQ(white, 0u);  // PNG reads with 0 black whatever the ink flag
  bool ok = false;
  Bytes got = runToRaw(p, &ok);
  EXPECT_TRUE(ok);
  QIL_destroyProcessADT(&p);
  return got;
}

TEST(PngInput, SixteenBitRowsOnlyWhenAsked) {
  TempDir dir;
  const std::string path = dir.file("gray16.png");
  sixteenBitGray(dir, path, 3, 4);
  for (bool ask : {false, true}) {
    uint32_t bits = 0;
    Bytes got = readPng(path, ask, &bits);
    EXPECT_EQ(bits, ask ? 16u : 8u);
    EXPECT_EQ(got.size(), 3 * 4 * (ask ? 2u : 1u));
  }
}

// The samples themselves: words in the machine's byte order, and the most
// significant byte when reduced to 8 bits.
TEST(PngInput, SixteenBitSampleValues) {
  TempDir dir;
  const std::string path = dir.file("gray16.png");
  const Bytes wide = sixteenBitGray(dir, path, 3, 4);
  for (bool ask : {false, true}) {
    uint32_t bits = 0;
    Bytes got = readPng(path, ask, &bits);
    ASSERT_EQ(got.size(), 12 * (ask ? 2u : 1u));
    for (size_t i = 0; i < 12; ++i) {
      uint16_t v = got[i];
      if (ask) memcpy(&v, &got[2 * i], 2);
      EXPECT_EQ(v, ask ? (uint16_t)(wide[2 * i] << 8 | wide[2 * i + 1]) : wide[2 * i]) << i;
    }
  }
}

// Flate-compressed rows with the TIFF predictor: differences along the row.
TEST(FlateInput, TiffPredictorRowsAreRestored) {
  TempDir dir;
  const Bytes pixels = pattern(kRows, kCols, kChannels);
  Bytes predicted = pixels;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t x = kCols - 1; x >= 1; --x)
      for (uint32_t ch = 0; ch < kChannels; ++ch) {
        size_t i = ((size_t)r * kCols + x) * kChannels + ch;
        predicted[i] = (uint8_t)(pixels[i] - pixels[i - kChannels]);
      }
  const std::string path = dir.file("predicted.flate");
  writeFile(path, deflateBytes(predicted));
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), QIL_ImageFlateRaw, kRows, kCols, kChannels, 1, 8, 0), 0);
  ASSERT_EQ(QIL_setPredictorIn(p, 2), 0);
  bool ok = false;
  EXPECT_EQ(runToRaw(p, &ok), pixels);
  EXPECT_TRUE(ok);
  QIL_destroyProcessADT(&p);
}

TEST(PngInput, AlphaKeptOnRequestAndEmptyDescription) {
  TempDir dir;
  const std::string path = dir.file("rgba.png");
  magickWrite(dir, pattern(2, 3, 4), 2, 3, "rgba", "PNG32:" + path);
  for (bool keep : {false, true}) {
    ProcessADT *p = QIL_createProcessADT();
    if (keep) {
      ASSERT_EQ(QIL_setKeepAlphaChannels(p), 0);
    }
    ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), QIL_ImagePng, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(QIL_getAlphaCountIn(p), keep ? 1 : 0);
    char *description = nullptr;
    EXPECT_EQ(QIL_getImageDescriptionIn(p, &description), 0);
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description, "");
    uint32_t channels = 0;
    EXPECT_EQ(QIL_getImageInfoIn(p, nullptr, nullptr, &channels, nullptr, nullptr), 0);
    EXPECT_EQ(channels, keep ? 4u : 3u);
    EXPECT_EQ(QIL_getNumberOfImagesIn(p), 1);
    QIL_destroyProcessADT(&p);
  }
}

// Past the last row a reader hands out copies of it, and the read-ahead
// window never reads more rows than the image has.
// JPEGs read their first row before the window: the window still holds
// no more than the image has.
TEST(FileInput, SmallImagesReadWhole) {
  for (uint32_t type : {QIL_ImagePng, QIL_ImageJpeg})
    for (uint32_t rows : {1u, 2u, 3u, 7u, 8u, 9u, 17u}) {
      TempDir dir;
      const Bytes pixels = pattern(rows, 5, 1);
      const std::string path = dir.file("small");
      magickWrite(dir, pixels, rows, 5, "gray", (type == QIL_ImagePng ? "PNG:" : "JPEG:") + path);
      const Bytes expected = type == QIL_ImagePng ? pixels : djpegRows(dir, path).pixels;
      ProcessADT *p = QIL_createProcessADT();
      ASSERT_EQ(QIL_setFileNameIn(p, path.c_str(), type, 0, 0, 0, 0, 0, 0), 0);
      bool ok = false;
      EXPECT_EQ(runToRaw(p, &ok), expected) << type << " " << rows;
      EXPECT_TRUE(ok);
      QIL_destroyProcessADT(&p);
    }
}

// Streams are positioned with 64-bit offsets: raw rows 5 GB into a sparse
// file are read from there. The translation library takes stream positions
// below 2 GB only, and refuses a JPEG there cleanly.
TEST(StreamInput, PositionsPastFourGigabytes) {
  TempDir dir;
  const off_t at = (off_t)5 << 30;
  const Bytes pixels = pattern(kRows, kCols, kChannels);
  const std::string jpeg = dir.file("image.jpg");
  makeJpeg(dir, pixels, jpeg);
  struct Case {
    uint32_t type;
    Bytes data;
  } cases[] = {{QIL_ImageRaw, pixels}, {QIL_ImageJpeg, readFile(jpeg)}};
  for (const Case &c : cases) {
    const std::string path = dir.file("sparse");
    FILE *f = fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, at, SEEK_SET), 0);
    ASSERT_EQ(fwrite(c.data.data(), 1, c.data.size(), f), c.data.size());
    ASSERT_EQ(fseeko(f, at, SEEK_SET), 0);
    LogCapture log;
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFilePointerIn(p, f, c.type, kRows, kCols, kChannels, 1, 8, 0), 0);
    bool ok = false;
    Bytes got = runToRaw(p, &ok);
    if (c.type == QIL_ImageRaw) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(got, pixels);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(log.contains("QIL_ryxSetUp: ryxSetSourceFilePtr() failed\n")) << log.all();
    }
    QIL_destroyProcessADT(&p);
    fclose(f);
    remove(path.c_str());
  }
}

}  // namespace

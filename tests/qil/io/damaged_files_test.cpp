// Damaged and hostile files made here from valid ones: each fails cleanly,
// at once and in little memory, and leaves no output behind; a failed run
// leaves an existing output file (or the earlier pages of an appended TIFF)
// as it was.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <time.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "resource_use.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using uvo_test::runTool;

// A file that cannot be opened gives an empty vector and no failure here, so the tests that
// compare its result with known, non-empty bytes also notice an output that has vanished.
Bytes readAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces whatever the path held. The stream closes as the function returns, so the library or a
// tool can open the file straight afterwards.
void writeAll(const std::string &path, const Bytes &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Most significant byte first, the order of PNG and JPEG 2000 headers: 280 becomes 00 00 01 18.
// The four bytes must already exist in b, since nothing here makes it grow.
void putBig32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Least significant byte first, the order of BMP and of "II" TIFF files: 0x7FFFFFFF becomes FF FF
// FF 7F.
void putLittle32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Sets one tag of the first directory of a little-endian classic TIFF to a
// single LONG value.
void setTiffTag(Bytes &b, uint16_t tag, uint32_t value) {
  ASSERT_GE(b.size(), 8u);
  // libtiff's mode "w" uses the byte order of the host, so on a big-endian machine the fixture
  // stops here instead of being patched in the wrong order.
  ASSERT_EQ(b[0], 'I');
  // Bytes 4 to 7 of the header hold the offset of the first directory. The cast keeps the top
  // byte's shift out of the sign bit of int.
  const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  const uint32_t count = b[ifd] | b[ifd + 1] << 8;
  for (uint32_t i = 0; i < count; ++i) {
    // A directory is a 2-byte entry count followed by entries of 12 bytes: tag at 0, type at 2,
    // count at 4, value at 8. The third entry (i = 2) thus starts at ifd + 26.
    const size_t at = ifd + 2 + 12 * i;
    if ((b[at] | b[at + 1] << 8) != tag) continue;
    // The type is rewritten with the value because the entry may have been stored as a SHORT,
    // whose 16 bits could not carry a claim such as 0x7FFFFFFF. One LONG fills the 4-byte value
    // field, so no offset to other data is involved.
    b[at + 2] = 4, b[at + 3] = 0;  // LONG
    putLittle32(b, at + 4, 1);
    putLittle32(b, at + 8, value);
    return;
  }
  FAIL() << "no tag " << tag;
}

// A small TIFF written with libtiff; extra sets the tags that differ.
void writeTiff(const std::string &path, uint32_t cols, uint32_t rows, uint16_t bits, uint16_t samples,
               uint16_t photometric, uint16_t compression, const std::function<void(TIFF *)> &extra = {}) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, cols);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // All rows go into one strip, so the directory has a single strip offset and byte count.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  // Runs after the common tags, so it can override them, and before the first scanline, since
  // libtiff settles the layout once data are written.
  if (extra) extra(t);
  // The size follows from width, depth and samples, so it is asked for only after those tags are
  // set: 64 pixels of 1 bit give 8 bytes.
  const tmsize_t rowBytes = TIFFScanlineSize(t);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
  for (uint32_t y = 0; y < rows; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((y * 7 + i * 13) % 251);
    ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
  }
  // Closing writes the directory, which setTiffTag needs to find in the file.
  TIFFClose(t);
}

using uvo_test::cpuSeconds;
using uvo_test::resetPeak;
using uvo_test::statusKb;

// What one run cost and how it ended. rc is 0 on success, -2 when no process object could be made,
// and otherwise the code of the set-up or of the run.
struct Outcome {
  int rc = 0;
  double seconds = 0;     // processor time
  uint64_t growthKb = 0;  // peak resident size above the size at the start
};

// Runs setUp on a new process object and then the process itself, unless setUp returned nonzero;
// that code then becomes the result. Destroying the object falls inside the measured time, and the
// peak is read after it.
Outcome measured(const std::function<int(ProcessADT *)> &setUp) {
  // The peak is reset before the base is read, so memory used by earlier cases in the same test
  // program does not count as growth of this one.
  resetPeak();
  const uint64_t base = statusKb("VmRSS:");
  const double start = cpuSeconds();
  Outcome o;
  ProcessADT *p = QIL_createProcessADT();
  o.rc = p == nullptr ? -2 : setUp(p);
  if (o.rc == 0) o.rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  o.seconds = cpuSeconds() - start;
  const uint64_t peak = statusKb("VmHWM:");
  // Both values are unsigned, so a peak below the base would wrap to a huge growth without this
  // check.
  o.growthKb = peak > base ? peak - base : 0;
  return o;
}

/* Sets up a file input, an inversion and a file output. The inversion makes
 * the run decode: a whole-file shortcut would copy a damaged page or stream
 * as it stands (a TIFF page into a TIFF file, a JPEG file into a JPEG file),
 * and these tests are about damage a decoder sees. */
int decodingRun(ProcessADT *p, const std::string &in, uint32_t inType, const std::string &out,
                uint32_t outType) {
  // Rows, columns and channels are passed as 0: these formats state them in their own headers,
  // unlike the raw input in a later test.
  int rc = QIL_setFileNameIn(p, in.c_str(), inType, 0, 0, 0, 1, 8, 0);
  if (rc == 0) rc = QIL_setInvert(p);
  return rc != 0 ? rc : QIL_setFileNameOut(p, out.c_str(), outType, 1);
}

Outcome convertFile(const std::string &in, uint32_t inType, const std::string &out, uint32_t outType) {
  return measured([&](ProcessADT *p) { return decodingRun(p, in, inType, out, outType); });
}

const double kMostSeconds = 1.0 * uvo_test::timeAllowance();
// In kilobytes, as growthKb is: 64 * 1024 KB is 64 MB before the allowance is applied.
const uint64_t kMostGrowthKb = 64 * 1024 * uvo_test::memoryAllowance();

// The fixture makers are public because the case table calls them through a plain DamagedFiles
// reference, which protected members would not permit from the test's derived class.
class DamagedFiles : public uvo_test::ScratchDirTest {
 public:
  // A gray gradient as a J2K code stream, whose single tile is the image.
  Bytes j2kStream(uint32_t cols, uint32_t rows) {
    const std::string pgm = path("gradient.pgm"), j2k = path("gradient.j2k");
    const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    EXPECT_EQ(runTool({"/usr/bin/convert", "-size", size, "gradient:", "-depth", "8", pgm}).exitCode, 0);
    auto r = runTool({"opj_compress", "-n", "3", "-i", pgm, "-o", j2k});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return readAll(j2k);
  }

  // A small JPEG cut short in its entropy-coded data.
  std::string truncatedJpeg() {
    const std::string jpg = path("whole.jpg"), cut = path("cut.jpg");
    EXPECT_EQ(runTool({"/usr/bin/convert", "-size", "64x48", "plasma:fractal", "-seed", "3", jpg}).exitCode,
              0);
    Bytes b = readAll(jpg);
    // The JPEG headers stand at the front, so dropping the second half keeps them whole and the
    // damage shows only once decoding has begun.
    b.resize(b.size() / 2);
    writeAll(cut, b);
    return cut;
  }
};

// make writes the damaged file to the path it is given; type is the input format the library is
// then told to expect.
struct DamagedCase {
  const char *name;
  uint32_t type;
  std::function<void(DamagedFiles &, const std::string &)> make;
};

TEST_F(DamagedFiles, FailCleanlyAtOnceInLittleMemory) {
  const std::vector<DamagedCase> cases = {
      {"bmp-height-claim", QIL_ImageBmp,
       [](DamagedFiles &t, const std::string &file) {
         // The BMP3: prefix chooses the format, as the file name ends in .in and says nothing
         // about it.
         ASSERT_EQ(runTool({"/usr/bin/convert", "-size", "32x8", "gradient:red-blue", "-type", "TrueColor",
                            "BMP3:" + file})
                       .exitCode,
                   0);
         Bytes b = readAll(file);
         // The height field: 14 bytes of file header, then 4 of header size and 4 of width, put it
         // at offset 22.
         putLittle32(b, 22, 0x7FFFFFFF);
         writeAll(file, b);
       }},
      {"tiff-height-claim", QIL_ImageTiff,
       [](DamagedFiles &, const std::string &file) {
         writeTiff(file, 32, 8, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
         Bytes b = readAll(file);
         setTiffTag(b, TIFFTAG_IMAGELENGTH, 0x7FFFFFFF);
         // Changed together with the height so that the file still claims one strip. With 8 rows a
         // strip the claim would mean 268435456 strips against a single stored offset.
         setTiffTag(b, TIFFTAG_ROWSPERSTRIP, 0x7FFFFFFF);
         writeAll(file, b);
       }},
      {"g3-width-changed", QIL_ImageTiff,
       [](DamagedFiles &, const std::string &file) {
         writeTiff(file, 64, 32, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3);
         Bytes b = readAll(file);
         // The coded runs of each row still add up to 64 pixels, not the 100 now claimed.
         setTiffTag(b, TIFFTAG_IMAGEWIDTH, 100);
         writeAll(file, b);
       }},
      {"j2k-100000-rows-claimed", QIL_ImageJ2k,
       [](DamagedFiles &t, const std::string &file) {
         Bytes b = t.j2kStream(32, 24);
         // The image height in the SIZ segment: start marker, SIZ marker, length and capabilities
         // take 2 bytes each and the width 4, so it begins at 12. The tile height stays 24, and
         // 100000 rows thus mean 4167 rows of tiles.
         putBig32(b, 12, 100000);
         writeAll(file, b);
       }},
      // Twelve tiles of 24 rows laid out where the data hold one.
      {"j2k-280-rows-claimed", QIL_ImageJ2k,
       [](DamagedFiles &t, const std::string &file) {
         Bytes b = t.j2kStream(32, 24);
         putBig32(b, 12, 280);
         writeAll(file, b);
       }},
      {"tiff-float-samples", QIL_ImageTiff,
       [](DamagedFiles &, const std::string &file) {
         writeTiff(file, 16, 4, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                   [](TIFF *t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); });
       }},
      {"tiff-signed-samples", QIL_ImageTiff,
       [](DamagedFiles &, const std::string &file) {
         writeTiff(file, 16, 4, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                   [](TIFF *t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT); });
       }},
      {"tiff-cmyk-three-samples", QIL_ImageTiff,
       [](DamagedFiles &, const std::string &file) {
         // The CMYK ink set calls for four inks, while each pixel has three samples.
         writeTiff(file, 16, 4, 8, 3, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE,
                   [](TIFF *t) { TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK); });
       }},
      {"png-huge-text-chunk", QIL_ImagePng,
       [](DamagedFiles &, const std::string &file) {
         // Signature, a 1x1 gray IHDR, and a tEXt chunk that claims nearly
         // 2 GB of which the file holds 16 bytes: 57 bytes in all.
         Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
         // Kept apart from the 4-byte length before it because a PNG checksum covers the chunk
         // type and data but not the length.
         const Bytes ihdr = {'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
         b.insert(b.end(), ihdr.begin(), ihdr.end());
         b.resize(b.size() + 4);
         // The checksum is right, so the header chunk passes and the text chunk is the only
         // damage.
         putBig32(b, b.size() - 4, uint32_t(crc32(0, ihdr.data(), uInt(ihdr.size()))));
         // The length 0x7FFFFF00 is 2147483392, still within the 2^31-1 that PNG allows, so it is
         // not refused merely for being out of range.
         const Bytes text = {0x7F, 0xFF, 0xFF, 0x00, 't', 'E', 'X', 't'};
         b.insert(b.end(), text.begin(), text.end());
         for (int i = 0; i < 16; ++i) b.push_back(uint8_t('a' + i));
         writeAll(file, b);
       }},
  };
  for (const DamagedCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path(std::string(c.name) + ".in"), out = path(std::string(c.name) + ".tif");
    c.make(*this, in);
    // An ASSERT inside make or its helpers returns only from that function, so the test has to
    // stop itself here before it runs a badly made fixture.
    if (HasFatalFailure()) return;
    LogCapture log;
    Outcome o = convertFile(in, c.type, out, QIL_ImageTiff);
    EXPECT_NE(o.rc, 0);
    EXPECT_LT(o.seconds, kMostSeconds);
    EXPECT_LT(o.growthKb, kMostGrowthKb);
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a failed run left " << out;
  }
}

// A caller's rows that claim 2^31-1 rows of 32 pixels and stop after 40:
// the TIFF writer sets up no strip tables for the claimed height, and the
// run stops at the first row that does not come.
int32_t fortyRows(uint8_t **chunk, void *user) {
  // Static because the caller reads the rows through *chunk after this function has returned.
  static uint8_t rows[40 * 32];
  int *calls = static_cast<int *>(user);
  // The count lives with the caller, so each run starts afresh. The first call delivers 40 * 32 =
  // 1280 bytes, and later ones return 0, the end of the data.
  if ((*calls)++ > 0) return 0;
  for (size_t i = 0; i < sizeof rows; ++i) rows[i] = uint8_t(i);
  *chunk = rows;
  return int32_t(sizeof rows);
}

TEST_F(DamagedFiles, WritersAllocateNothingForAClaimedHeight) {
  for (uint32_t compression :
       {uint32_t(QIL_CompressNone), uint32_t(QIL_CompressJpeg), uint32_t(QIL_CompressFlate)}) {
    SCOPED_TRACE(compression);
    const std::string out = path("claimed.tif");
    const Bytes before = {'k', 'e', 'e', 'p'};
    // Written again for each compression, so every round starts from an existing output that the
    // failed run must leave alone.
    writeAll(out, before);
    int calls = 0;
    Outcome o = measured([&](ProcessADT *p) {
      int rc = QIL_setDataIn(p, &calls, fortyRows, QIL_ImageRaw, 0x7FFFFFFF, 32, 1, 1, 8, 0);
      if (rc == 0) rc = QIL_setFileNameOut(p, out.c_str(), QIL_ImageTiff, 1);
      if (rc == 0) rc = QIL_setCompressionType(p, compression);
      return rc;
    });
    EXPECT_NE(o.rc, 0);
    EXPECT_LT(o.seconds, kMostSeconds);
    EXPECT_LT(o.growthKb, kMostGrowthKb);
    EXPECT_EQ(readAll(out), before);
  }
}

TEST_F(DamagedFiles, RawFileTooShortForItsGeometryIsRefused) {
  const std::string in = path("short.raw");
  // At 10 one-byte columns, 50 bytes are 5 rows out of the 2^31-1 claimed below.
  writeAll(in, Bytes(50, 7));
  LogCapture log;
  Outcome o = measured([&](ProcessADT *p) {
    int rc = QIL_setFileNameIn(p, in.c_str(), QIL_ImageRaw, 0x7FFFFFFF, 10, 1, 1, 8, 0);
    return rc != 0 ? rc : QIL_setFileNameOut(p, path("short.png").c_str(), QIL_ImagePng, 1);
  });
  EXPECT_NE(o.rc, 0);
  EXPECT_LT(o.seconds, kMostSeconds);
  EXPECT_TRUE(log.mentions("raw input file too short")) << log.all();
}

// ---- existing outputs --------------------------------------------------------

TEST_F(DamagedFiles, AFailedRunLeavesTheExistingOutputAsItWas) {
  const std::string damaged = truncatedJpeg();
  const struct {
    uint32_t type;
    const char *name;
  } outputs[] = {{QIL_ImageTiff, "old.tif"}, {QIL_ImagePng, "old.png"}, {QIL_ImageJpeg, "old.jpg"},
                 {QIL_ImageBmp, "old.bmp"},  {QIL_ImageJp2, "old.jp2"}, {QIL_ImageJ2k, "old.j2k"},
                 {QIL_ImageRaw, "old.raw"},  {QIL_ImagePdf, "old.pdf"}, {QIL_ImagePostScript, "old.ps"}};
  const Bytes known = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's', '\n'};
  for (const auto &o : outputs) {
    SCOPED_TRACE(o.name);
    const std::string out = path(o.name);
    writeAll(out, known);
    // Listed after the old output and the JPEG fixtures are in place, so any difference afterwards
    // comes from the run itself.
    const std::vector<std::string> before = entries();
    Outcome r = measured([&](ProcessADT *p) { return decodingRun(p, damaged, QIL_ImageJpeg, out, o.type); });
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(readAll(out), known);
    EXPECT_EQ(entries(), before) << "a temporary file was left behind";
  }
}

TEST_F(DamagedFiles, AFinishedRunReplacesTheFileAndKeepsItsPermissions) {
  const std::string out = path("kept.png");
  writeAll(out, {'o', 'l', 'd'});
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  Bytes pixels(12 * 8 * 3, 90);
  Outcome r = measured([&](ProcessADT *p) {
    // Rows come before columns in this call (8, then 12), while identify prints the width first,
    // hence "12 8" below.
    int rc = QIL_setBufferIn(p, pixels.data(), uint32_t(pixels.size()), QIL_ImageRaw, 8, 12, 3, 1, 8, 0, 0);
    return rc != 0 ? rc : QIL_setFileNameOut(p, out.c_str(), QIL_ImagePng, 1);
  });
  ASSERT_EQ(r.rc, 0);
  auto identify = runTool({"/usr/bin/identify", "-format", "%w %h", out});
  EXPECT_EQ(identify.output, "12 8");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.png"});
}

TEST_F(DamagedFiles, AFailedAppendLeavesEveryEarlierPage) {
  const std::string tif = path("pages.tif");
  for (int page = 0; page < 2; ++page) {
    // The pages are flat grays of 40 and 140, so they differ in content.
    Bytes pixels(16 * 8, uint8_t(40 + page * 100));
    Outcome r = measured([&](ProcessADT *p) {
      int rc = QIL_setBufferIn(p, pixels.data(), uint32_t(pixels.size()), QIL_ImageRaw, 8, 16, 1, 1, 8, 0, 0);
      return rc != 0 ? rc : QIL_setFileNameAppend(p, tif.c_str(), QIL_ImageTiff, 1);
    });
    ASSERT_EQ(r.rc, 0);
  }
  const Bytes twoPages = readAll(tif);
  const std::string damaged = truncatedJpeg();
  Outcome r = measured([&](ProcessADT *p) {
    int rc = QIL_setFileNameIn(p, damaged.c_str(), QIL_ImageJpeg, 0, 0, 0, 1, 8, 0);
    return rc != 0 ? rc : QIL_setFileNameAppend(p, tif.c_str(), QIL_ImageTiff, 1);
  });
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(readAll(tif), twoPages);
  // With -D tiffinfo also decodes the image data, so the check covers the strips as well as the
  // directories.
  auto info = runTool({"/usr/bin/tiffinfo", "-D", tif});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  size_t pages = 0;
  for (size_t at = info.output.find("TIFF Directory"); at != std::string::npos;
       at = info.output.find("TIFF Directory", at + 1))
    ++pages;
  EXPECT_EQ(pages, 2u) << info.output;
  // Leaves out the first letter to match both "Error" and "error".
  EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
}

}  // namespace

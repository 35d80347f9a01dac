// The PSD module: documents written by ImageMagick compared sample for
// sample with ImageMagick's own decoding, from every source kind, as rows
// and as a frame, at 8 and 16 bits; the module's attributes, texts and
// refusals on documents written byte by byte; truncated documents.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include "image_tools.h"
#include "module_record.h"
#include "psd_fixture.h"
#include "uvopsd.h"

extern "C" {
// The linker does not check parameter types under C linkage, so these declarations have to agree
// by hand with the module's own definitions. As the tests use them, the info, frame and version
// calls return 1 on success and 0 on refusal, while the row call returns the number of bytes
// written, or 0.
int ryxPSDGetInfo(ryx_info *info);
int32_t ryxPSDReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size);
int ryxPSDToFrameBuffer(ryx_info *info);
void ryxDestroyPSD(ryx_info *info);
int ryxGetPsdVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro);
}

namespace {

// The ImageMagick documents are 66 pixels. The odd width gives a single-channel 8-bit row an odd
// length of 11 bytes.
const int kWidth = 11, kHeight = 6;

struct MagickCase {
  const char *format;  // "psd" or "psb"
  int depth;
  const char *space;  // "gray", "rgb" or "cmyk"
  bool alpha;
  bool rle;
};

// gtest needs parameter names that are unique and made of letters, digits or underscores, so each
// field adds its own part: {"psb", 16, "cmyk", true, false} becomes psb16cmykAlphaRaw.
std::string caseName(const MagickCase &c) {
  return std::string(c.format) + std::to_string(c.depth) + c.space + (c.alpha ? "Alpha" : "") +
         (c.rle ? "Rle" : "Raw");
}

// Samples of the document's composite as ImageMagick decodes them: map is
// "gray", "rgb" or "cmyk"; alphaOnly extracts the alpha channel instead.
// 16-bit samples come most significant byte first.
Bytes magickDecode(const std::string &path, const std::string &map, bool alphaOnly, int depth) {
  ScratchDir dir;
  const std::string out = dir.path("decoded.raw");
  // ImageMagick un-blends a composite with alpha against white unless told
  // not to; the samples as stored are what a reader hands out.
  std::vector<std::string> args = {"/usr/bin/convert", "-define", "psd:alpha-unblend=off", path + "[0]"};
  // Extracting turns the alpha channel into a gray image, which is why the output prefix below is
  // "gray" in that case, whatever map says.
  if (alphaOnly) args.insert(args.end(), {"-alpha", "extract"});
  args.insert(args.end(),
              {"-depth", std::to_string(depth), "-endian", "MSB", (alphaOnly ? "gray" : map) + ":" + out});
  ToolResult r = runTool(args);
  // gtest's ASSERT macros cannot be used in a function that returns a value. The exception ends
  // the calling test as a failure instead.
  if (r.exitCode != 0) throw std::runtime_error("convert failed: " + r.output);
  return readBytes(out);
}

// A document ImageMagick wrote, and its samples as ImageMagick decodes
// them in the file's channel order and coding: colour channels (CMYK as
// PSD stores it, 0 for full ink) then alpha, 16-bit samples most
// significant byte first.
struct MagickDoc {
  Bytes file;
  Bytes samples;
  // Counts alpha too: 5 for CMYK with alpha.
  int channels = 0;
};

// Writes a pattern as PAM, has convert turn it into the document, then decodes that document again
// for the expected samples. The pattern itself could not serve as the expectation for CMYK,
// because the PAM holds RGB and convert changes the values.
MagickDoc makeMagickDoc(const MagickCase &c) {
  ScratchDir dir;
  const std::string space = c.space;
  const bool gray = space == "gray", cmyk = space == "cmyk";
  // CMYK documents start from an RGB source, so CMYK with alpha has 4 channels here but 5 in the
  // finished document.
  const int pamChannels = (gray ? 1 : 3) + (c.alpha ? 1 : 0);
  const size_t sampleBytes = c.depth == 16 ? 2 : 1;
  const std::string pam = dir.path("source.pam"), doc = dir.path(std::string("doc.") + c.format);
  // The pattern has to fill the image exactly: 16-bit RGB with alpha takes 11 * 6 * 4 * 2 = 528
  // bytes.
  writePam(
      pam, kWidth, kHeight, pamChannels, c.depth,
      patternBytes(size_t(kWidth * kHeight * pamChannels) * sampleBytes, uint32_t(c.depth + pamChannels)));
  std::vector<std::string> args = {"/usr/bin/convert", pam};
  if (cmyk) args.insert(args.end(), {"-colorspace", "cmyk"});
  // The format prefix on the output name selects the PSD or PSB writer explicitly.
  args.insert(args.end(), {"-depth", std::to_string(c.depth), "-compress", c.rle ? "RLE" : "None",
                           std::string(c.format) + ":" + doc});
  ToolResult r = runTool(args);
  if (r.exitCode != 0) throw std::runtime_error("convert failed: " + r.output);

  MagickDoc out;
  out.file = readBytes(doc);
  const size_t colours = gray ? 1 : cmyk ? 4 : 3;
  out.channels = int(colours) + (c.alpha ? 1 : 0);
  Bytes colour = magickDecode(doc, space, false, c.depth);
  // ImageMagick's raw CMYK has 0 for no ink, the reverse of the stored form. Inverting byte by
  // byte is also right for 16-bit samples, since no carry passes between the bytes: 0x1234 becomes
  // 0xEDCB, which is 65535 - 0x1234.
  if (cmyk)
    for (uint8_t &b : colour) b = uint8_t(~b);
  Bytes alpha = c.alpha ? magickDecode(doc, space, true, c.depth) : Bytes();
  const size_t pixels = size_t(kWidth * kHeight), colourBytes = colours * sampleBytes;
  // The loop below computes its iterator ranges from these sizes, so a short decode has to stop
  // here. For 8-bit CMYK with alpha, colour must be 264 bytes and alpha 66.
  if (colour.size() != pixels * colourBytes || alpha.size() != (c.alpha ? pixels * sampleBytes : 0))
    throw std::runtime_error("unexpected decoded size");
  // Interleaves the two decodes pixel by pixel. With 16-bit RGB and alpha, pixel 2 takes colour
  // bytes 12 to 17 and then alpha bytes 4 and 5.
  for (size_t p = 0; p < pixels; ++p) {
    out.samples.insert(out.samples.end(), colour.begin() + long(p * colourBytes),
                       colour.begin() + long((p + 1) * colourBytes));
    if (c.alpha)
      out.samples.insert(out.samples.end(), alpha.begin() + long(p * sampleBytes),
                         alpha.begin() + long((p + 1) * sampleBytes));
  }
  return out;
}

// What the module delivers of samples stored most significant byte first:
// 16-bit samples reduced to their high byte, or kept low byte first.
Bytes delivered(const Bytes &stored, int depth, int destBits) {
  // 8-bit samples pass through unchanged even when 16 bits are asked for; nothing is widened.
  if (depth != 16) return stored;
  Bytes out;
  // The stored pair 0x12 0x34 gives 0x34 0x12 at 16 bits and 0x12 at 8. The reduction cuts and
  // does not round, so 0x12FF also gives 0x12.
  for (size_t i = 0; i + 1 < stored.size(); i += 2) {
    if (destBits == 16) out.push_back(stored[i + 1]);
    out.push_back(stored[i]);
  }
  return out;
}

// Every row through ReadNextScanLine, each asked with exactly linesize
// bytes after the first.
Bytes readAllRows(ModuleRecord &r) {
  // The first call may be the one that opens the document, so linesize may not be known yet. The
  // whole 65536-byte buffer is offered and the return value tells the length of a line.
  Bytes rows, row(size_t(1) << 16);
  int32_t first = ryxPSDReadNextScanLine(r.get(), row.data(), int32_t(row.size()));
  // Any failure yields an empty result, which cannot equal the non-empty rows the callers expect.
  if (first <= 0) return Bytes();
  rows.insert(rows.end(), row.begin(), row.begin() + first);
  // Row 0 is already taken. srcheight and linesize are read only now, after the first call has had
  // the chance to set them.
  for (int32_t y = 1; y < r->srcheight; ++y) {
    int32_t got = ryxPSDReadNextScanLine(r.get(), row.data(), r->linesize);
    if (got != r->linesize) return Bytes();
    rows.insert(rows.end(), row.begin(), row.begin() + got);
  }
  return rows;
}

int32_t psbFlagType(const std::string &format) { return format == "psb" ? ryxPSB : ryxPSD; }

class MagickDocuments : public ::testing::TestWithParam<MagickCase> {};

TEST_P(MagickDocuments, RowsAndFrameMatchImageMagick) {
  const MagickCase c = GetParam();
  const MagickDoc doc = makeMagickDoc(c);
  const std::string space = c.space;
  const int32_t colorspace = space == "gray" ? 14 : space == "cmyk" ? 28 : 17;
  for (int destBits : {8, 16}) {
    const Bytes expected = delivered(doc.samples, c.depth, destBits);
    // Rows are 16 bits wide only when both the document and the destination are; an 8-bit document
    // stays at 8 when 16 is asked for.
    const int bits = c.depth == 16 && destBits == 16 ? 16 : 8;
    for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
      SCOPED_TRACE(std::string(kindName(kind)) + " at " + std::to_string(destBits) + " bits");
      ModuleRecord r(ryxDestroyPSD);
      r.setSource(kind, doc.file, kind == Kind::File ? 5 : 0);
      if (kind == Kind::Function) r.setFunctionPieces(13);
      r->srctype = psbFlagType(c.format);
      r->destbitspersample = destBits;
      // The header is read first and the rows are then taken from the same record, so this also
      // covers going from the header call to the row calls.
      ASSERT_EQ(ryxPSDGetInfo(r.get()), 1);
      EXPECT_EQ(r->srcwidth, kWidth);
      EXPECT_EQ(r->srcheight, kHeight);
      EXPECT_EQ(r->srccolorspace, colorspace);
      EXPECT_EQ(r->srcbitspersample, bits);
      EXPECT_EQ(r->alphacount, c.alpha ? 1 : 0);
      EXPECT_EQ(r->srcsamplesperpixel, doc.channels);
      EXPECT_EQ(readAllRows(r), expected);
      // 16-bit RGB with alpha gives 11 * 4 * 16 / 8 = 88 bytes a line, or 44 when reduced to 8
      // bits.
      EXPECT_EQ(r->linesize, kWidth * doc.channels * bits / 8);
      EXPECT_EQ(r->rawchannels, doc.channels);
      // Set only when 16-bit samples are being reduced, not for every 16-bit document.
      EXPECT_EQ(r->src16bit, c.depth == 16 && destBits != 16 ? 1 : 0);
      EXPECT_EQ(r->linecount, kHeight);
    }
    // The frame needs a fresh record, because the module refuses a frame once rows have been
    // taken. The source kind changes with the destination depth: a buffer at 8 bits, a function at
    // 16.
    ModuleRecord r(ryxDestroyPSD);
    r.setSource(destBits == 8 ? Kind::Buffer : Kind::Function, doc.file);
    r->srctype = psbFlagType(c.format);
    r->destbitspersample = destBits;
    ASSERT_EQ(ryxPSDToFrameBuffer(r.get()), 1);
    EXPECT_EQ(r->fbufwidth, kWidth);
    EXPECT_EQ(r->fbufheight, kHeight);
    // Differs from the header and row calls above: for a 16-bit document reduced to 8 bits they
    // report 8, but the frame call reports 16.
    EXPECT_EQ(r->srcbitspersample, c.depth) << "the document's depth";
    // The frame equals the concatenated rows, so it has the same interleaving and sample order and
    // no padding between lines.
    EXPECT_EQ(r.takeFrame(), expected) << "frame at " << destBits << " bits";
  }
}

// The loops give 2 * 2 * 3 * 2 * 2 = 48 documents, one test each.
INSTANTIATE_TEST_SUITE_P(Psd, MagickDocuments, ::testing::ValuesIn([] {
                           std::vector<MagickCase> cases;
                           for (const char *format : {"psd", "psb"})
                             for (int depth : {8, 16})
                               for (const char *space : {"gray", "rgb", "cmyk"})
                                 for (bool alpha : {false, true})
                                   for (bool rle : {false, true})
                                     cases.push_back({format, depth, space, alpha, rle});
                           return cases;
                         }()),
                         [](const ::testing::TestParamInfo<MagickCase> &info) {
                           return caseName(info.param);
                         });

// A record pointed at a document written byte by byte.
void pointAt(ModuleRecord &r, const Bytes &bytes, int32_t srctype = ryxPSD, int32_t destBits = 8) {
  // Only prepares the record. The document is opened by whichever module call the test makes
  // first.
  r.setSource(Kind::Buffer, bytes);
  r->srctype = srctype;
  r->destbitspersample = destBits;
}

TEST(PsdModule, VariantMustMatchTheSourceType) {
  // Both documents are built from the same pattern and differ in the version field alone, so a
  // refusal can only come from the mismatch with srctype.
  PsdFile psb = patternPsd(3, 3, 2, 2, 8, 1);
  psb.version = 2;
  const Bytes psbBytes = encodePsd(psb), psdBytes = encodePsd(patternPsd(3, 3, 2, 2, 8, 1));
  struct Case {
    const Bytes *bytes;
    int32_t srctype;
    bool opens;
  };
  // The mismatch is tried in both directions, and ryxTIFF stands for a type that fits neither
  // version.
  for (const Case &c :
       {Case{&psbBytes, ryxPSD, false}, Case{&psdBytes, ryxPSB, false}, Case{&psdBytes, ryxTIFF, false},
        Case{&psbBytes, ryxPSB, true}, Case{&psdBytes, ryxPSD, true}}) {
    ModuleRecord r(ryxDestroyPSD);
    pointAt(r, *c.bytes, c.srctype);
    EXPECT_EQ(ryxPSDGetInfo(r.get()), c.opens ? 1 : 0) << c.srctype;
    EXPECT_EQ(r.reported("Unable to initialize input."), !c.opens);
    EXPECT_EQ(r->state, c.opens ? ryxINITEDREAD : ryxDEFAULTSTATE);
    // 64 bytes is more than the 2 * 3 = 6 a line needs, so a failed read here is not a matter of
    // buffer size. It shows that a record whose opening failed still yields no rows.
    uint8_t row[64];
    if (!c.opens) {
      EXPECT_EQ(ryxPSDReadNextScanLine(r.get(), row, 64), 0);
    }
  }
}

TEST(PsdModule, SixteenBitSamplesReducedOrKeptLowByteFirst) {
  PsdFile psd = patternPsd(3, 3, 5, 2, 16, 4);
  const Bytes stored = interleavePlanes(psd);
  for (int destBits : {8, 16}) {
    ModuleRecord r(ryxDestroyPSD);
    pointAt(r, encodePsd(psd), ryxPSD, destBits);
    // No header call comes first: the row call has to open the document and set linesize and
    // srcbitspersample by itself. Five pixels of three channels make 15 samples, so a line is 15
    // or 30 bytes.
    Bytes rows = readAllRows(r);
    EXPECT_EQ(r->linesize, destBits == 16 ? 30 : 15);
    EXPECT_EQ(r->srcbitspersample, destBits == 16 ? 16 : 8);
    EXPECT_EQ(rows, delivered(stored, 16, destBits));
  }
}

TEST(PsdModule, RowBufferMustHoldALine) {
  ModuleRecord r(ryxDestroyPSD);
  PsdFile psd = patternPsd(3, 3, 4, 2, 8, 4);
  pointAt(r, encodePsd(psd));
  uint8_t row[12];
  // A line is 4 pixels * 3 channels = 12 bytes, so this is one byte short. The refusal must not
  // use up a row: the next call, with 12 bytes, still gets the first one.
  EXPECT_EQ(ryxPSDReadNextScanLine(r.get(), row, 11), 0);
  EXPECT_TRUE(r.reported("Not enough space in buffer for one line"));
  EXPECT_EQ(r->state, ryxREADINGLINES) << "the reader stays";
  ASSERT_EQ(ryxPSDReadNextScanLine(r.get(), row, 12), 12);
  const Bytes stored = interleavePlanes(psd);
  EXPECT_EQ(Bytes(row, row + 12), Bytes(stored.begin(), stored.begin() + 12));
  ASSERT_EQ(ryxPSDReadNextScanLine(r.get(), row, 12), 12);
  // The document has two rows and both are taken by now.
  EXPECT_EQ(ryxPSDReadNextScanLine(r.get(), row, 12), 0) << "past the last row";
  EXPECT_TRUE(r.reported("Error reading image data"));
}

// A frame asked for once rows have started: the row staging buffer goes; the
// frame is read while no row was taken and refused after one was.
TEST(PsdModule, FrameAfterRowReads) {
  PsdFile psd = patternPsd(3, 3, 4, 2, 8, 4);
  uint8_t row[12];
  {
    ModuleRecord r(ryxDestroyPSD);
    pointAt(r, encodePsd(psd));
    // A one-byte buffer is a way to start row reading without taking a row, which leaves the frame
    // call below still allowed.
    EXPECT_EQ(ryxPSDReadNextScanLine(r.get(), row, 1), 0) << "set up, then too small";
    ASSERT_EQ(ryxPSDToFrameBuffer(r.get()), 1);
    EXPECT_EQ(r.takeFrame(), interleavePlanes(psd));
  }
  ModuleRecord r(ryxDestroyPSD);
  pointAt(r, encodePsd(psd));
  ASSERT_EQ(ryxPSDReadNextScanLine(r.get(), row, 12), 12);
  // The header call in mid-read must succeed without starting over; if it rewound the reader, the
  // frame request below would no longer be refused.
  EXPECT_EQ(ryxPSDGetInfo(r.get()), 1) << "the attributes stand while rows are read";
  EXPECT_EQ(ryxPSDToFrameBuffer(r.get()), 0);
  EXPECT_TRUE(r.reported("Error reading image data"));
  EXPECT_EQ(r->fbuffer, nullptr);
}

// Mode 7 has no colour channels, so all three count as alpha and alphacount equals
// srcsamplesperpixel.
TEST(PsdModule, MultichannelRowsAreAllAlpha) {
  PsdFile psd = patternPsd(7, 3, 4, 2, 8, 6);
  ModuleRecord r(ryxDestroyPSD);
  pointAt(r, encodePsd(psd));
  ASSERT_EQ(ryxPSDGetInfo(r.get()), 1);
  EXPECT_EQ(r->srccolorspace, 21);
  EXPECT_EQ(r->fbufcolorspace, 6);
  EXPECT_EQ(r->alphacount, 3);
  EXPECT_EQ(r->srcsamplesperpixel, 3);
  EXPECT_EQ(readAllRows(r), interleavePlanes(psd));
  EXPECT_EQ(r->rawchannels, 3);
}

TEST(PsdModule, IndexedRowsAreRgbFromThePalette) {
  PsdFile psd = patternPsd(2, 1, 4, 2, 8, 6);
  // The palette is stored as three planes of 256 bytes, all reds, then greens, then blues. Index
  // 10 therefore takes bytes 10, 266 and 522.
  psd.colorModeData = patternBytes(768, 2);
  ModuleRecord r(ryxDestroyPSD);
  pointAt(r, encodePsd(psd));
  ASSERT_EQ(ryxPSDGetInfo(r.get()), 1);
  EXPECT_EQ(r->srccolorspace, 19);
  EXPECT_EQ(r->fbufcolorspace, 8);
  // Three samples come out for each pixel although the document stores one channel, because the
  // palette is applied while reading.
  EXPECT_EQ(r->srcsamplesperpixel, 3);
  Bytes expected;
  for (uint8_t i : psd.planes[0])
    expected.insert(expected.end(),
                    {psd.colorModeData[i], psd.colorModeData[256 + i], psd.colorModeData[512 + i]});
  EXPECT_EQ(readAllRows(r), expected);
}

// Resolution, profile, alpha names and display records; a record that
// still holds a profile and names of an earlier header read gets them
// replaced.
TEST(PsdModule, HeaderAttributesReplaceEarlierOnes) {
  PsdFile psd = patternPsd(3, 5, 2, 2, 8, 6);
  const Bytes profile = patternBytes(77, 5);
  // Resolutions are 16.16 fixed point. 0x012BC000 is 299 + 0xC000 / 65536 = 299.75, which has to
  // come out as 300, so the value is rounded and not cut; 0x00960000 is exactly 150. Of the two
  // alpha channels only the first gets a name.
  psd.resources = {resolutionResource(0x012BC000, 0x00960000), profileResource(profile),
                   alphaNamesResource({"Mask"}),
                   alphaDisplayResource({{0, {1, 2, 3, 4}, 60}, {1, {5, 6, 7, 8}, 70}})};
  ModuleRecord r(ryxDestroyPSD);
  pointAt(r, encodePsd(psd));
  // Leftovers of an earlier read. alphacount tells how many entries alphanames holds, so the two
  // are set together, as are the profile and its length.
  r->srciccprofile = static_cast<uint8_t *>(malloc(9));
  r->srciccprofilelen = 9;
  r->alphacount = 1;
  r->alphanames = static_cast<char **>(malloc(sizeof(char *)));
  r->alphanames[0] = strdup("old");
  ASSERT_EQ(ryxPSDGetInfo(r.get()), 1);
  EXPECT_EQ(r->srcxdpi, 300.0f);
  EXPECT_EQ(r->srcydpi, 150.0f);
  // Stops the test on a wrong length, since the next line reads 77 bytes through the pointer.
  ASSERT_EQ(r->srciccprofilelen, 77);
  EXPECT_EQ(Bytes(r->srciccprofile, r->srciccprofile + 77), profile);
  ASSERT_EQ(r->alphacount, 2);
  EXPECT_EQ(r->srcsamplesperpixel, 5);
  EXPECT_STREQ(r->alphanames[0], "Mask");
  EXPECT_STREQ(r->alphanames[1], "") << "a channel without a name";
  // alphainfo is untyped in the record; this module stores an array of PSDAlphaRecord there, in
  // the order of the display resource.
  auto *records = static_cast<PSDAlphaRecord *>(r->alphainfo);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records[1].opacity, 70);
  EXPECT_EQ(records[0].components[3], 4);
  EXPECT_EQ(ryxPSDGetInfo(r.get()), 1) << "a second header read keeps what the first found";
  ryxDestroyPSD(r.get());
  EXPECT_EQ(r->alphainfo, nullptr) << "the display records go with the reader";
}

// Documents the module describes but does not read, and depths a mode does
// not take.
TEST(PsdModule, ModesAndDepthsItCannotRead) {
  struct Case {
    const char *what;
    uint16_t mode, channels, depth;
    // Size in bytes of the colour mode data; 768 is a full palette and 0 leaves it out.
    size_t palette;
    const char *infoText;  // NULL: GetInfo describes the document
    int32_t srccolorspace;
  };
  // The first five documents are described by the header call but refused by the row and frame
  // calls. The last six are refused by all three, so their srccolorspace of 0 is never compared.
  const Case cases[] = {
      {"bitmap", 0, 1, 1, 0, nullptr, 11},
      {"duotone", 8, 1, 8, 0, nullptr, 27},
      {"Lab", 9, 3, 16, 0, nullptr, 24},
      {"16-bit indexed", 2, 1, 16, 768, nullptr, 19},
      {"indexed without palette", 2, 1, 8, 0, nullptr, 19},
      {"8-bit bitmap", 0, 1, 8, 0, "Unable to handle colorspace", 0},
      {"1-bit gray", 1, 1, 1, 0, "Unable to handle non 8 or 16 bit grayscale", 0},
      {"1-bit indexed", 2, 1, 1, 768, "Unable to handle non 8 or 16 bit Indexed", 0},
      {"1-bit RGB", 3, 3, 1, 0, "Unable to handle non 8 or 16 bit RGB", 0},
      {"1-bit CMYK", 4, 4, 1, 0, "Unable to handle non 8 or 16 bit CMYK", 0},
      {"1-bit multichannel", 7, 2, 1, 0, "Unable to handle non 8 or 16 bit Multichannel", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile psd = patternPsd(c.mode, c.channels, 8, 2, c.depth, 3);
    psd.colorModeData = Bytes(c.palette, 9);
    const Bytes bytes = encodePsd(psd);
    // A document that can be described but not read fails with the general colorspace text; the
    // others repeat the text of the header call.
    const char *rowText = c.infoText ? c.infoText : "Unable to handle colorspace";
    {
      ModuleRecord r(ryxDestroyPSD);
      pointAt(r, bytes);
      EXPECT_EQ(ryxPSDGetInfo(r.get()), c.infoText ? 0 : 1);
      if (c.infoText) {
        EXPECT_TRUE(r.reported(c.infoText));
      } else {
        EXPECT_EQ(r->srccolorspace, c.srccolorspace);
      }
      uint8_t row[256];
      EXPECT_EQ(ryxPSDReadNextScanLine(r.get(), row, sizeof row), 0);
      EXPECT_TRUE(r.reported(rowText));
      // The failed row read also closes a document the header call had opened: the state returns
      // to the default and the handle is gone.
      EXPECT_EQ(r->state, ryxDEFAULTSTATE);
      EXPECT_EQ(r->handle, nullptr);
    }
    // A new record makes the frame call the first one, so its refusal cannot depend on an earlier
    // call.
    ModuleRecord r(ryxDestroyPSD);
    pointAt(r, bytes);
    EXPECT_EQ(ryxPSDToFrameBuffer(r.get()), 0);
    EXPECT_TRUE(r.reported(rowText));
    EXPECT_EQ(r->fbuffer, nullptr);
  }
}

// Image data whose compression code is neither raw (0) nor PackBits (1) is
// refused by every reading entry, from every kind of source, with a text
// that names the code: codes 4 and 65535 (a damaged file) were read as raw
// samples and delivered as pixels, ZIP (2 and 3) failed as an input that
// could not be opened. A bitmap document is refused alike.
TEST(PsdModule, ImageDataOfAnotherCompressionIsRefusedByItsCode) {
  const struct {
    uint16_t code;
    const char *text;
  } cases[] = {
      {2, "Unsupported PSD image data compression 2 (ZIP)"},
      {3, "Unsupported PSD image data compression 3 (ZIP with prediction)"},
      {4, "Unsupported PSD image data compression 4: neither raw (0) nor PackBits (1)"},
      {65535, "Unsupported PSD image data compression 65535: neither raw (0) nor PackBits (1)"},
  };
  for (const auto &c : cases) {
    // Mode 0 at 1 bit is a document the header call would normally describe. Its refusal here
    // shows that the compression code is checked by the header call too, not only when samples are
    // read.
    for (uint16_t mode : {3, 0}) {
      PsdFile psd = patternPsd(mode, mode == 3 ? 3 : 1, 8, 2, mode == 3 ? 8 : 1, 3);
      psd.compression = c.code;
      const Bytes bytes = encodePsd(psd);
      for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
        SCOPED_TRACE(std::to_string(c.code) + " mode " + std::to_string(mode) + " " + kindName(kind));
        // Each entry gets its own record, so each has to find the bad code while opening the
        // document itself.
        for (int entry = 0; entry < 3; ++entry) {
          ModuleRecord r(ryxDestroyPSD);
          r.setSource(kind, bytes);
          r->srctype = ryxPSD;
          uint8_t row[256];
          const int result = entry == 0   ? ryxPSDGetInfo(r.get())
                             : entry == 1 ? ryxPSDReadNextScanLine(r.get(), row, sizeof row)
                                          : ryxPSDToFrameBuffer(r.get());
          EXPECT_EQ(result, 0) << "entry " << entry;
          EXPECT_TRUE(r.reported(c.text)) << "entry " << entry;
          EXPECT_EQ(r->fbuffer, nullptr);
        }
      }
    }
  }
}

// Every prefix of an ImageMagick document, from each kind of source, fails
// with the opening's text; a block whose length leaves out its last byte
// is refused although the byte is there.
TEST(PsdModule, TruncatedDocumentsFailCleanly) {
  const MagickDoc doc = makeMagickDoc({"psd", 8, "rgb", true, true});
  for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
    // Buffers are cut at every length, files and functions at every seventh (0, 7, 14 and so on).
    // Cut 0 is an empty source, and the full length is left out because it would succeed.
    for (size_t cut = 0; cut < doc.file.size(); cut += kind == Kind::Buffer ? 1 : 7) {
      ModuleRecord r(ryxDestroyPSD);
      r.setSource(kind, Bytes(doc.file.begin(), doc.file.begin() + long(cut)));
      r->srctype = ryxPSD;
      // A line needs 11 * 4 = 44 bytes, so the buffer is large enough and cannot be the cause of
      // the failure.
      uint8_t row[256];
      EXPECT_EQ(ryxPSDReadNextScanLine(r.get(), row, sizeof row), 0) << kindName(kind) << " cut at " << cut;
      EXPECT_TRUE(r.reported("Unable to initialize input.")) << kindName(kind) << " cut at " << cut;
    }
  }
  ModuleRecord r(ryxDestroyPSD);
  pointAt(r, doc.file);
  // Only the stated length shrinks while the bytes stay in place, so the module has to go by
  // srcsize.
  r->srcsize -= 1;
  EXPECT_EQ(ryxPSDToFrameBuffer(r.get()), 0);
  EXPECT_TRUE(r.reported("Unable to initialize input."));
}

TEST(PsdModule, SourceKindsTheModuleDoesNotRead) {
  ModuleRecord r(ryxDestroyPSD);
  r->srctype = ryxPSD;
  r->src = ryxFILE;
  EXPECT_EQ(ryxPSDGetInfo(r.get()), 0);
  EXPECT_TRUE(r.reported("Unable to initialize input.")) << "a file source without a stream";
  // The same record is used again after the failed opening, so the second refusal must come from
  // the new source kind and not from leftover state.
  r->src = 7;
  EXPECT_EQ(ryxPSDGetInfo(r.get()), 0);
  EXPECT_TRUE(r.reported("Unsupported input media for this type."));
}

TEST(PsdModule, VersionTest) {
  ModuleRecord r(ryxDestroyPSD);
  EXPECT_EQ(ryxGetPsdVersion(r.get(), 1, 2, 1), 1);
  // A lower minor version is accepted whatever its micro is: 1.1.9 passes although 9 is above the
  // 1 of 1.2.1. With equal minor versions the micro decides, so 1.2.2 is refused.
  EXPECT_EQ(ryxGetPsdVersion(r.get(), 1, 1, 9), 1);
  EXPECT_EQ(ryxGetPsdVersion(r.get(), 1, 2, 2), 0);
  EXPECT_TRUE(r.reported("Micro Psd Version Mismatch: Incorrect micro version."));
  EXPECT_EQ(ryxGetPsdVersion(r.get(), 2, 2, 1), 0);
  EXPECT_TRUE(r.reported("Major Psd Version Mismatch: Incorrect major version."));
}

// Through the translation library: the dispatch table reaches the module
// for both format codes.
TEST(PsdModule, TranslationLibraryReadsPsdAndPsb) {
  const MagickDoc psd = makeMagickDoc({"psd", 16, "rgb", false, true});
  const MagickDoc psb = makeMagickDoc({"psb", 8, "cmyk", true, false});
  struct Case {
    const MagickDoc *doc;
    int32_t type;
    int depth;
  };
  for (const Case &c : {Case{&psd, ryxPSD, 16}, Case{&psb, ryxPSB, 8}}) {
    ryx_info *info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                    RYX_VERSION_MINOR, RYX_VERSION_MICRO);
    ASSERT_NE(info, nullptr);
    // The two documents are locals of the test, so their bytes outlive each info that points at
    // them.
    ASSERT_TRUE(ryxSetSourceBuffer(info, c.doc->file.data(), uint32_t(c.doc->file.size())));
    ASSERT_TRUE(ryxSetSourceType(info, c.type));
    ASSERT_TRUE(ryxGetImageInfo(info));
    EXPECT_EQ(ryxGetSourceWidth(info), kWidth);
    EXPECT_EQ(ryxGetSourceBitsPerSample(info), 8) << "reduced for a destination that does not ask for 16";
    const Bytes expected = delivered(c.doc->samples, c.depth, 8);
    // The rows are tightly packed: 198 / 6 = 33 bytes for the RGB document and 330 / 6 = 55 for
    // CMYK with alpha. Each call is given exactly one line, and the last line ends at the end of
    // the buffer.
    const size_t rowBytes = expected.size() / kHeight;
    Bytes rows(expected.size());
    for (int y = 0; y < kHeight; ++y)
      ASSERT_TRUE(ryxReadNextScanLine(info, rows.data() + size_t(y) * rowBytes, int32_t(rowBytes)));
    EXPECT_EQ(rows, expected);
    ryxDestroyInfo(&info);
  }
}

}  // namespace

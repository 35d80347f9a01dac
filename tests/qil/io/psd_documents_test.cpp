// PSD and PSB documents read through the pipeline: CMYK documents that
// ImageMagick writes (8 and 16 bits, raw and run-length data, with alpha,
// PSB) against ImageMagick's own reading and, written on as PDF, against
// Ghostscript's rendering; documents built byte by byte with alpha and spot
// channels beyond what the pipeline carries, with and without kept alpha.
#include <algorithm>

#include "input_fixtures.h"
#include "log_capture.h"
#include "psd_fixture.h"

namespace {

using namespace input_test;

struct Process {
  ProcessADT *p = QIL_createProcessADT();
  ~Process() { QIL_destroyProcessADT(&p); }
};

// The document's rows as the pipeline hands them on, as raw samples (16-bit
// ones in the machine's order when asked for); ok false when the run fails.
Bytes readDocument(const std::string &path, uint32_t type, bool keepAlpha, bool sixteen, bool *ok,
                   uint32_t *channels) {
  Process p;
  if (keepAlpha) QIL_setKeepAlphaChannels(p.p);
  *ok = QIL_setFileNameIn(p.p, path.c_str(), type, 0, 0, 0, 0, 0, 0) == 0 &&
        (!sixteen || QIL_setBitDepthIn(p.p, 16) == 0);
  if (!*ok) return {};
  *channels = 0;
  QIL_getImageInfoIn(p.p, nullptr, nullptr, channels, nullptr, nullptr);
  return runToRaw(p.p, ok);
}

// ImageMagick's reading of a document's composite as raw CMYK samples.
Bytes magickCmyk(const std::string &document, const char *depth) {
  const std::string raw = document + ".cmyk";
  uvo_test::ToolResult r = uvo_test::runTool(
      {"/usr/bin/convert", document + "[0]", "-depth", depth, "-endian", "LSB", "cmyk:" + raw});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return readFile(raw);
}

struct MagickCase {
  const char *name;
  const char *extension;  // psd or psb
  const char *depth;      // of the document, and of the samples compared
  const char *compression;
  bool alpha;
};

// CMYK is stored with 0 as full ink: read as it is stored, every ink came
// out as its complement (a negative that converted with success).
TEST(PsdDocuments, CmykInksAsImageMagickReadsThem) {
  const MagickCase cases[] = {
      {"8-bit raw", "psd", "8", "none", false},         {"8-bit run-length", "psd", "8", "rle", false},
      {"16-bit run-length", "psd", "16", "rle", false}, {"16-bit raw", "psd", "16", "none", false},
      {"8-bit with alpha", "psd", "8", "rle", true},    {"PSB 8-bit", "psb", "8", "rle", false},
  };
  TempDir dir;
  for (const MagickCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = dir.file(std::string("doc.") + c.extension);
    std::vector<std::string> args = {"/usr/bin/convert",     "-size",  "13x7",
                                     "gradient:orange-navy", "-depth", c.depth};
    if (c.alpha)
      args.insert(args.end(), {"-alpha", "set", "-channel", "A", "-fx", "0.3+0.5*i/w", "+channel"});
    args.insert(args.end(), {"-colorspace", "CMYK", "-compress", c.compression, document});
    uvo_test::ToolResult made = uvo_test::runTool(args);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    const bool sixteen = std::string(c.depth) == "16";
    bool ok = false;
    uint32_t channels = 0;
    LogCapture log;
    const Bytes rows = readDocument(document, std::string(c.extension) == "psd" ? QIL_ImagePsd : QIL_ImagePsb,
                                    false, sixteen, &ok, &channels);
    ASSERT_TRUE(ok);
    EXPECT_EQ(channels, 4u);
    EXPECT_EQ(log.mentions("1 extra channel(s) (alpha or spot) of the document dropped"), c.alpha);
    EXPECT_TRUE(rows == magickCmyk(document, c.depth));
  }
}

// A CMYK PDF written from a CMYK document prints the document's inks.
TEST(PsdDocuments, CmykPdfPrintsTheDocumentsInks) {
  TempDir dir;
  const std::string document = dir.file("doc.psd"), pdf = dir.file("doc.pdf");
  // 50 x 25 pixels at 600 dpi make a page of whole points.
  uvo_test::ToolResult made = uvo_test::runTool({"/usr/bin/convert", "-size", "50x25", "gradient:orange-navy",
                                                 "-depth", "8", "-colorspace", "CMYK", document});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  {
    Process p;
    ASSERT_EQ(QIL_setFileNameIn(p.p, document.c_str(), QIL_ImagePsd, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p.p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    ASSERT_EQ(QIL_doProcess(p.p), 0);
  }
  const std::string rendered = dir.file("rendered.tif");
  uvo_test::ToolResult gs =
      uvo_test::runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiff32nc", "-r600",
                         "-sOutputFile=" + rendered, pdf});
  ASSERT_EQ(gs.exitCode, 0) << gs.output;
  EXPECT_TRUE(magickCmyk(rendered, "8") == magickCmyk(document, "8"));
}

struct ExtraChannelCase {
  const char *name;
  uint16_t mode, colours, extra, depth;
  bool keepAlpha;
  uint32_t channels;  // the pipeline's
  int dropped;
};

// What the pipeline should deliver: the colour samples (CMYK turned round,
// 16-bit samples reduced to their first byte), then the first extra channel
// when it is kept.
Bytes expectedRows(const PsdFile &psd, const ExtraChannelCase &c) {
  const size_t bps = c.depth == 16 ? 2 : 1, pixels = size_t(psd.width) * size_t(psd.height);
  const uint32_t kept = c.channels;
  Bytes out;
  for (size_t p = 0; p < pixels; ++p)
    for (uint32_t ch = 0; ch < kept; ++ch) {
      const uint8_t v = psd.planes[ch][p * bps];
      out.push_back(c.mode == 4 && ch < 4 ? uint8_t(255 - v) : v);
    }
  return out;
}

// Extra channels beyond the one alpha the pipeline keeps were refused ("too
// many channels", or an output of 2 or 5 channels); the composite is read,
// one alpha kept where the input keeps alpha, the rest dropped by name.
TEST(PsdDocuments, ExtraChannelsBeyondOneAlphaAreDroppedWithAWarning) {
  const ExtraChannelCase cases[] = {
      {"gray + alpha", 1, 1, 1, 8, false, 1, 1},
      {"gray + alpha kept", 1, 1, 1, 8, true, 2, 0},
      {"CMYK + alpha", 4, 4, 1, 8, false, 4, 1},
      {"CMYK + alpha kept", 4, 4, 1, 8, true, 5, 0},
      {"RGB + six alpha", 3, 3, 6, 8, false, 3, 6},
      {"RGB + six alpha, one kept", 3, 3, 6, 8, true, 4, 5},
      {"16-bit RGB + two alpha, one kept", 3, 3, 2, 16, true, 4, 1},
      {"16-bit CMYK + spot", 4, 4, 1, 16, false, 4, 1},
  };
  TempDir dir;
  for (const ExtraChannelCase &c : cases) {
    SCOPED_TRACE(c.name);
    const PsdFile psd = patternPsd(c.mode, uint16_t(c.colours + c.extra), 11, 5, c.depth, 7);
    const Bytes bytes = encodePsd(psd);
    const std::string path = dir.file("extra.psd");
    writeFile(path, Bytes(bytes.begin(), bytes.end()));
    LogCapture log;
    bool ok = false;
    uint32_t channels = 0;
    const Bytes rows = readDocument(path, QIL_ImagePsd, c.keepAlpha, false, &ok, &channels);
    ASSERT_TRUE(ok);
    EXPECT_EQ(channels, c.channels);
    EXPECT_TRUE(rows == expectedRows(psd, c));
    const std::string warning =
        std::to_string(c.dropped) + " extra channel(s) (alpha or spot) of the document dropped";
    EXPECT_EQ(log.mentions(warning), c.dropped > 0);
    if (c.dropped == 0) {
      EXPECT_FALSE(log.mentions("of the document dropped"));
    }
  }
}

}  // namespace

// What qilconvert keeps of what an input carries beside its pixels: ICC
// profiles through operations and into every output that holds one (and a
// warning where the output cannot), profiles that match the channels after
// colour conversions, the embedded profile as the source of --to-srgb,
// EXIF data and orientation, every page of multi-page inputs and EXIF
// resolution. Inputs are made here with ImageMagick and exiftool; outputs
// are checked with exiftool, identify, tiffinfo, pdfinfo, qpdf and lcms2's
// own tificc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jp2_boxes.h"
#include "pdf_checks.h"
#include "qilconvert_formats_support.h"
#include "pdf_image_encoders.h"
#include "pdf_image_fixture.h"
#include "scratch_dir.h"
#include "tool_run.h"

namespace {

using uvo_test::runTool;
using uvo_test::ToolResult;

const char kConvert[] = UVO_TEST_BIN_DIR "/qilconvert";
const char kAdobe[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char kSrgb[] = "/usr/share/color/icc/sRGB.icc";

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class QilConvertMetadata : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char *tool : {"/usr/bin/convert", "/usr/bin/identify", "/usr/bin/exiftool",
                             "/usr/bin/tiffinfo", "/usr/bin/tificc", "/usr/bin/qpdf", "/usr/bin/pdfinfo"})
      ASSERT_EQ(access(tool, X_OK), 0) << tool << " is needed (see scripts/deps/test-tools.txt)";
  }

  ToolResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kConvert);
    return runTool(args);
  }

  /* A photograph-like RGB image of cols x rows, written by ImageMagick in
   * the type of the name, with the profile assigned (not converted to). */
  std::string photo(const std::string &name, const char *profile, uint32_t cols = 48, uint32_t rows = 32,
                    const std::vector<std::string> &extra = {}) {
    const std::string out = path(name);
    std::vector<std::string> args = {"/usr/bin/convert",
                                     "-size",
                                     std::to_string(cols) + "x" + std::to_string(rows),
                                     "gradient:#ff2000-#0040c0",
                                     "-fx",
                                     "i/w < 0.5 ? u : u*0.6+0.2*j/h",
                                     "-depth",
                                     "8"};
    if (profile != nullptr) args.insert(args.end(), {"-profile", profile});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
  }

  /* The description of the file's ICC profile as ImageMagick reads it; ""
   * when it has none. */
  std::string profileOf(const std::string &file) {
    ToolResult r = runTool({"/usr/bin/identify", "-format", "%[profile:icc]", file + "[0]"});
    return r.exitCode == 0 ? r.output : std::string();
  }

  /* One EXIF tag's value as a number (exiftool -n), "" when absent. */
  std::string exifTag(const std::string &file, const std::string &tag) {
    ToolResult r = runTool({"/usr/bin/exiftool", "-s3", "-n", "-" + tag, file});
    std::string v = r.output;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }

  /* The PDF's objects as text, streams left compressed. */
  std::string pdfObjects(const std::string &file) {
    const std::string plain = file + ".qdf";
    ToolResult r = runTool({"/usr/bin/qpdf", "--qdf", "--object-streams=disable", file, plain});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.output;
    return readFile(plain);
  }

  /* The 8-bit RGB samples of a file as ImageMagick reads them. */
  std::vector<uint8_t> samples(const std::string &file) {
    const std::string raw = file + ".rgb";
    ToolResult r = runTool({"/usr/bin/convert", file, "-depth", "8", "rgb:" + raw});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string bytes = readFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
};

// ---- ICC profiles ---------------------------------------------------------

struct ProfileCase {
  const char *input;                /* made with the Adobe RGB profile */
  std::vector<std::string> options; /* before INPUT */
  const char *output;
  bool kept;           /* the output's profile is the input's */
  const char *warning; /* what the run must say; "" for no warning */
};

TEST_F(QilConvertMetadata, ProfilesReachEveryOutputThatHoldsOne) {
  const ProfileCase cases[] = {
      {"adobe.jpg", {}, "out.tif", true, ""},
      {"adobe.jpg", {"--quality", "8"}, "out.jpg", true, ""},
      {"adobe.jpg", {"--rotate", "90"}, "out.jpg", true, ""},
      {"adobe.jpg", {"--rotate", "270"}, "out.jpg", true, ""},
      {"adobe.jpg", {"--rescale", "24x16"}, "out.tif", true, ""},
      {"adobe.jpg", {"--rotate", "180"}, "out.tif", true, ""},
      {"adobe.tif", {}, "out.jpg", true, ""},
      {"adobe.tif", {"--rotate", "90"}, "out.tif", true, ""},
      {"adobe.jpg", {}, "out.png", false, "PNG output cannot hold the input's ICC profile: it is dropped"},
      {"adobe.tif", {}, "out.bmp", false, "BMP output cannot hold the input's ICC profile: it is dropped"},
      {"adobe.jpg",
       {},
       "out.jp2",
       false,
       "JPEG 2000 (JP2) output cannot hold the input's ICC profile: it is dropped"},
  };
  photo("adobe.jpg", kAdobe);
  photo("adobe.tif", kAdobe);
  const std::string adobe = profileOf(path("adobe.jpg"));
  ASSERT_FALSE(adobe.empty());
  for (const ProfileCase &c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(path(c.input));
    args.push_back(path(c.output));
    const std::string label =
        std::string(c.input) + " -> " + c.output + " " + (c.options.empty() ? std::string() : c.options[0]);
    ToolResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << label << "\n" << r.output;
    if (c.kept) {
      EXPECT_EQ(profileOf(path(c.output)), adobe) << label;
    }
    if (*c.warning != '\0') {
      EXPECT_TRUE(contains(r.output, std::string("qilconvert: warning: ") + c.warning)) << label << "\n"
                                                                                        << r.output;
    } else {
      EXPECT_FALSE(contains(r.output, "warning")) << label << "\n" << r.output;
    }
    unlink(path(c.output).c_str());
  }
}

/* A JP2 file's profile (a colour box of method 2, assembled around
 * opj_compress's code stream: ImageMagick writes none) reaches TIFF, JPEG
 * and PDF, and outputs that hold none say so. */
TEST_F(QilConvertMetadata, AJpeg2000ProfileReachesTheOutputsThatHoldOne) {
  photo("photo.ppm", nullptr);
  ToolResult r = runTool({"opj_compress", "-i", path("photo.ppm"), "-o", path("photo.j2k"), "-n", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string stream = readFile(path("photo.j2k")), profile = readFile(kAdobe);
  const uvo_test::Jp2Bytes jp2 = uvo_test::jp2File(uvo_test::Jp2Bytes(stream.begin(), stream.end()),
                                                   uvo_test::jp2IccColour({profile.begin(), profile.end()}));
  const std::string in = path("adobe.jp2");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(jp2.data()), long(jp2.size()));
  const std::string adobe = profileOf(photo("adobe.jpg", kAdobe));
  ASSERT_FALSE(adobe.empty());
  for (const char *out : {"out.tif", "out.jpg", "out.pdf", "out.bmp", "out.jp2"}) {
    SCOPED_TRACE(out);
    r = run({in, path(out)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string kind = std::string(out).substr(4);
    if (kind == "tif" || kind == "jpg") {
      EXPECT_EQ(profileOf(path(out)), adobe);
      EXPECT_FALSE(contains(r.output, "warning")) << r.output;
    } else if (kind == "pdf") {
      const std::string objects = pdfObjects(path(out));
      EXPECT_TRUE(contains(objects, "/ICCBased")) << objects.substr(0, 2000);
      EXPECT_FALSE(contains(r.output, "warning")) << r.output;
    } else {
      EXPECT_TRUE(contains(r.output, "output cannot hold the input's ICC profile: it is dropped"))
          << r.output;
    }
  }
}

/* The profile of a PNG's iCCP chunk, gray or RGB, reaches every output
 * that holds one: byte for byte in TIFF and JPEG (as ImageMagick extracts
 * it) and in the PDF's ICCBased stream (as qpdf shows it), as a CIE-based
 * colour space in PostScript; a PNG output names its loss. It was dropped
 * from all of them without a word. */
TEST_F(QilConvertMetadata, APngsProfileReachesEveryOutputThatHoldsOne) {
  const char kGray[] = "/usr/share/color/icc/Gray.icc";
  const std::string rgbPng = photo("adobe.png", kAdobe), grayPng = path("gray.png");
  ToolResult r = runTool({"/usr/bin/convert", "-size", "48x32", "gradient:", "-colorspace", "gray", "-depth",
                          "8", "-profile", kGray, grayPng});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const struct {
    std::string in;
    const char *profile;
    const char *components; /* the PDF's ICCBased /N */
    const char *postScript; /* the PostScript colour space */
  } inputs[] = {{rgbPng, kAdobe, "/N 3", "/CIEBasedABC"}, {grayPng, kGray, "/N 1", "/CIEBasedA"}};
  for (const auto &in : inputs) {
    SCOPED_TRACE(in.in);
    const std::string profile = readFile(in.profile);
    ASSERT_FALSE(profile.empty());
    for (const char *name : {"out.tif", "out.jpg", "out.pdf", "out.ps"}) {
      const std::string out = path(name);
      r = run({in.in, out});
      ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.output;
      EXPECT_FALSE(contains(r.output, "warning")) << name << "\n" << r.output;
    }
    const std::string extracted = path("extracted.icc");
    for (const char *name : {"out.tif", "out.jpg"}) {
      r = runTool({"/usr/bin/convert", path(name), extracted});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      EXPECT_TRUE(readFile(extracted) == profile) << name;
      unlink(extracted.c_str());
    }
    EXPECT_TRUE(uvo_test::qpdfCheckPasses(path("out.pdf")));
    const std::string objects = pdfObjects(path("out.pdf"));
    EXPECT_TRUE(contains(objects, "/ICCBased"));
    EXPECT_TRUE(contains(objects, in.components));
    EXPECT_TRUE(contains(objects, profile)) << "the PDF does not hold the profile's bytes";
    EXPECT_TRUE(contains(readFile(path("out.ps")), in.postScript));
    r = run({in.in, path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(
        r.output, "qilconvert: warning: PNG output cannot hold the input's ICC profile: it is dropped"))
        << r.output;
  }
}

/* After a colour stage the profile is the one converted into, or none: a
 * PDF's ICCBased space always has as many components as the image. */
TEST_F(QilConvertMetadata, PdfColourSpacesMatchTheChannelsAfterColourStages) {
  const struct {
    std::vector<std::string> options;
    const char *space; /* in the image's dictionary */
    const char *n;     /* the ICCBased stream's /N, "" for none */
  } cases[] = {
      {{}, "/ICCBased", "/N 3"},
      {{"--gray"}, "/DeviceGray", ""},
      {{"--to-cmyk"}, "/ICCBased", "/N 4"},
      {{"--to-srgb"}, "/ICCBased", "/N 3"},
  };
  const std::string in = photo("srgb.tif", kAdobe);
  for (const auto &c : cases) {
    std::vector<std::string> args = c.options;
    const std::string out = path("out.pdf");
    args.insert(args.end(), {in, out});
    ToolResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(uvo_test::qpdfCheckPasses(out));
    const std::string objects = pdfObjects(out);
    const std::string label = c.options.empty() ? "no option" : c.options[0];
    EXPECT_TRUE(contains(objects, c.space)) << label;
    if (*c.n != '\0') {
      EXPECT_TRUE(contains(objects, c.n)) << label;
    } else {
      EXPECT_FALSE(contains(objects, "/ICCBased")) << label;
    }
    for (const char *other : {"/N 1", "/N 3", "/N 4"}) {
      if (std::string(other) != c.n) {
        EXPECT_FALSE(contains(objects, other)) << label << " " << other;
      }
    }
  }
}

/* --to-srgb without --profile starts from the image's own profile: the
 * pixels are lcms2's conversion of the same samples within one level. */
TEST_F(QilConvertMetadata, ToSrgbStartsFromTheEmbeddedProfile) {
  const std::string in = photo("adobe_rgb.tif", kAdobe, 64, 48, {"-compress", "none"});
  const std::string ours = path("ours.tif"), lcms = path("lcms.tif");
  ToolResult r = run({"--to-srgb", in, ours});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runTool({"/usr/bin/tificc", std::string("-i") + kAdobe, "-o*sRGB", "-t0", in, lcms});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<uint8_t> a = samples(ours), b = samples(lcms), source = samples(in);
  ASSERT_EQ(a.size(), 64u * 48 * 3);
  ASSERT_EQ(a.size(), b.size());
  int worst = 0, changed = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    changed += a[i] != source[i];
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(changed, 100) << "the conversion changed nothing";

  /* Without a profile of its own the image still needs --profile. */
  const std::string bare = photo("bare.tif", nullptr);
  r = run({"--to-srgb", bare, path("bare_out.tif")});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(contains(r.output, "give --profile IN.icc")) << r.output;
}

// ---- EXIF ---------------------------------------------------------------------

/* The image of an EXIF orientation as a viewer shows it, by ImageMagick. */
TEST_F(QilConvertMetadata, ExifOrientationsAreTurnedUprightAndExifIsKept) {
  const std::string base = photo("base.jpg", nullptr, 40, 24, {"-quality", "98"});
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::string in = path("o" + std::to_string(orientation) + ".jpg");
    ToolResult r = runTool({"/usr/bin/exiftool", "-q", "-o", in, "-Make=TestCamera", "-Model=Model 7",
                            "-DateTimeOriginal=2021:02:03 04:05:06", "-GPSLatitude=10.5", "-GPSLatitudeRef=N",
                            "-XMP-dc:Title=Dune", "-Orientation#=" + std::to_string(orientation), base});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string upright = path("upright.png"), uprightTurned = path("upright90.png");
    r = runTool({"/usr/bin/convert", in, "-auto-orient", upright});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = runTool({"/usr/bin/convert", upright, "-rotate", "90", uprightTurned});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    /* PNG cannot say how to turn the image: its pixels are turned. */
    const std::string png = path("out.png");
    r = run({in, png});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(samples(png), samples(upright));
    EXPECT_TRUE(contains(r.output, "PNG output cannot hold the input's EXIF data")) << r.output;

    /* A JPEG re-encoded keeps the EXIF data and states the orientation of
     * what it holds; a TIFF (where the JPEG data goes in as it is when the
     * image is upright), also turned or scaled, keeps it in its own tags
     * and EXIF and GPS directories, and the XMP packet, without an orientation to apply again,
     * and shows the image upright too. */
    const std::string jpeg = path("out.jpg"), tiff = path("out.tif"), turned = path("turned.tif"),
                      scaled = path("scaled.tif");
    r = run({"--quality", "0", in, jpeg});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(exifTag(jpeg, "Make"), "TestCamera");
    const struct {
      std::vector<std::string> options;
      std::string out, want;
    } tiffs[] = {
        {{}, tiff, upright}, {{"--rotate", "90"}, turned, uprightTurned}, {{"--rescale", "20x"}, scaled, ""}};
    for (const auto &t : tiffs) {
      std::vector<std::string> args = t.options;
      args.insert(args.end(), {in, t.out});
      r = run(args);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      EXPECT_FALSE(contains(r.output, "cannot hold")) << r.output;
      EXPECT_EQ(exifTag(t.out, "IFD0:Make"), "TestCamera") << t.out;
      EXPECT_EQ(exifTag(t.out, "IFD0:Model"), "Model 7") << t.out;
      EXPECT_EQ(exifTag(t.out, "ExifIFD:DateTimeOriginal"), "2021:02:03 04:05:06") << t.out;
      EXPECT_EQ(exifTag(t.out, "GPS:GPSLatitude"), "10.5") << t.out;
      EXPECT_EQ(exifTag(t.out, "XMP-dc:Title"), "Dune") << t.out;
      const std::string stated = exifTag(t.out, "Orientation");
      EXPECT_TRUE(stated.empty() || stated == "1") << t.out << ": " << stated;
    }
    r = runTool({"/usr/bin/identify", "-format", "%w", scaled});
    EXPECT_EQ(r.output, "20");
    /* Coded again with loss where the data is not kept: the mean
     * difference is checked (a wrong turn or mirror of this image gives
     * tens of levels). */
    const std::pair<std::string, std::string> shownAs[] = {
        {jpeg, upright}, {tiff, upright}, {turned, uprightTurned}};
    for (const auto &c : shownAs) {
      const std::string shown = path("shown.png");
      r = runTool({"/usr/bin/convert", c.first, "-auto-orient", shown});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      const std::vector<uint8_t> want = samples(c.second), got = samples(shown);
      ASSERT_EQ(got.size(), want.size()) << c.first;
      double sum = 0;
      for (size_t i = 0; i < got.size(); ++i) sum += std::abs(int(got[i]) - int(want[i]));
      EXPECT_LE(sum / got.size(), 3.0) << c.first;
    }
  }
}

/* A JPEG whose EXIF orientation turns it goes into PDF as it is, turned by
 * the page's rotation; one whose orientation mirrors it goes in transposed
 * without decoding (the samples of jpegtran's transposition) and turned. It
 * was decoded, stood upright and coded again, and CMYK data, which the PDF
 * output does not code as JPEG, went in uncompressed. Ghostscript's drawing
 * of each page is held to its drawing of the upright file stood upright by
 * ImageMagick, within 3% a sample where the data is transposed (chroma
 * upsampling and the inverse transform round otherwise across transposed
 * blocks). */
TEST_F(QilConvertMetadata, ExifOrientationsGoIntoPdfWithTheJpegDataAsItIs) {
  const struct {
    const char *name, *raw;
    std::vector<std::string> made;
  } kinds[] = {{"rgb", "rgb", {"-quality", "85", "-density", "72", "-units", "PixelsPerInch"}},
               {"cmyk",
                "cmyk",
                {"-colorspace", "CMYK", "-quality", "85", "-density", "72", "-units", "PixelsPerInch"}}};
  for (const auto &k : kinds) {
    const std::string base = photo(std::string(k.name) + ".jpg", nullptr, 99, 67, k.made);
    /* The upright file's page, as Ghostscript draws it. */
    const std::string basePdf = path(std::string(k.name) + ".pdf"), drawnBase = path("base.ppm");
    ToolResult r = run({base, basePdf});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r72", "-sDEVICE=ppmraw",
                 "-sOutputFile=" + drawnBase, basePdf});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string n = k.name + std::to_string(orientation);
      SCOPED_TRACE(n);
      const std::string in = path(n + ".jpg"), pdf = path(n + ".pdf"), drawn = path(n + ".ppm"),
                        upright = path(n + "-upright.ppm");
      r = runTool(
          {"/usr/bin/exiftool", "-q", "-o", in, "-Orientation#=" + std::to_string(orientation), base});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      r = run({in, pdf});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      r = runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r72", "-sDEVICE=ppmraw",
                   "-sOutputFile=" + drawn, pdf});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      std::vector<std::string> stand = {"/usr/bin/convert", drawnBase};
      stand.insert(stand.end(), qilconvert_test::uprightBy(orientation).begin(),
                   qilconvert_test::uprightBy(orientation).end());
      stand.push_back(upright);
      r = runTool(stand);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      const bool mirrored = orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
      r = runTool(
          {"/usr/bin/compare", "-fuzz", mirrored ? "3%" : "0", "-metric", "AE", drawn, upright, "null:"});
      EXPECT_EQ(r.output, "0");
      /* The JPEG the page holds: the file itself, or its transposition. */
      r = runTool({"pdfimages", "-j", pdf, path(n)});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      const std::string held = path(n + "-000.jpg");
      if (!mirrored) {
        EXPECT_TRUE(readFile(held) == readFile(in));
      } else {
        const std::string transposed = path(n + "-transposed.jpg");
        r = runTool({"jpegtran", "-transpose", "-outfile", transposed, in});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto decoded = [&](const std::string &jpeg) {
          return runTool({"/usr/bin/convert", jpeg, "-depth", "8", std::string(k.raw) + ":-"}).output;
        };
        const std::string got = decoded(held);
        EXPECT_FALSE(got.empty());
        EXPECT_TRUE(got == decoded(transposed));
      }
    }
  }
}

/* An EXIF block whose EXIF directory claims more entries than the block
 * holds: the TIFF keeps what libtiff reads of it (the texts, the GPS
 * directory), the run succeeds and the library's log names the loss. */
TEST_F(QilConvertMetadata, ADamagedExifDirectoryIsKeptAsFarAsItIsRead) {
  const std::string base = photo("base.jpg", nullptr, 40, 24);
  const std::string in = path("damaged.jpg"), out = path("damaged.tif");
  ToolResult r =
      runTool({"/usr/bin/exiftool", "-q", "-o", in, "-Make=TestCamera",
               "-DateTimeOriginal=2021:02:03 04:05:06", "-GPSLatitude=10.5", "-GPSLatitudeRef=N", base});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const char *damage =
      "import struct,sys\n"
      "d=bytearray(open(sys.argv[1],'rb').read())\n"
      "b=d.find(b'Exif\\0\\0')+6\n"
      "o='>' if d[b:b+2]==b'MM' else '<'\n"
      "n=struct.unpack(o+'H',d[b+8:b+10])[0]\n"
      "for k in range(n):\n"
      "  e=b+10+12*k\n"
      "  if struct.unpack(o+'H',d[e:e+2])[0]==0x8769:\n"
      "    at=b+struct.unpack(o+'I',d[e+8:e+12])[0]\n"
      "    d[at:at+2]=struct.pack(o+'H',32767)\n"
      "open(sys.argv[1],'wb').write(d)\n";
  r = runTool({"/usr/bin/python3", "-c", damage, in});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--rotate", "90"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--verbose", in, out});
    r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "The EXIF data could not all be read")) << r.output;
    EXPECT_EQ(exifTag(out, "IFD0:Make"), "TestCamera");
    EXPECT_EQ(exifTag(out, "GPS:GPSLatitude"), "10.5");
    EXPECT_EQ(runTool({"/usr/bin/tiffinfo", out}).exitCode, 0);
  }
}

/* A TIFF's EXIF and GPS directories reach a JPEG (as its EXIF block) and a
 * TIFF, the first page of a two-page one too; a progressive JPEG, which no
 * TIFF strip holds as it is, keeps its EXIF block in a TIFF as a baseline
 * one does. Each was dropped without a word. */
TEST_F(QilConvertMetadata, ExifOfTiffsAndProgressiveJpegsReachesOutputsThatHoldIt) {
  const std::vector<std::string> tags = {"-Make=TestCamera", "-DateTimeOriginal=2021:02:03 04:05:06",
                                         "-GPSLatitude=10.5", "-GPSLatitudeRef=N"};
  const auto tagged = [&](const std::string &from, const std::string &name) {
    std::vector<std::string> args = {"/usr/bin/exiftool", "-q", "-o", path(name)};
    args.insert(args.end(), tags.begin(), tags.end());
    args.push_back(from);
    ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path(name);
  };
  const std::string page = photo("page.tif", nullptr, 40, 24), two = path("two.tif");
  ASSERT_EQ(runTool({"/usr/bin/tiffcp", page, page, two}).exitCode, 0);
  const std::string tiff = tagged(page, "exif.tif"), twoPages = tagged(two, "exif2.tif");
  const std::string baseline = tagged(photo("base.jpg", nullptr, 40, 24), "baseline.jpg");
  const std::string progressive =
      tagged(photo("prog.jpg", nullptr, 40, 24, {"-interlace", "Plane"}), "progressive.jpg");
  const struct {
    std::string in;
    const char *out;
  } cases[] = {{tiff, "out.jpg"},
               {tiff, "out.tif"},
               {twoPages, "out2.tif"},
               {progressive, "prog.tif"},
               {baseline, "base.tif"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    const std::string out = path(c.out);
    ToolResult r = run({c.in, out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "cannot hold")) << r.output;
    EXPECT_EQ(exifTag(out, "Make"), "TestCamera");
    EXPECT_EQ(exifTag(out, "ExifIFD:DateTimeOriginal"), "2021:02:03 04:05:06");
    EXPECT_EQ(exifTag(out, "GPS:GPSLatitude"), "10.5");
  }
  /* An output that cannot hold it says so. */
  ToolResult r = run({tiff, path("out.png")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "PNG output cannot hold the input's EXIF data")) << r.output;
}

/* libjpeg writes the JFIF segment, which holds the density, for gray and
 * YCbCr only: a CMYK JPEG recorded no resolution at all. */
TEST_F(QilConvertMetadata, CmykJpegOutputRecordsItsResolution) {
  const std::string in = photo("cmyk.tif", nullptr, 40, 24,
                               {"-colorspace", "CMYK", "-density", "150", "-units", "PixelsPerInch"});
  const std::string out = path("cmyk.jpg");
  ToolResult r = run({in, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(exifTag(out, "ColorComponents"), "4");
  EXPECT_EQ(exifTag(out, "JFIF:XResolution"), "150");
  EXPECT_EQ(exifTag(out, "JFIF:YResolution"), "150");
  EXPECT_EQ(exifTag(out, "JFIF:ResolutionUnit"), "1");
  r = runTool({"/usr/bin/djpeg", "-pnm", "-outfile", path("cmyk.pnm"), out});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(QilConvertMetadata, ResolutionComesFromExifWhereJfifGivesNone) {
  const std::string base = photo("res.jpg", nullptr, 20, 20);
  const std::string in = path("exif72.jpg"), out = path("exif72.tif");
  ToolResult r = runTool({"/usr/bin/exiftool", "-q", "-o", in, "-JFIF:all=", "-EXIF:XResolution=72",
                          "-EXIF:YResolution=72", "-EXIF:ResolutionUnit=inches", base});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(exifTag(in, "JFIF:XResolution"), "");
  r = run({"--rotate", "180", in, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runTool({"/usr/bin/tiffinfo", out});
  EXPECT_TRUE(contains(r.output, "Resolution: 72, 72 pixels/inch")) << r.output;

  /* An image that states no resolution at all gets 600 dpi. */
  const std::string none = path("none.jpg"), noneOut = path("none.tif");
  r = runTool({"/usr/bin/exiftool", "-q", "-o", none, "-all=", base});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = run({"--rotate", "180", none, noneOut});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runTool({"/usr/bin/tiffinfo", noneOut});
  EXPECT_TRUE(contains(r.output, "Resolution: 600, 600 pixels/inch")) << r.output;
}

// ---- Pages --------------------------------------------------------------------

TEST_F(QilConvertMetadata, EveryPageReachesOutputsThatHoldPages) {
  const std::string tiff = path("three.tif");
  ToolResult r = runTool({"/usr/bin/convert", "-size", "30x20", "xc:red", "xc:green", "-size", "24x16",
                          "xc:blue", "-depth", "8", tiff});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  const std::string pdf = path("three.pdf");
  r = run({tiff, pdf});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(pdf));
  EXPECT_EQ(uvo_test::pdfinfoPages(pdf).size(), 3u);

  const std::string copy = path("copy.tif");
  r = run({tiff, copy});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runTool({"/usr/bin/tiffinfo", copy});
  size_t directories = 0;
  for (size_t at = r.output.find("TIFF Directory"); at != std::string::npos;
       at = r.output.find("TIFF Directory", at + 1))
    ++directories;
  EXPECT_EQ(directories, 3u) << r.output;
  r = runTool({"/usr/bin/identify", "-format", "%wx%h,", copy});
  EXPECT_EQ(r.output, "30x20,30x20,24x16,");

  /* A PDF's images go into a TIFF as its pages. */
  const std::string back = path("back.tif");
  r = run({pdf, back});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runTool({"/usr/bin/identify", "-format", "%wx%h,", back});
  EXPECT_EQ(r.output, "30x20,30x20,24x16,");

  /* A PDF of three pages (made by img2pdf from JPEGs) into a PDF, its
   * images moved as they are stored or coded again: each page once, in
   * order, with its own image. */
  std::vector<std::string> jpegs;
  for (const char *colour : {"red", "green", "blue"}) {
    jpegs.push_back(path(std::string(colour) + ".jpg"));
    r = runTool({"/usr/bin/convert", "-size", jpegs.size() < 3 ? "30x20" : "24x16",
                 std::string("xc:") + colour, "-quality", "95", jpegs.back()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  const std::string made = path("made.pdf");
  r = runTool({"/usr/bin/img2pdf", jpegs[0], jpegs[1], jpegs[2], "-o", made});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  /* The colour at (5, 5) of each image of a PDF, in page order. */
  auto imageColours = [&](const std::string &file) {
    const std::string root = path("img");
    runTool({"/bin/sh", "-c", "rm -f '" + root + "'-*.png"});
    ToolResult listed = runTool({"/usr/bin/pdfimages", "-png", file, root});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    listed = runTool(
        {"/bin/sh", "-c",
         "for f in '" + root + "'-*.png; do /usr/bin/convert \"$f\" -format '%[pixel:p{5,5}],' info:; done"});
    return listed.output;
  };
  /* The TIFF's pages went in in order too. */
  EXPECT_EQ(imageColours(pdf), "srgb(255,0,0),srgb(0,128,0),srgb(0,0,255),");
  const std::string colours = "srgb(254,0,0),srgb(0,128,1),srgb(0,0,254),";
  ASSERT_EQ(imageColours(made), colours);
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--compression", "jpeg"}}) {
    const std::string again = path("again.pdf");
    std::vector<std::string> args = options;
    args.insert(args.end(), {made, again});
    r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(uvo_test::qpdfCheckPasses(again));
    EXPECT_EQ(uvo_test::pdfinfoPages(again).size(), 3u);
    EXPECT_EQ(imageColours(again), colours);
    args.insert(args.begin(), {"--page", "2"});
    r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(uvo_test::pdfinfoPages(again).size(), 1u);
    EXPECT_EQ(imageColours(again), "srgb(0,128,1),");
  }

  /* One page only where the output holds one, with a warning. A
   * PostScript file is written whole: it gets one page too. */
  const std::string png = path("first.png");
  r = run({tiff, png});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(contains(r.output,
                       "qilconvert: warning: PNG output holds one page: the first of the input's 3 "
                       "pages is written (--page N chooses another)"))
      << r.output;
  r = runTool({"/usr/bin/identify", "-format", "%wx%h", png});
  EXPECT_EQ(r.output, "30x20");
  r = run({tiff, path("first.ps")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "qilconvert: warning: PostScript output holds one page")) << r.output;

  /* --page writes the one page asked for, without a warning. */
  r = run({"--page", "3", tiff, path("third.pdf")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(contains(r.output, "warning")) << r.output;
  EXPECT_EQ(uvo_test::pdfinfoPages(path("third.pdf")).size(), 1u);

  /* In a PDF --page counts images, and the error says how many there are. */
  r = run({"--page", "4", pdf, path("none.png")});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(contains(r.output, "qilconvert: failed: reading image 4 of " + pdf +
                                     " (--page counts the images of a PDF, not its pages)"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "which contains only 3 image(s)")) << r.output;
}

/* A document of many images, strips as a printer's PCLm file has them,
 * partly Flate-coded: every image reaches a TIFF and a PDF as a page of its
 * own, in order, with its pixels. */
TEST_F(QilConvertMetadata, EveryImageOfAManyImagePdfReachesTiffAndPdfInOrder) {
  const int kImages = 40, kCols = 53, kRows = 3;
  std::vector<uvo_test::FixtureImagePage> pages(2);
  std::string expected;
  for (int i = 0; i < kImages; ++i) {
    std::string pixels;
    for (int at = 0; at < kCols * kRows * 3; ++at) pixels.push_back(char((at * 7 + i * 29) & 0xFF));
    expected += pixels;
    const bool coded = i % 2 == 1;
    pages[i < 25 ? 0 : 1].images.push_back(
        {"/Width " + std::to_string(kCols) + " /Height " + std::to_string(kRows) +
             " /ColorSpace /DeviceRGB /BitsPerComponent 8" + (coded ? " /Filter /FlateDecode" : ""),
         coded ? uvo_test::flate(pixels) : pixels});
  }
  const std::string pdf = path("strips.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(pdf, uvo_test::imagePdf(pages)));
  /* The PDF library tells a file by its stamp alone once the file has not
   * changed for two seconds: the conversions below take that path, the one
   * a document converted after it was made takes. */
  sleep(3);
  ToolResult r = runTool({"/usr/bin/pdfimages", "-list", pdf});
  ASSERT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), kImages + 2) << r.output;

  const std::string tiff = path("strips.tif");
  r = run({pdf, tiff});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runTool({"/usr/bin/convert", tiff, "-depth", "8", "rgb:" + path("tiff.rgb")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(readFile(path("tiff.rgb")) == expected);
  r = runTool({"/usr/bin/identify", "-format", "%wx%h,", tiff});
  std::string sizes;
  for (int i = 0; i < kImages; ++i) sizes += std::to_string(kCols) + "x" + std::to_string(kRows) + ",";
  EXPECT_EQ(r.output, sizes);

  const std::string out = path("strips-out.pdf");
  r = run({pdf, out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(out));
  EXPECT_EQ(uvo_test::pdfinfoPages(out).size(), size_t(kImages));
  r = runTool({"/usr/bin/pdfimages", "-png", out, path("img")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = runTool({"/bin/sh", "-c",
               "/usr/bin/convert '" + path("img") + "'-*.png -depth 8 rgb:'" + path("pdf.rgb") + "'"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(readFile(path("pdf.rgb")) == expected);
}

}  // namespace

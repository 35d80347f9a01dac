// The build's jbig2dec: the size line and the raw rows the JBIG2 module
// reads, PBM output that matches Debian's jbig2dec, the PDF library's
// embedded form, and clean failures.
#include <algorithm>

#include <gtest/gtest.h>

#include "bilevel_test_tools.h"
#include "pdf_image_encoders.h"

namespace {

// Runs the built decoder as a child process on a bitmap whose rows are known and compares its exit
// code and output with them. Each test has its own scratch directory, encodes one 61 by 27 bitmap
// and writes the input before the decoder starts. Decoded rows come back on standard output or in
// a PBM file that pbmRows turns into rows again. Exit code 1 is expected for input that can't be
// read or decoded, and 2 for a wrong command line. A width of 61 needs 8 bytes a row, the last
// with 3 unused bits.
const int kWidth = 61, kHeight = 27;

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

TEST(Jbig2decProgram, SizeRawRowsAndPbmAsDebiansDecoderGivesThem) {
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  const std::string file = dir.path("page.jb2");
  writeBytes(file, jbig2File(dir, rows, kWidth, kHeight));

  ToolResult size = runTool({buildDecoder(), "-r", "--", file});
  EXPECT_EQ(size.exitCode, 0);
  EXPECT_EQ(size.output, "61x27\n");

  ToolResult raw = runTool({buildDecoder(), "-t", "raw", "-o", "-", "--", file});
  ASSERT_EQ(raw.exitCode, 0);
  EXPECT_EQ(raw.output, text(rows));

  ASSERT_EQ(runTool({buildDecoder(), "-t", "pbm", "-o", dir.path("ours.pbm"), "--", file}).exitCode, 0);
  ToolResult debian = runTool({"/usr/bin/jbig2dec", "-t", "pbm", "-o", dir.path("debian.pbm"), file});
  ASSERT_EQ(debian.exitCode, 0) << "/usr/bin/jbig2dec (package jbig2dec) is needed: " << debian.output;
  // Both files go through the same PBM reader, so the comparison is of pixel rows and not of how
  // each program writes its header.
  const Bytes ours = pbmRows(readBytes(dir.path("ours.pbm")), kWidth, kHeight);
  const Bytes theirs = pbmRows(readBytes(dir.path("debian.pbm")), kWidth, kHeight);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, rows);
  EXPECT_EQ(theirs, ours);
}

TEST(Jbig2decProgram, EmbeddedStreamsWithAndWithoutGlobals) {
  // The PDF library's form: -e, the (empty) global segments, then the data.
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  std::string g4 = uvo_test::fax(dir.path("g4.tif"), text(rows), kWidth, kHeight, true);
  const std::string embedded = uvo_test::jbig2Mmr(g4, kWidth, kHeight);
  writeBytes(dir.path("-data"), Bytes(embedded.begin(), embedded.end()));
  writeBytes(dir.path("globals"), Bytes());
  ToolResult one = runTool({buildDecoder(), "-e", "-t", "raw", "-o", "-", "--", dir.path("-data")});
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_EQ(one.output, text(rows));
  // With two files the global segments come first and the page data second; the run above names
  // the data alone. Both forms must decode to the same rows.
  ToolResult two = runTool({buildDecoder(), "-e", "-t", "pbm", "-o", dir.path("out"), "--",
                            dir.path("globals"), dir.path("-data")});
  EXPECT_EQ(two.exitCode, 0);
  EXPECT_EQ(pbmRows(readBytes(dir.path("out")), kWidth, kHeight), rows);
}

TEST(Jbig2decProgram, DamagedInputsAndWrongCommandLinesFail) {
  ScratchDir dir;
  const Bytes file = jbig2File(dir, bitmap(kWidth, kHeight), kWidth, kHeight);
  // A page that claims 2^31 x 2^31 pixels.
  Bytes huge(file.begin(), file.begin() + 13);
  const uint8_t pageInfo[] = {0,    0,    0,    0,    48, 0, 1, 0, 0, 0, 19, 0x7F, 0xFF, 0xFF, 0xFF,
                              0x7F, 0xFF, 0xFF, 0xFF, 0,  0, 0, 0, 0, 0, 0,  0,    0,    0,    0};
  // Room is made first because std::copy only overwrites elements that exist: 13 bytes kept from
  // the good file plus 30 from pageInfo give 43.
  huge.resize(13 + sizeof pageInfo);
  std::copy(pageInfo, pageInfo + sizeof pageInfo, huge.begin() + 13);
  struct Case {
    const char *name;
    Bytes data;
  } cases[] = {
      {"header only", Bytes(file.begin(), file.begin() + 13)},
      {"cut in the region", Bytes(file.begin(), file.begin() + long(file.size()) - 30)},
      {"not JBIG2", Bytes(100, 0x41)},
      {"empty", Bytes()},
      {"huge page", huge},
  };
  // Every case overwrites the same file, so the huge page, being the last, is what the checks
  // after the loop find in bad.jb2.
  for (const Case &c : cases) {
    writeBytes(dir.path("bad.jb2"), c.data);
    for (const char *mode : {"-r", "raw"}) {
      std::vector<std::string> args = {buildDecoder()};
      if (std::string(mode) == "-r")
        args.push_back("-r");
      else
        args.insert(args.end(), {"-t", "raw", "-o", "-"});
      args.insert(args.end(), {"--", dir.path("bad.jb2")});
      EXPECT_EQ(runTool(args).exitCode, 1) << c.name << " " << mode;
    }
  }
  EXPECT_EQ(runTool({buildDecoder(), "-r", "--", dir.path("missing.jb2")}).exitCode, 1);
  // The same file gave 1 in the loop, so a 2 here shows that the wrong option is reported ahead of
  // the damage in the file.
  EXPECT_EQ(runTool({buildDecoder(), "-t", "tiff", "--", dir.path("bad.jb2")}).exitCode, 2);
  EXPECT_EQ(runTool({buildDecoder(), "-x", dir.path("bad.jb2")}).exitCode, 2);
  EXPECT_EQ(runTool({buildDecoder(), "-r"}).exitCode, 2);
}

}  // namespace

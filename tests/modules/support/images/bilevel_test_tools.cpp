/*
 * Makes bilevel test pages and carries them to and from the JBIG command-line tools and a JBIG2
 * file builder. Pages travel as packed rows, high bit first, and are wrapped in a PBM header only
 * for the tools. Decoded rows come back through pbmRows(), which checks the size and clears the
 * padding bits, so they can be compared byte for byte with what bitmap() made. A tool that fails
 * raises an exception carrying its output.
 */
#include "bilevel_test_tools.h"

#include <ctype.h>

#include <stdexcept>

#include "pdf_image_encoders.h"
#include "resource_use.h"

Bytes bitmap(int width, int height) {
  Bytes rows((size_t(width) + 7) / 8 * size_t(height), 0);
  const size_t rowBytes = (size_t(width) + 7) / 8;
  // The first term draws runs that widen with y: row 0 sets x = 0, 3, 6 and row 1 sets the pairs
  // 0, 1 and 6, 7. The second term adds stray pixels, such as x = 23 in row 1. x stops at the
  // width, so padding bits stay 0.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (((x / (1 + y % 7)) + y / 2) % 3 == 0 || (x * y) % 11 == 1)
        rows[size_t(y) * rowBytes + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
  return rows;
}

Bytes pbmFile(const Bytes &rows, int width, int height) {
  std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

Bytes pbmRows(const Bytes &pbm, int width, int height) {
  // Tools pad the header fields differently: read its three tokens.
  size_t at = 0;
  // Stops on the white space that ended the token without consuming it, which is why one more step
  // is needed after the height.
  auto token = [&]() {
    while (at < pbm.size() && isspace(pbm[at])) ++at;
    std::string t;
    while (at < pbm.size() && !isspace(pbm[at])) t.push_back(char(pbm[at++]));
    return t;
  };
  if (token() != "P4" || token() != std::to_string(width) || token() != std::to_string(height)) return {};
  ++at;  // the one white-space byte before the rows
  const size_t size = (size_t(width) + 7) / 8 * size_t(height);
  // The first test keeps the subtraction from wrapping round when the file ends right after the
  // height.
  if (pbm.size() < at || pbm.size() - at != size) return {};
  return clearPadding(Bytes(pbm.begin() + long(at), pbm.end()), width, height);
}

Bytes jbigFromTool(const ScratchDir &dir, const Bytes &rows, int width, int height,
                   const std::vector<std::string> &options) {
  writeBytes(dir.path("in.pbm"), pbmFile(rows, width, height));
  std::vector<std::string> args = {"pbmtojbg"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {dir.path("in.pbm"), dir.path("made.jbg")});
  ToolResult r = runTool(args);
  if (r.exitCode != 0) throw std::runtime_error("pbmtojbg (package jbigkit-bin) failed: " + r.output);
  return readBytes(dir.path("made.jbg"));
}

Bytes rowsFromTool(const ScratchDir &dir, const Bytes &jbig, int width, int height) {
  writeBytes(dir.path("out.jbg"), jbig);
  ToolResult r = runTool({"jbgtopbm", dir.path("out.jbg"), dir.path("out.pbm")});
  if (r.exitCode != 0) throw std::runtime_error("jbgtopbm (package jbigkit-bin) failed: " + r.output);
  return pbmRows(readBytes(dir.path("out.pbm")), width, height);
}

Bytes jbig2File(const ScratchDir &dir, const Bytes &rows, int width, int height) {
  // G4 and the MMR coding of JBIG2 are the same two-dimensional scheme, so the fax data is passed
  // on without recoding.
  std::string g4 =
      uvo_test::fax(dir.path("g4.tif"), std::string(rows.begin(), rows.end()), width, height, true);
  if (g4.empty()) throw std::runtime_error("libtiff wrote no G4 data");
  std::string file = uvo_test::jbig2FileMmr(g4, width, height);
  return Bytes(file.begin(), file.end());
}

std::string buildDecoder() { return std::string(UVO_TEST_BIN_DIR) + "/jbig2dec"; }

double mostRefusalSeconds() { return 0.5 * uvo_test::timeAllowance(); }

void putBigEndian32(Bytes &b, uint32_t v) {
  // 0x01020304 appends 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

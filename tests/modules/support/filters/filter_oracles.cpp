/*
 * Hands encoded data to qpdf or Python in a child process so that filter results can be compared
 * with an independent decoder, and makes repeatable input bytes for such tests. Both tools are
 * started through run(), which passes an argument list and standard input to the shared runner and
 * turns the captured text back into bytes. qpdf reads a file, so the stream is first wrapped in a
 * one-page PDF at a scratch path and removed after the run, while Python gets its data on standard
 * input.
 */
#include "filter_oracles.h"

#include "tool_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

void writeFile(const std::string &path, const Bytes &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace

// The process id keeps parallel test processes apart and the atomic counter keeps calls within one
// process apart, so equal stems still give different names. Nothing is created here: the caller
// writes the file and removes it. An empty TMPDIR counts as unset.
std::string scratchPath(const std::string &stem) {
  static std::atomic<int> counter{0};
  const char *dir = std::getenv("TMPDIR");
  std::ostringstream path;
  path << (dir && *dir ? dir : "/tmp") << "/filters-" << getpid() << "-" << counter++ << "-" << stem;
  return path.str();
}

namespace {

OracleResult run(const std::vector<std::string> &argv, const Bytes &input = {}) {
  /* The runner gathers standard error with the output: a tool that
   * succeeds (status 0) prints nothing there. */
  uvo_test::ToolResult r = uvo_test::runTool(argv, std::string(input.begin(), input.end()));
  OracleResult result;
  result.status = r.exitCode;
  result.output.assign(r.output.begin(), r.output.end());
  return result;
}

}  // namespace

OracleResult qpdfDecode(const Bytes &stream, const std::string &filter, const std::string &decodeParms) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // The stream is object 4, so its offset follows the three taken in the loop; with the free entry
  // 0 that makes the five entries the table announces.
  offsets.push_back(pdf.size());
  pdf += "4 0 obj\n<< /Length " + std::to_string(stream.size()) + " /Filter /" + filter;
  if (!decodeParms.empty()) pdf += " /DecodeParms << " + decodeParms + " >>";
  pdf += " >>\nstream\n";
  pdf.append(stream.begin(), stream.end());
  // The newline before endstream is not part of the data and is not counted in /Length.
  pdf += "\nendstream\nendobj\n";
  size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes long: ten offset digits, a space, five
    // generation digits, a space, the letter, then a two-byte line end, here space and newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  const std::string path = scratchPath("stream.pdf");
  writeFile(path, Bytes(pdf.begin(), pdf.end()));
  OracleResult result = run({"qpdf", "--show-object=4", "--filtered-stream-data", path});
  std::remove(path.c_str());
  return result;
}

OracleResult pythonFilter(const std::string &program, const Bytes &input) {
  /* The Debian interpreter itself: a version manager's shim may stand
   * earlier on PATH and costs a second process per run. */
  return run({"/usr/bin/python3", "-c", program}, input);
}

std::vector<Bytes> a85decodeEach(const std::vector<Bytes> &texts) {
  /* ASCII85 text holds no NUL byte: the texts go in joined by NUL, the
   * results come back each behind its 4-byte length. */
  Bytes joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) joined.push_back(0);
    joined.insert(joined.end(), texts[i].begin(), texts[i].end());
  }
  OracleResult r = pythonFilter(
      "import sys, base64\n"
      "for t in sys.stdin.buffer.read().split(b'\\0'):\n"
      "    d = base64.a85decode(t, adobe=True)\n"
      "    sys.stdout.buffer.write(len(d).to_bytes(4, 'big') + d)\n",
      joined);
  std::vector<Bytes> out;
  EXPECT_EQ(r.status, 0) << std::string(r.output.begin(), r.output.end());
  // A length of 00 00 00 03 gives n = 3 and moves at on by 7. A nonzero status skips the loop
  // altogether.
  for (size_t at = 0; r.status == 0 && at + 4 <= r.output.size();) {
    size_t n = (size_t(r.output[at]) << 24) | (size_t(r.output[at + 1]) << 16) |
               (size_t(r.output[at + 2]) << 8) | r.output[at + 3];
    out.emplace_back(r.output.begin() + at + 4, r.output.begin() + at + 4 + n);
    at += 4 + n;
  }
  // Fills up with empty results, so that callers can index by text even after a failed run.
  out.resize(texts.size());
  return out;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes randomBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes in each run. Bits 16
    // to 23 are taken because the low bits of such a generator repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

Bytes imageBytes(size_t n, uint32_t seed) {
  Bytes noise = randomBytes(n, seed);
  Bytes out(n);
  // A ramp of 0 to 49 that steps every 7 bytes, noise of 0 to 3 and a level of 0, 60 or 120 that
  // changes every 500 bytes. The largest sum is 49 + 3 + 120 = 172, so the cast loses nothing.
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((i / 7) % 50 + (noise[i] & 3) + ((i / 500) % 3) * 60);
  return out;
}

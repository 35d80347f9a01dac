// Independent colour engines and the profiles they are run on, for tests
// that check colour conversions: ArgyllCMS xicclu (exact evaluation of a
// profile), vips icc_transform (lcms2 under its own driver) and linkicc for
// device links. A missing tool fails the test.
#ifndef UVO_TEST_COLOUR_ORACLES_H
#define UVO_TEST_COLOUR_ORACLES_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace colour_test {

inline const char *kSrgbProfile =
    "/usr/share/color/icc/sRGB.icc";  // icc-profiles-free; the others Ghostscript's
inline const char *kAdobeProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
inline const char *kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
inline const char *kGrayProfile = "/usr/share/color/icc/ghostscript/default_gray.icc";
inline const char *kLabProfile = "/usr/share/color/icc/ghostscript/lab.icc";

inline std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string tempPath(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

/* Looks colours up with xicclu: one line of values per colour in, the
 * values of each result out. args are xicclu's options and profile. */
inline std::vector<std::vector<double>> xicclu(const std::vector<std::string> &args,
                                               const std::vector<std::vector<double>> &colours) {
  std::ostringstream input;
  input.precision(10);
  for (const auto &c : colours) {
    for (double v : c) input << v << ' ';
    input << '\n';
  }
  std::vector<std::string> argv = {"xicclu", "-v0"};
  argv.insert(argv.end(), args.begin(), args.end());
  uvo_test::ToolResult run = uvo_test::runTool(argv, input.str());
  EXPECT_EQ(run.exitCode, 0) << "xicclu (package argyll) is needed: " << run.output;
  std::vector<std::vector<double>> results;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    double v;
    while (values >> v) row.push_back(v);
    if (!row.empty()) results.push_back(row);
  }
  EXPECT_EQ(results.size(), colours.size()) << run.output;
  return results;
}

/* Device values 0..scale of a profile pair through the connection space
 * (L*a*b*), as xicclu computes them: forward through the source, backward
 * through the destination, with the intent letter (p, r, s, a). */
inline std::vector<std::vector<double>> xiccluPair(const std::string &source, const std::string &destination,
                                                   const char *intent, double scale,
                                                   const std::vector<std::vector<double>> &colours) {
  std::string s = "-s" + std::to_string(scale);
  std::string i = std::string("-i") + intent;
  auto lab = xicclu({"-ff", i, "-pl", s, source}, colours);
  return xicclu({"-fb", i, "-pl", s, destination}, lab);
}

/* Converts pixels with vips icc_transform (lcms2 under its own driver):
 * bands samples a pixel of 8 or 16 bits, intent by name ("perceptual",
 * "relative", "saturation", "absolute"). Returns the output samples. */
template <typename Sample>
std::vector<Sample> vipsTransform(const std::string &source, const std::string &destination,
                                  const char *intent, int bands, const std::vector<Sample> &in) {
  const bool sixteen = sizeof(Sample) == 2;
  const std::string stem = tempPath("colour_vips_" + std::to_string(getpid()));
  const std::string rawIn = stem + "_in.raw", imageIn = stem + "_in.v", imageOut = stem + "_out.v",
                    rawOut = stem + "_out.raw";
  {
    std::ofstream f(rawIn, std::ios::binary);
    f.write(reinterpret_cast<const char *>(in.data()), std::streamsize(in.size() * sizeof(Sample)));
  }
  const std::string width = std::to_string(in.size() / size_t(bands));
  std::vector<std::vector<std::string>> steps = {
      {"vips", "rawload", rawIn, imageIn, width, "1", std::to_string(bands), "--format",
       sixteen ? "ushort" : "uchar"},
      {"vips", "icc_transform", imageIn, imageOut, destination, "--input-profile", source, "--intent", intent,
       "--depth", sixteen ? "16" : "8"},
      {"vips", "rawsave", imageOut, rawOut}};
  for (const auto &step : steps) {
    uvo_test::ToolResult run = uvo_test::runTool(step);
    EXPECT_EQ(run.exitCode, 0) << "vips (package libvips-tools) is needed: " << step[1] << " " << run.output;
  }
  std::vector<uint8_t> bytes = readFile(rawOut);
  for (const std::string &f : {rawIn, imageIn, imageOut, rawOut}) std::remove(f.c_str());
  std::vector<Sample> out(bytes.size() / sizeof(Sample));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Sample));
  return out;
}

/* A device link made by linkicc from two profiles with an intent. */
inline std::string makeLink(const std::string &name, const char *source, const char *destination,
                            int intent) {
  std::string path = tempPath(name + "_" + std::to_string(getpid()) + ".icc");
  uvo_test::ToolResult run =
      uvo_test::runTool({"linkicc", "-o" + path, "-t" + std::to_string(intent), source, destination});
  EXPECT_EQ(run.exitCode, 0) << "linkicc (package liblcms2-utils) is needed: " << run.output;
  return path;
}

}  // namespace colour_test

#endif

// What the qilconvert tests of single input formats share: running the
// program, ImageMagick's pixel difference, and file checks.
#ifndef QILCONVERT_FORMATS_SUPPORT_H
#define QILCONVERT_FORMATS_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tool_run.h"

namespace qilconvert_test {

using uvo_test::runTool;
using uvo_test::ToolResult;

inline ToolResult qilconvert(std::vector<std::string> args) {
  args.insert(args.begin(), UVO_TEST_BIN_DIR "/qilconvert");
  return runTool(args);
}

// Runs qilconvert; the run must succeed and leave its output. What it said.
inline std::string converted(std::vector<std::string> args) {
  ToolResult r = qilconvert(args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  struct stat st;
  EXPECT_EQ(stat(args.back().c_str(), &st), 0) << r.output;
  return r.output;
}

// Runs a tool that makes a fixture; fails the test when it cannot.
inline void make(const std::vector<std::string> &args) {
  ToolResult r = runTool(args);
  ASSERT_EQ(r.exitCode, 0) << args[0] << ": " << r.output;
}

// ImageMagick's count of pixels that differ between two images; -1 when
// compare cannot set them side by side.
inline long differingPixels(const std::string &a, const std::string &b) {
  ToolResult r = runTool({"/usr/bin/compare", "-metric", "AE", a, b, "null:"});
  if (r.exitCode != 0 && r.exitCode != 1) return -1;
  return atol(r.output.c_str());
}

// ImageMagick's operations that stand an image of EXIF or TIFF orientation
// 1 to 8 upright.
inline const std::vector<std::string> &uprightBy(int orientation) {
  static const std::vector<std::string> operations[] = {{},
                                                        {"-flop"},
                                                        {"-rotate", "180"},
                                                        {"-flip"},
                                                        {"-transpose"},
                                                        {"-rotate", "90"},
                                                        {"-transverse"},
                                                        {"-rotate", "270"}};
  return operations[orientation >= 1 && orientation <= 8 ? orientation - 1 : 0];
}

inline bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline bool mentions(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

}  // namespace qilconvert_test

#endif

// The example program runs its streamlines and writes images that
// independent readers (ImageMagick's identify, libtiff's tiffinfo) accept
// with the right size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tool_run.h"

namespace {

// Runs the built qilexample as a child process and judges it from outside, by its exit code, its
// captured output and the files it leaves. The first test gives it a fresh directory, has separate
// programs read the three images and deletes them one by one, so the closing rmdir, which fails on
// a directory that is not empty, also proves that nothing else was written. The second test starts
// it with no directory and expects a refusal.
TEST(QilExample, WritesImagesThatIdentifyAndTiffinfoRead) {
  ASSERT_EQ(access("/usr/bin/identify", X_OK), 0) << "ImageMagick's identify is needed";
  ASSERT_EQ(access("/usr/bin/tiffinfo", X_OK), 0) << "libtiff's tiffinfo is needed";
  const char *tmp = getenv("TMPDIR");
  // mkdtemp overwrites the six X's in place, so dir holds the real name afterwards.
  std::string dir = std::string(tmp ? tmp : "/tmp") + "/qilexample-XXXXXX";
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  uvo_test::ToolResult run = uvo_test::runTool({UVO_TEST_BIN_DIR "/qilexample", dir});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("identical to the input"), std::string::npos) << run.output;
  for (const char *name : {"/example-buffer.ppm", "/example-scanlines.ppm"}) {
    std::string path = dir + name;
    uvo_test::ToolResult id = uvo_test::runTool({"/usr/bin/identify", "-format", "%w %h %[channels]", path});
    EXPECT_EQ(id.exitCode, 0) << id.output;
    // Compares the size alone; the channel text after it may differ.
    EXPECT_EQ(id.output.substr(0, 5), "64 48") << id.output;
    unlink(path.c_str());
  }
  std::string tiff = dir + "/example.tif";
  uvo_test::ToolResult info = uvo_test::runTool({"/usr/bin/tiffinfo", tiff});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("Image Width: 64 Image Length: 48"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Samples/Pixel: 3"), std::string::npos) << info.output;
  unlink(tiff.c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "the example wrote files the test does not know";
}

TEST(QilExample, RefusesAMissingArgument) {
  uvo_test::ToolResult run = uvo_test::runTool({UVO_TEST_BIN_DIR "/qilexample"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("usage"), std::string::npos);
}

}  // namespace

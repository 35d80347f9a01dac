// The camera-raw converter library on its own, without the format module:
// its command line, its identification report and its failures, on a raw
// fixture LibRaw knows by its size (786432 bytes: a 1024 x 768 camera).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_tools.h"
#include "uvodcraw.h"

namespace {

// Any bytes of that size: a ramp over each row.
Bytes rawFixture() {
  Bytes bytes(786432);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 1024 / 4);
  return bytes;
}

TEST(DcrawConverter, CommandLineAndReport) {
  ScratchDir scratch;
  const std::string rawPath = scratch.path("camera.raw");
  writeBytes(rawPath, rawFixture());
  struct Collected {
    std::vector<std::string> errors;
  } collected;
  auto onError = [](int32_t, const char *text, void *user) {
    static_cast<Collected *>(user)->errors.push_back(text);
  };
  auto onMessage = [](int32_t, const char *, void *) {};
  const std::string report = scratch.path("report.txt");
  std::vector<std::string> args = {"dcraw", "-i", "-v", "-y", report, rawPath};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ASSERT_EQ(dcrawmain2(onError, onMessage, &collected, 6, argv.data()), 0);
  const Bytes text = readBytes(report);
  const std::string lines(text.begin(), text.end());
  EXPECT_NE(lines.find("Decodable with dcraw: yes\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Output size: 1024 x 768\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Raw colors: 3\n"), std::string::npos) << lines;

  std::vector<std::string> bad = {"dcraw", "-q", rawPath};
  std::vector<char *> badv;
  for (std::string &a : bad) badv.push_back(&a[0]);
  badv.push_back(nullptr);
  EXPECT_NE(dcrawmain2(onError, onMessage, &collected, 3, badv.data()), 0);
  std::vector<std::string> missing = {
      "dcraw", "-w", "-T", "-y", scratch.path("out.tiff"), scratch.path("none.raw")};
  std::vector<char *> missingv;
  for (std::string &a : missing) missingv.push_back(&a[0]);
  missingv.push_back(nullptr);
  EXPECT_NE(dcrawmain2(onError, onMessage, &collected, 6, missingv.data()), 0);
  EXPECT_EQ(collected.errors.size(), 2u);
}

}  // namespace

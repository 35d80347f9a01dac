// The options qilconvert prints for --help against its manual page and the
// README's option tables: every option the program takes is documented in
// both, and neither documents an option the program no longer has.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tool_run.h"

namespace {

using uvo_test::runTool;

const char kConvert[] = UVO_TEST_BIN_DIR "/qilconvert";

std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/* Every "--name" in the lines of text that pass keep(). */
template <class Keep>
std::set<std::string> optionsIn(const std::string &text, Keep keep) {
  static const std::regex option("--[a-z0-9][a-z0-9-]*");
  std::set<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!keep(line)) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
      found.insert(it->str());
  }
  return found;
}

/* Options the program describes: the ones its help starts a line with. */
std::set<std::string> helpOptions() {
  uvo_test::ToolResult help = runTool({kConvert, "--help"});
  EXPECT_EQ(help.exitCode, 0) << help.output;
  return optionsIn(help.output, [](const std::string &line) { return line.rfind("  --", 0) == 0; });
}

/* The manual page's option tags, with roff's escaped hyphens made plain. */
std::set<std::string> manualOptions() {
  std::string page = readText(UVO_TEST_SOURCE_DIR "/tools/qilconvert/qilconvert.1");
  EXPECT_FALSE(page.empty()) << "manual page missing";
  std::string plain = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  std::set<std::string> tags;
  bool tagLine = false;
  std::istringstream lines(plain);
  for (std::string line; std::getline(lines, line);) {
    if (tagLine) {
      auto found = optionsIn(line, [](const std::string &) { return true; });
      tags.insert(found.begin(), found.end());
    }
    tagLine = line == ".TP";
  }
  return tags;
}

/* Options in the first column of the README's tables. */
std::set<std::string> readmeOptions() {
  std::string readme = readText(UVO_TEST_SOURCE_DIR "/README.md");
  EXPECT_FALSE(readme.empty()) << "README missing";
  std::set<std::string> found;
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `--", 0) != 0) continue;
    std::string first = line.substr(0, line.find(" | ", 2));
    auto options = optionsIn(first, [](const std::string &) { return true; });
    found.insert(options.begin(), options.end());
  }
  return found;
}

std::string listed(const std::set<std::string> &options) {
  std::string text;
  for (const std::string &o : options) text += o + " ";
  return text;
}

TEST(QilconvertManual, HelpHasTheOptionsTheDocumentsCheck) {
  std::set<std::string> help = helpOptions();
  for (const char *known : {"--type", "--compression", "--rotate", "--gray", "--help", "--version"})
    EXPECT_TRUE(help.count(known)) << known << " not found in: " << listed(help);
}

TEST(QilconvertManual, ManualPageTagsExactlyTheHelpOptions) {
  EXPECT_EQ(listed(manualOptions()), listed(helpOptions()));
}

TEST(QilconvertManual, ReadmeTablesListExactlyTheHelpOptions) {
  EXPECT_EQ(listed(readmeOptions()), listed(helpOptions()));
}

}  // namespace

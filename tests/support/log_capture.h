/* Collects the log lines of libuvo_basics while it is alive, for tests that
 * check what the libraries said. Link the test with uvo_basics (libuvoqil
 * brings it along).
 *
 *   LogCapture log;
 *   ... call the library ...
 *   EXPECT_TRUE(log.contains("setRotate() ok\n"));
 */
#ifndef UVO_TESTS_LOG_CAPTURE_H
#define UVO_TESTS_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "uvo_basics.h"

struct LogLine {
  int level;
  std::string file;
  int line;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() { uvo_SetLogSink(&LogCapture::sink, this); }
  ~LogCapture() { uvo_SetLogSink(nullptr, nullptr); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  const std::vector<LogLine> &lines() const { return lines_; }
  void clear() { lines_.clear(); }

  /* Number of lines whose text is exactly `text`. */
  int count(const std::string &text) const {
    int n = 0;
    for (const LogLine &l : lines_) n += l.text == text ? 1 : 0;
    return n;
  }
  bool contains(const std::string &text) const { return count(text) > 0; }

  /* Whether any line's text contains `part`. */
  bool mentions(const std::string &part) const {
    for (const LogLine &l : lines_)
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }

  /* Number of failed checks reported through uvo_Assert. */
  int assertions() const {
    int n = 0;
    for (const LogLine &l : lines_) n += l.text.compare(0, 17, "Assertion failed:") == 0 ? 1 : 0;
    return n;
  }

  /* Number of lines at the error level (UVO_LOG_ERROR). */
  int errors() const {
    int n = 0;
    for (const LogLine &l : lines_) n += l.level == UVO_LOG_ERROR ? 1 : 0;
    return n;
  }

  /* The texts alone, one after another. */
  std::string texts() const {
    std::string s;
    for (const LogLine &l : lines_) s += l.text;
    return s;
  }

  /* Every text, one after another, for failure messages. */
  std::string all() const {
    std::string s;
    for (const LogLine &l : lines_) s += l.file + ":" + std::to_string(l.line) + ": " + l.text + "|";
    return s;
  }

 private:
  static void sink(void *context, int level, const char *file, int line, const char *text) {
    static_cast<LogCapture *>(context)->lines_.push_back({level, file, line, text});
  }
  std::vector<LogLine> lines_;
};

#endif

// The library's log while qilconvert runs: progress lines of the row driver
// become a progress display on stderr; the other lines are kept, to show the
// library's warnings after a run that succeeded, its errors and warnings
// after a run that failed (the library's return value tells which), each
// once, naming the user's output rather than a temporary file, and the whole
// log for --verbose. Lines of calls qilconvert makes on its own account (a
// probe the user did not ask for) and the driver's trace lines are for
// --verbose only.
#ifndef QILCONVERT_LOG_REPORT_H
#define QILCONVERT_LOG_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace qilconvert {

class LogReport {
 public:
  enum class Kind { Progress, Info, Trace, Warning, Other };

  /* Installs itself as the basics library's log sink; progress goes to
   * `display` when showProgress is set (NULL: no display). */
  LogReport(FILE *display, bool showProgress, bool displayIsTerminal);
  ~LogReport();
  LogReport(const LogReport &) = delete;
  LogReport &operator=(const LogReport &) = delete;

  /* Which kind of line a log text is. */
  static Kind classify(int level, const std::string &text);

  /* The lines kept so far are for --verbose only. */
  void clear() { reportFrom_ = lines_.size(); }

  /* Marks where a call made on qilconvert's own account starts, and hides
   * the lines it logged from that mark on (they stay for --verbose). */
  size_t mark() const { return lines_.size(); }
  void hideFrom(size_t mark);

  /* The output is written to `written` (a temporary file of qilconvert's,
   * or the output itself, which the library may write beside itself as
   * "QIL" and six characters): messages name `output` instead. */
  void nameOutput(const std::string &written, const std::string &output);

  /* Ends a progress display that is still on its line. */
  void endProgress();

  /* Print, each prefixed with "qilconvert: library: " and each once, the
   * warnings, or the errors and warnings (every reported line but
   * progress, trace and "... ok"); printAll prints every line as logged. */
  void printWarnings(FILE *out) const;
  void printRun(FILE *out) const;
  void printAll(FILE *out) const;

 private:
  struct Line {
    Kind kind;
    std::string text;
    bool hidden = false;
  };

  /* The text as the user reads it: the output's name for a temporary
   * file's, without internal hints. */
  std::string userText(const std::string &text) const;
  /* Prints the lines of the kinds wanted that are reported, each once. */
  void printOnce(FILE *out, bool warningsOnly) const;

  static void sink(void *context, int level, const char *file, int line, const char *text);
  void take(int level, const char *file, int line, const std::string &text);
  void showProgress(uint64_t done);

  FILE *display_;
  bool showProgress_, terminal_;
  bool progressOnLine_ = false;
  bool echo_ = false; /* UVO_BASICS_LOG=stderr: every line printed as it comes */
  uint64_t totalRows_ = 0;
  std::vector<Line> lines_;
  size_t reportFrom_ = 0;
  std::string written_, output_, stagingPrefix_;
};

}  // namespace qilconvert

#endif

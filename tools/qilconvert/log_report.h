// The library's log while qilconvert runs: progress lines of the row driver
// become a progress display on stderr; the other lines are kept, to show the
// library's warnings after a run that succeeded, every line of a run that
// failed (the library's return value tells which), and the whole log for
// --verbose.
#ifndef QILCONVERT_LOG_REPORT_H
#define QILCONVERT_LOG_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace qilconvert {

class LogReport {
 public:
  enum class Kind { Progress, Info, Warning, Other };

  /* Installs itself as the basics library's log sink; progress goes to
   * `display` when showProgress is set (NULL: no display). */
  LogReport(FILE *display, bool showProgress, bool displayIsTerminal);
  ~LogReport();
  LogReport(const LogReport &) = delete;
  LogReport &operator=(const LogReport &) = delete;

  /* Which kind of line a log text is. */
  static Kind classify(int level, const std::string &text);

  /* Forgets the lines kept so far. */
  void clear() { lines_.clear(); }

  /* Ends a progress display that is still on its line. */
  void endProgress();

  /* Print, each prefixed with "qilconvert: library: ", the warnings, or
   * the errors and warnings (every line but progress and "... ok"). */
  void printWarnings(FILE *out) const;
  void printRun(FILE *out) const;
  void printAll(FILE *out) const;

 private:
  struct Line {
    Kind kind;
    std::string text;
  };

  static void sink(void *context, int level, const char *file, int line, const char *text);
  void take(int level, const char *file, int line, const std::string &text);
  void showProgress(uint64_t done);

  FILE *display_;
  bool showProgress_, terminal_;
  bool progressOnLine_ = false;
  uint64_t totalRows_ = 0;
  std::vector<Line> lines_;
};

}  // namespace qilconvert

#endif

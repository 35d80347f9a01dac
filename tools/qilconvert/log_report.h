// The library's log while qilconvert runs: progress lines of the row driver
// become a progress display on stderr; the other lines are kept, to show the
// library's warnings after a run that succeeded, its errors and warnings
// after a run that failed (the library's return value tells which), each
// once, naming the user's output rather than a temporary file, and the whole
// log for --verbose. Lines of calls qilconvert makes on its own account (a
// probe the user did not ask for) and the driver's trace lines are for
// --verbose only.
//
// What a run keeps is bounded, however many pages it passes: the first
// kReportLines warnings and the first kReportLines errors, each text once and
// cut at kReportLineBytes, and for --verbose the log as it comes up to
// kLogBytes. Lines past a bound are counted, not kept, and the report ends
// with a line saying how many were dropped.
#ifndef QILCONVERT_LOG_REPORT_H
#define QILCONVERT_LOG_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace qilconvert {

class LogReport {
 public:
  enum class Kind { Progress, Info, Trace, Warning, Other };

  /* What is kept for the report, and for --verbose. */
  static constexpr size_t kReportLines = 100;
  static constexpr size_t kReportLineBytes = 4096;
  static constexpr size_t kLogBytes = size_t(16) << 20;

  /* Installs itself as the basics library's log sink; progress goes to
   * `display` when showProgress is set (NULL: no display). The whole log is
   * kept only when keepLog is set, for printAll. */
  LogReport(FILE *display, bool showProgress, bool displayIsTerminal, bool keepLog);
  ~LogReport();
  LogReport(const LogReport &) = delete;
  LogReport &operator=(const LogReport &) = delete;

  /* Which kind of line a log text is. */
  static Kind classify(int level, const std::string &text);

  /* The lines kept so far are for --verbose only, but for warnings: the
   * library warns of a document once, when it first reads it, which may
   * be while the run is planned. */
  void clear();

  /* While one lives, the lines logged are of a call made on qilconvert's
   * own account: for --verbose only. */
  class OwnCall {
   public:
    explicit OwnCall(LogReport *report) : report_(report) { ++report_->ownCalls_; }
    ~OwnCall() { --report_->ownCalls_; }
    OwnCall(const OwnCall &) = delete;
    OwnCall &operator=(const OwnCall &) = delete;

   private:
    LogReport *report_;
  };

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
  };

  /* The text as the user reads it: the output's name for a temporary
   * file's, without internal hints. */
  std::string userText(const std::string &text) const;
  /* Prints the lines of the kinds wanted that are reported, each once. */
  void printOnce(FILE *out, bool warningsOnly) const;

  static void sink(void *context, int level, const char *file, int line, const char *text);
  void take(int level, const char *file, int line, const std::string &text);
  void report(Kind kind, const std::string &text);
  void showProgress(uint64_t done);

  FILE *display_;
  bool showProgress_, terminal_, keepLog_;
  bool progressOnLine_ = false;
  bool echo_ = false; /* UVO_BASICS_LOG=stderr: every line printed as it comes */
  uint64_t totalRows_ = 0;
  int ownCalls_ = 0;
  /* The log as it comes (keepLog), and the lines past its bound. */
  std::vector<std::string> log_;
  size_t logBytes_ = 0;
  uint64_t logDropped_ = 0;
  /* Errors and warnings to report, each text once; how many of each kind
   * are kept, and how many were dropped past the bound. */
  std::vector<Line> reported_;
  std::unordered_set<std::string> reportedTexts_;
  size_t warningsKept_ = 0, othersKept_ = 0;
  uint64_t warningsDropped_ = 0, othersDropped_ = 0;
  std::string written_, output_, stagingPrefix_;
};

}  // namespace qilconvert

#endif

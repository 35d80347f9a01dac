// Log sink of qilconvert.
#include "log_report.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include "uvo_basics.h"

namespace qilconvert {

namespace {

// Turns the basics library's log into a progress display and a bounded store of messages to print
// later. The constructor registers the object as the sink; each text then passes through take,
// which echoes it, logs it and classifies it, and either reports it or moves the display. The row
// total has to arrive in the run line before row lines can show progress. Names of temporary files
// are replaced only on printing, so nameOutput must be called before the reports are printed.
bool startsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

/* "Output: rows=N" of the driver's run line: the rows it will write. */
bool parseTotalRows(const std::string &text, uint64_t *rows) {
  // Takes the number from a line that starts with the input's rows: "Input: rows=10, Output:
  // rows=2000" gives 2000.
  size_t at = text.find("Output: rows=");
  if (!startsWith(text, "Input: rows=") || at == std::string::npos) return false;
  *rows = strtoull(text.c_str() + at + strlen("Output: rows="), nullptr, 10);
  return true;
}

/* One log text on a line of its own; some texts end without a line end,
 * others hold several lines. */
void printLine(FILE *out, const char *prefix, const std::string &text) {
  fprintf(out, "%s%s%s", prefix, text.c_str(), text.empty() || text.back() != '\n' ? "\n" : "");
}

}  // namespace

LogReport::LogReport(FILE *display, bool showProgress, bool displayIsTerminal, bool keepLog)
    : display_(display),
      showProgress_(showProgress && display != nullptr),
      terminal_(displayIsTerminal),
      keepLog_(keepLog) {
  /* The library prints its log on stderr with this setting only while no
   * sink is set; this sink does the same. */
  const char *log = getenv("UVO_BASICS_LOG");
  echo_ = log != nullptr && strcmp(log, "stderr") == 0;
  // Comes last, so that the fields take relies on are set before the first line can arrive.
  uvo_SetLogSink(&LogReport::sink, this);
}

LogReport::~LogReport() {
  // Unregisters first, so that no later line is handed to an object being destroyed.
  uvo_SetLogSink(nullptr, nullptr);
  endProgress();
}

// The first match wins: a text with "WARNING" that ends in "ok" is still a warning. Whatever no
// test recognises becomes Other and is reported as an error. The level is not used.
LogReport::Kind LogReport::classify(int, const std::string &text) {
  if (startsWith(text, "row ") || startsWith(text, "Last row, ") || startsWith(text, "Input: ") ||
      text == "Attributes set\n" || text == "Processing finished\n")
    return Kind::Progress;
  /* The driver's steps. */
  if (startsWith(text, "QIL_doProcess: QIL_try")) return Kind::Trace;
  if (text.find("WARNING") != std::string::npos) return Kind::Warning;
  /* "setFileNameIn() ok" and the like. */
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "ok\n") == 0) return Kind::Info;
  return Kind::Other;
}

void LogReport::sink(void *context, int level, const char *file, int line, const char *text) {
  // A null text becomes an empty one, since a std::string must not be built from null.
  static_cast<LogReport *>(context)->take(level, file, line, text ? text : "");
}

void LogReport::take(int level, const char *file, int line, const std::string &text) {
  if (echo_) {
    endProgress();
    fprintf(stderr, "%s:%d: ", file != nullptr ? file : "", line);
    printLine(stderr, "", text);
  }
  if (keepLog_) {
    /* A line costs its record too, so that many short lines stay bounded. */
    const size_t cost = sizeof(std::string) + text.size();
    // A line that does not fit is dropped, but a shorter one after it may still be kept, so the
    // log can have gaps near its bound.
    if (logBytes_ + cost <= kLogBytes) {
      log_.push_back(text);
      logBytes_ += cost;
    } else {
      ++logDropped_;
    }
  }
  Kind kind = classify(level, text);
  // An OwnCall only keeps lines out of the report; they are still echoed, logged and used for
  // progress.
  if ((kind == Kind::Warning || kind == Kind::Other) && ownCalls_ == 0) report(kind, text);
  if (kind != Kind::Progress) return;
  uint64_t rows = 0;
  if (parseTotalRows(text, &rows)) {
    totalRows_ = rows;
  } else if (startsWith(text, "row ")) {
    showProgress(strtoull(text.c_str() + 4, nullptr, 10));
  } else if (startsWith(text, "Last row, ")) {
    showProgress(totalRows_);
  } else if (text == "Processing finished\n") {
    endProgress();
  }
}

void LogReport::showProgress(uint64_t done) {
  /* Short images need no display: the driver reports every thousandth row,
   * and rows before the thousandth are not shown. */
  if (!showProgress_ || totalRows_ < 1000 || done < 1000) return;
  // The return above also rules out a division by zero. Row 1500 of 4000 shows as 37%.
  unsigned percent = (unsigned)(done * 100 / totalRows_);
  if (terminal_) {
    // The carriage return overwrites the previous display and no line end follows, so endProgress
    // must run before other text is printed.
    fprintf(display_, "\rqilconvert: row %llu of %llu (%u%%)", (unsigned long long)done,
            (unsigned long long)totalRows_, percent);
    progressOnLine_ = true;
  } else {
    fprintf(display_, "qilconvert: row %llu of %llu (%u%%)\n", (unsigned long long)done,
            (unsigned long long)totalRows_, percent);
  }
  fflush(display_);
}

void LogReport::endProgress() {
  if (!progressOnLine_) return;
  fputc('\n', display_);
  progressOnLine_ = false;
}

void LogReport::report(Kind kind, const std::string &text) {
  std::string kept = text;
  // Cut before the duplicate test, so long texts that differ only past the bound count as one.
  if (kept.size() > kReportLineBytes) {
    kept.resize(kReportLineBytes);
    kept += "...\n";
  }
  // Tested before the bound, so repeating a kept text is not counted as dropped.
  if (reportedTexts_.count(kept) != 0) return;
  const bool warning = kind == Kind::Warning;
  size_t &count = warning ? warningsKept_ : othersKept_;
  if (count == kReportLines) {
    ++(warning ? warningsDropped_ : othersDropped_);
    return;
  }
  ++count;
  // The set copies the text before the next line moves it away.
  reportedTexts_.insert(kept);
  reported_.push_back({kind, std::move(kept)});
}

void LogReport::clear() {
  std::vector<Line> warnings;
  // Warnings stay, with their counts. The other texts also leave the set, or the same error in the
  // real run would be taken for a duplicate.
  for (Line &l : reported_) {
    if (l.kind == Kind::Warning)
      warnings.push_back(std::move(l));
    else
      reportedTexts_.erase(l.text);
  }
  reported_.swap(warnings);
  othersKept_ = 0;
  othersDropped_ = 0;
}

void LogReport::nameOutput(const std::string &written, const std::string &output) {
  written_ = written;
  output_ = output;
  /* The library writes a regular file's replacement beside the file (a
   * symbolic link followed) as "QIL" and six characters. */
  char resolved[PATH_MAX];
  std::string target = realpath(written.c_str(), resolved) != nullptr ? resolved : written;
  const size_t slash = target.find_last_of('/');
  // For "/out/a.tif" the prefix is "/out/QIL". If realpath fails, as for a file not there yet, the
  // name is used as given.
  stagingPrefix_ = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "QIL";
}

std::string LogReport::userText(const std::string &text) const {
  std::string t = text;
  /* A hint at the library's other calls, which the user cannot make here. */
  for (const char *hint : {" (but we support FAST rescale up)"}) {
    size_t at = t.find(hint);
    if (at != std::string::npos) t.erase(at, strlen(hint));
  }
  if (output_.empty()) return t;
  for (size_t at = 0; !stagingPrefix_.empty() && (at = t.find(stagingPrefix_, at)) != std::string::npos;) {
    size_t end = at + stagingPrefix_.size(), n = 0;
    while (n < 6 && end + n < t.size() && isalnum((unsigned char)t[end + n])) ++n;
    // Exactly six letters or digits must follow the prefix: "QILab12CD" is replaced, while
    // "QILconvert" has seven and stays.
    if (n == 6 && (end + n == t.size() || !isalnum((unsigned char)t[end + n]))) {
      t.replace(at, stagingPrefix_.size() + 6, output_);
      // Continues after the inserted name, which may itself contain the prefix.
      at += output_.size();
    } else {
      at = end;
    }
  }
  if (written_ != output_)
    for (size_t at = 0; (at = t.find(written_, at)) != std::string::npos; at += output_.size())
      t.replace(at, written_.size(), output_);
  return t;
}

void LogReport::printOnce(FILE *out, bool warningsOnly) const {
  std::set<std::string> said;
  for (const Line &l : reported_) {
    if (warningsOnly && l.kind != Kind::Warning) continue;
    const std::string text = userText(l.text);
    // Texts stored as different can become equal once temporary names are replaced, so duplicates
    // are removed again here.
    if (said.insert(text).second) printLine(out, "qilconvert: library: ", text);
  }
  const uint64_t dropped = warningsDropped_ + (warningsOnly ? 0 : othersDropped_);
  if (dropped > 0)
    fprintf(out, "qilconvert: library: %llu more %s dropped (a run reports the first %zu of each kind)\n",
            (unsigned long long)dropped, warningsOnly ? "warnings" : "errors and warnings", kReportLines);
}

void LogReport::printWarnings(FILE *out) const { printOnce(out, true); }

void LogReport::printRun(FILE *out) const { printOnce(out, false); }

void LogReport::printAll(FILE *out) const {
  // Prints the texts as logged, temporary names included.
  for (const std::string &text : log_) printLine(out, "qilconvert: log: ", text);
  if (logDropped_ > 0)
    fprintf(out, "qilconvert: log: %llu more lines dropped (a run keeps %zu bytes of its log)\n",
            (unsigned long long)logDropped_, kLogBytes);
}

}  // namespace qilconvert

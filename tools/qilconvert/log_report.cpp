// Log sink of qilconvert.
#include "log_report.h"

#include <stdlib.h>
#include <string.h>

#include <set>

#include "uvo_basics.h"

namespace qilconvert {

namespace {

bool startsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

/* "Output: rows=N" of the driver's run line: the rows it will write. */
bool parseTotalRows(const std::string &text, uint64_t *rows) {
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

LogReport::LogReport(FILE *display, bool showProgress, bool displayIsTerminal)
    : display_(display), showProgress_(showProgress && display != nullptr), terminal_(displayIsTerminal) {
  uvo_SetLogSink(&LogReport::sink, this);
}

LogReport::~LogReport() {
  uvo_SetLogSink(nullptr, nullptr);
  endProgress();
}

LogReport::Kind LogReport::classify(int, const std::string &text) {
  if (startsWith(text, "row ") || startsWith(text, "Last row, ") || startsWith(text, "Input: ") ||
      text == "Attributes set\n" || text == "Processing finished\n")
    return Kind::Progress;
  if (text.find("WARNING") != std::string::npos) return Kind::Warning;
  /* "setFileNameIn() ok" and the like. */
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "ok\n") == 0) return Kind::Info;
  return Kind::Other;
}

void LogReport::sink(void *context, int level, const char *file, int line, const char *text) {
  static_cast<LogReport *>(context)->take(level, file, line, text ? text : "");
}

void LogReport::take(int level, const char *, int, const std::string &text) {
  Kind kind = classify(level, text);
  lines_.push_back({kind, text});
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
  unsigned percent = (unsigned)(done * 100 / totalRows_);
  if (terminal_) {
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

void LogReport::printWarnings(FILE *out) const {
  /* A record that looks at its source twice (a TIFF page is described once
   * for the file and again when the page is chosen) says the same twice. */
  std::set<std::string> said;
  for (const Line &l : lines_)
    if (l.kind == Kind::Warning && said.insert(l.text).second) printLine(out, "qilconvert: library: ", l.text);
}

void LogReport::printRun(FILE *out) const {
  for (const Line &l : lines_)
    if (l.kind == Kind::Warning || l.kind == Kind::Other) printLine(out, "qilconvert: library: ", l.text);
}

void LogReport::printAll(FILE *out) const {
  for (const Line &l : lines_) printLine(out, "qilconvert: log: ", l.text);
}

}  // namespace qilconvert

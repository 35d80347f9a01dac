/* The variadic logger and the assertion report. Lines go to the sink set
 * with uvo_SetLogSink; without one they are dropped, unless UVO_BASICS_LOG
 * asks for them on standard error ("stderr": errors and warnings; "all":
 * every line). */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>

#include "basics_state.h"
#include "uvo_basics.h"

namespace {

std::mutex sinkLock;
uvo_LogSink sinkFunction = nullptr;
void *sinkContext = nullptr;

/* Whether the default sink prints a line of this level on standard error:
 * UVO_BASICS_LOG=stderr asks for errors and warnings, =all for every line. */
bool stderrWanted(int level) {
  const char *v = getenv("UVO_BASICS_LOG");
  if (v == nullptr) return false;
  return strcmp(v, "all") == 0 || (strcmp(v, "stderr") == 0 && level != UVO_LOG_INFO);
}

bool startsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* The whole text of a line longer than the caller's buffer. */
std::string formatLong(const char *format, va_list args, size_t length) {
  std::string text(length + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.resize(length);
  return text;
}

// Takes the text as it stands, so that a log line costs no allocation here.
void deliver(int level, const char *file, int line, const char *text) {
  if (level == UVO_LOG_BY_TEXT) level = uvo_LogLevelOfText(text);
  uvo_LogSink sink;
  void *context;
  {
    std::lock_guard<std::mutex> guard(sinkLock);
    sink = sinkFunction;
    context = sinkContext;
  }
  if (sink != nullptr) {
    sink(context, level, file ? file : "", line, text);
    return;
  }
  if (!stderrWanted(level)) return;
  if (basics_timestampsOn())
    fprintf(stderr, "[%llu ms] %s:%d: %s", (unsigned long long)basics_elapsedMs(), file ? file : "", line,
            text);
  else
    fprintf(stderr, "%s:%d: %s", file ? file : "", line, text);
  const size_t length = strlen(text);
  if (length == 0 || text[length - 1] != '\n') fputc('\n', stderr);
}

}  // namespace

extern "C" {

UVO_BASICS_API int uvo_LogLevelOfText(const char *text) {
  if (text == nullptr) return UVO_LOG_ERROR;
  if (strstr(text, "WARNING") != nullptr || startsWith(text, "ryxcore warning:")) return UVO_LOG_WARNING;
  /* "setRotate() ok\n": a set-up call that succeeded. */
  const size_t length = strlen(text);
  static const char kOk[] = "() ok\n";
  if (length >= sizeof kOk - 1 && strcmp(text + length - (sizeof kOk - 1), kOk) == 0) return UVO_LOG_INFO;
  return UVO_LOG_ERROR;
}

UVO_BASICS_API int _uvo_VariadicLog(const char *file, int line, const char *func, int level,
                                    const char *format, ...) {
  // A line that fits the stack buffer costs no allocation, so that a failed
  // allocation can still be reported; a longer line is dropped, not thrown
  // to a C caller, when memory runs out.
  if (format == nullptr) return 0;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  int length = 0;
  if (n >= 0 && (size_t)n < sizeof small) {
    deliver(level, file, line, small);
    length = n;
  } else if (n >= 0) {
    try {
      const std::string text = formatLong(format, args, (size_t)n);
      deliver(level, file, line, text.c_str());
      length = n;
    } catch (const std::bad_alloc &) {
      length = 0;
    }
  }
  va_end(args);
  return length;
}

UVO_BASICS_API int uvo_Assert(int line, const char *file, const char *expression) {
  char text[512];
  snprintf(text, sizeof text, "Assertion failed: %s, line %d%s%s\n", file ? file : "", line,
           expression && *expression ? ": " : "", expression ? expression : "");
  deliver(UVO_LOG_ERROR, file, line, text);
  return 0;
}

UVO_BASICS_API void uvo_SetLogSink(uvo_LogSink sink, void *context) {
  std::lock_guard<std::mutex> guard(sinkLock);
  sinkFunction = sink;
  sinkContext = sink ? context : nullptr;
}

}  // extern "C"

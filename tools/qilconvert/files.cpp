// Temporary files and stop signals of qilconvert.
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qilconvert {

namespace {

/* Temporary files a stop signal removes: the buffered input and the
 * output. The handler reads them, so they are plain arrays written before
 * the slot is marked used. */
constexpr int kSlots = 2;
constexpr size_t kPathMax = 4096;
char gTemporary[kSlots][kPathMax];
volatile sig_atomic_t gUsed[kSlots];

void onStopSignal(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (gUsed[i]) unlink(gTemporary[i]);
  _exit(128 + signal);
}

/* Blocks the stop signals while the list of temporary files changes. */
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
    sigprocmask(SIG_BLOCK, &stop, &saved_);
  }
  ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

void forget(const std::string &path, bool removeFile) {
  StopSignalsHeld held;
  for (int i = 0; i < kSlots; ++i) {
    if (!gUsed[i] || path != gTemporary[i]) continue;
    gUsed[i] = 0;
    if (removeFile) unlink(gTemporary[i]);
  }
}

bool remember(const std::string &path) {
  if (path.size() >= kPathMax) return false;
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i]) continue;
    memcpy(gTemporary[i], path.c_str(), path.size() + 1);
    gUsed[i] = 1;
    return true;
  }
  return false;
}

std::string temporaryDirectory() {
  const char *dir = getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

/* mkstemp on the pattern, the name remembered for the signal handler
 * before the file exists. */
std::string makeTemporary(std::string pattern, std::string *path) {
  if (!remember(pattern)) return "the temporary file's name " + pattern + " is too long";
  int slot = 0;
  while (strcmp(gTemporary[slot], pattern.c_str()) != 0) ++slot;
  int fd, error;
  {
    /* Signals wait while the name is made and the file created, so that
     * the handler never sees a file without its name. */
    StopSignalsHeld held;
    fd = mkstemp(gTemporary[slot]);
    error = errno;
    if (fd < 0) gUsed[slot] = 0;
  }
  if (fd < 0) return "cannot create " + pattern.substr(0, pattern.size() - 6) + "...: " + strerror(error);
  close(fd);
  *path = gTemporary[slot];
  return std::string();
}

bool copyStream(FILE *from, FILE *to) {
  char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, from)) > 0)
    if (fwrite(buffer, 1, got, to) != got) return false;
  return !ferror(from);
}

}  // namespace

void catchStopSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

std::string unreadableReason(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return strerror(errno);
  struct stat st;
  const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return directory ? strerror(EISDIR) : std::string();
}

std::string bufferStandardInput(std::string *path) {
  std::string error = makeTemporary(temporaryDirectory() + "/qilconvert-in-XXXXXX", path);
  if (!error.empty()) return error;
  FILE *f = fopen(path->c_str(), "wb");
  if (f == nullptr) return "cannot write " + *path + ": " + strerror(errno);
  bool ok = copyStream(stdin, f);
  int error1 = errno;
  ok = fclose(f) == 0 && ok;
  if (!ok) return "cannot keep standard input in " + *path + ": " + strerror(error1);
  return std::string();
}

std::string makeTemporaryOutput(const std::string &target, std::string *path) {
  if (target == "-") return makeTemporary(temporaryDirectory() + "/qilconvert-out-XXXXXX", path);
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return makeTemporary(dir + "." + base + ".qilconvert-XXXXXX", path);
}

std::string finishOutput(const std::string &temporary, const std::string &target) {
  if (target == "-") {
    FILE *f = fopen(temporary.c_str(), "rb");
    if (f == nullptr) return "cannot read " + temporary + ": " + strerror(errno);
    bool ok = copyStream(f, stdout) && fflush(stdout) == 0;
    int error = errno;
    fclose(f);
    removeTemporary(temporary);
    return ok ? std::string() : std::string("writing standard output: ") + strerror(error);
  }
  /* The new file gets the permissions any new file would get. */
  const mode_t mask = umask(0);
  umask(mask);
  chmod(temporary.c_str(), 0666 & ~mask);
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    removeTemporary(temporary);
    return "cannot write " + target + ": " + strerror(error);
  }
  forget(temporary, false); /* the file is the target now */
  return std::string();
}

void removeTemporary(const std::string &path) { forget(path, true); }

}  // namespace qilconvert

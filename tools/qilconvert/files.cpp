// Temporary files and stop signals of qilconvert. Its temporary files are
// entered in the same table as the libraries' (uvo_TempFileMake), which the
// signal handler empties through QIL_removeTemporaryFiles.
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uvo_basics.h"
#include "uvoqil.h"

namespace qilconvert {

namespace {

// Makes, fills, delivers and removes temporary files, and tests paths before they are used.
// Functions that can fail return a message, with an empty string for success, and hand a new
// file's name back through a pointer. Output for a target that cannot be replaced as a file is
// built in a temporary, which copyToOutput then copies across and removes. A stop signal empties
// the shared table and leaves through _exit, which runs no exit handlers; SIGINT, number 2, gives
// status 130.
void onStopSignal(int signal) {
  QIL_removeTemporaryFiles();
  _exit(128 + signal);
}

std::string temporaryDirectory() {
  const char *dir = getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// Takes the pattern by value because its last six characters are overwritten with the real name.
// The path is set only on success.
std::string makeTemporary(std::string pattern, std::string *path) {
  if (pattern.size() >= UVO_TEMP_PATH_MAX) return "the temporary file's name " + pattern + " is too long";
  const int fd = uvo_TempFileMake(&pattern[0]);
  if (fd < 0) return "cannot create " + pattern.substr(0, pattern.size() - 6) + "...: " + strerror(errno);
  // Only the name is needed from here on: callers reopen the file by path.
  close(fd);
  *path = pattern;
  return std::string();
}

bool copyStream(FILE *from, FILE *to) {
  char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, from)) > 0)
    if (fwrite(buffer, 1, got, to) != got) return false;
  // fread returns 0 both at the end and on an error; ferror tells them apart.
  return !ferror(from);
}

}  // namespace

void catchStopSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  // The mask gets all four signals before any handler is installed, so a second stop signal waits
  // instead of interrupting the cleanup.
  sigemptyset(&action.sa_mask);
  /* SIGPIPE too: a reader of standard output or of a FIFO that goes away
   * ends the run the same way. */
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &action, nullptr);
}

std::string unreadableReason(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return strerror(errno);
  struct stat st;
  // Opening a directory read-only succeeds, so it has to be detected separately.
  const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return directory ? strerror(EISDIR) : std::string();
}

// Tests without opening, so an existing target is not truncated and a new one is not created.
std::string unwritableReason(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    /* A new file: its folder must be there. */
    const size_t slash = path.find_last_of('/');
    // "out.tif" gives ".", "/out.tif" gives "/" and "a/out.tif" gives "a".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return stat(dir.c_str(), &st) != 0 ? strerror(errno) : !S_ISDIR(st.st_mode) ? strerror(ENOTDIR) : "";
  }
  if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
  if (access(path.c_str(), W_OK) != 0) return strerror(errno);
  return std::string();
}

std::string bufferStandardInput(std::string *path) {
  std::string error = makeTemporary(temporaryDirectory() + "/qilconvert-in-XXXXXX", path);
  if (!error.empty()) return error;
  FILE *f = fopen(path->c_str(), "wb");
  if (f == nullptr) return "cannot write " + *path + ": " + strerror(errno);
  bool ok = copyStream(stdin, f);
  int error1 = errno;
  // fclose stands first so that it runs even after a failed copy.
  ok = fclose(f) == 0 && ok;
  if (!ok) return "cannot keep standard input in " + *path + ": " + strerror(error1);
  return std::string();
}

// True for standard output and for existing targets such as FIFOs and devices; a path that does
// not exist yet gives false.
bool writtenInOnePiece(const std::string &target) {
  struct stat st;
  return target == "-" || (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

std::string makeOnePieceFile(std::string *path) {
  return makeTemporary(temporaryDirectory() + "/qilconvert-out-XXXXXX", path);
}

std::string copyToOutput(const std::string &temporary, const std::string &target) {
  const bool standardOutput = target == "-";
  const std::string name = standardOutput ? std::string("standard output") : target;
  FILE *f = fopen(temporary.c_str(), "rb");
  if (f == nullptr) return std::string("cannot read the finished output: ") + strerror(errno);
  FILE *out = standardOutput ? stdout : fopen(target.c_str(), "wb");
  if (out == nullptr) {
    int error = errno;
    fclose(f);
    removeTemporary(temporary);
    return "cannot write " + name + ": " + strerror(error);
  }
  // Standard output is not closed here, so the flush is what brings out a late write error.
  bool ok = copyStream(f, out) && fflush(out) == 0;
  int error = errno;
  // A failed close supplies the reason only if the copy went well; otherwise the earlier error is
  // kept.
  if (!standardOutput && fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  fclose(f);
  removeTemporary(temporary);
  return ok ? std::string() : "writing " + name + ": " + strerror(error);
}

// The path is set only once the file is complete; a partly written file is removed. A length of 0
// gives an empty file.
std::string writeTemporaryFile(const std::string &stem, const void *bytes, size_t length, std::string *path) {
  std::string made;
  std::string error = makeTemporary(temporaryDirectory() + "/" + stem + "-XXXXXX", &made);
  if (!error.empty()) return error;
  FILE *f = fopen(made.c_str(), "wb");
  bool ok = f != nullptr && fwrite(bytes, 1, length, f) == length;
  const int reason = errno;
  if (f != nullptr) ok = fclose(f) == 0 && ok;
  if (!ok) {
    removeTemporary(made);
    return "cannot write " + made + ": " + strerror(reason);
  }
  *path = made;
  return std::string();
}

void removeTemporary(const std::string &path) {
  // An empty path stands for no file, so callers need not test for it.
  if (!path.empty()) uvo_TempFileRemove(path.c_str());
}

}  // namespace qilconvert

/* The temporary files of the process in one fixed table, so that a stop
 * signal's handler can remove them (unlink only, no allocation, no lock),
 * and the staging of named outputs: a regular file is written beside itself
 * and put in place at the end; a file added to is written where it is, its
 * old length and the few bytes a writer changes before it kept in the same
 * table, so that a failure or the handler can put it back; anything else is
 * written directly. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "uvo_basics.h"

namespace {

constexpr int kSlots = 256;
constexpr int kFree = 0, kFilling = 1, kLive = 2;

/* A slot is filled while it is kFilling (the handler skips it) and read by
 * the handler only while it is kLive; the path and kind never change then.
 * The states lie together, so that a search touches one page, not every
 * path. */
std::atomic<int> gState[kSlots];
char gPath[kSlots][UVO_TEMP_PATH_MAX];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

/* What a slot holds: a temporary file (removed by the handler) or a file
 * added to where it is (cut back and its kept bytes put back). */
constexpr int kTempFile = 0, kAppended = 1;
int gKind[kSlots];

/* A file added to where it is: which file, its length before, and the
 * bytes before that length a writer changed, kept in the order they were
 * changed. A range is published (ranges raised) once its bytes are in, so
 * that the handler reads only whole ones. */
constexpr int kKeptRanges = 16;
constexpr uint32_t kKeptBytes = 512;
struct KeptRange {
  int64_t at;
  uint32_t length;
  uint32_t offset; /* into bytes */
};
struct AppendedFile {
  dev_t device;
  ino_t inode;
  int64_t length;
  std::atomic<int> ranges;
  uint32_t used;
  KeptRange range[kKeptRanges];
  uint8_t bytes[kKeptBytes];
};
AppendedFile gAppended[kSlots];

int claim() {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (gState[i].compare_exchange_strong(expected, kFilling)) return i;
  }
  return -1;
}

/* Lookups by name and the frees that follow them, between threads: a slot
 * found live stays live (its path unchanged) until the lookup is done. The
 * signal handler takes no lock; the process ends after it. */
std::mutex gLookup;

/* The live slot of the given kind holding path, or -1; called with gLookup
 * held. */
int find(const char *path, int kind = kTempFile) {
  for (int i = 0; i < kSlots; ++i)
    if (gState[i].load() == kLive && gKind[i] == kind && strcmp(gPath[i], path) == 0) return i;
  return -1;
}

/* The live slot of the file added to where it is with this identity, or
 * -1; called with gLookup held. */
int findAppended(dev_t device, ino_t inode) {
  for (int i = 0; i < kSlots; ++i)
    if (gState[i].load() == kLive && gKind[i] == kAppended && gAppended[i].device == device &&
        gAppended[i].inode == inode)
      return i;
  return -1;
}

/* Puts a file added to where it is back as it was: the kept bytes, latest
 * first (a range kept again over an earlier one holds bytes already
 * changed), then its old length. Only the same file is touched, and an
 * untouched one is left as it is (not even its times change).
 * Async-signal-safe: the stop signals' handler calls it. */
void putBack(int slot) {
  const AppendedFile &file = gAppended[slot];
  const int fd = open(gPath[slot], O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode) {
    for (int i = file.ranges.load(); i-- > 0;) {
      const KeptRange &range = file.range[i];
      for (uint32_t done = 0; done < range.length;) {
        const ssize_t n = pwrite(fd, file.bytes + range.offset + done, range.length - done,
                                 static_cast<off_t>(range.at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
      }
    }
    if (st.st_size > file.length) (void)!ftruncate(fd, static_cast<off_t>(file.length));
  }
  close(fd);
}

/* The slot of a file a staging adds to where it is, or -1. */
int appendedSlot(const uvo_OutputStaging *staging) {
  std::lock_guard<std::mutex> hold(gLookup);
  return find(staging->target, kAppended);
}

/* Takes a live slot of a file added to where it is (the handler may have
 * it already), puts the file back when asked, and frees the slot. */
void releaseAppended(int slot, bool restore) {
  int expected = kLive;
  if (!gState[slot].compare_exchange_strong(expected, kFilling)) return;
  if (restore) putBack(slot);
  gState[slot].store(kFree);
}

/* Holds SIGINT, SIGTERM and SIGHUP in this thread while a file is created
 * and entered, so that the handler never finds a file without its entry. */
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, &saved_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld &) = delete;
  StopSignalsHeld &operator=(const StopSignalsHeld &) = delete;

 private:
  sigset_t saved_;
};

/* Mode bits a new file gets under the process's umask, read from the kernel
 * (asking umask() would change it for every thread for a moment). */
mode_t newFileMode() {
  mode_t mask = 022;
  if (FILE *status = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof line, status)) {
      unsigned value;
      if (sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    fclose(status);
  }
  return 0666 & ~mask;
}

/* Copies the whole of from into to (truncated first). */
bool copyInto(const char *from, const char *to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    int error = errno;
    close(in);
    errno = error;
    return false;
  }
  int64_t at = 0, put = 0;
  int readFailed = 0;
  bool ok = uvo_CopyBytes(in, &at, out, &put, &readFailed) == 0;
  int error = errno;
  close(in);
  if (close(out) != 0)
    ok = false;
  else
    errno = error;
  return ok;
}

/* Whether the link `name` (lstat gave `link`) may be followed under the
 * kernel's protected_symlinks rule, which the kernel applies only to the
 * links it follows itself: in a sticky folder everybody may write (as
 * /tmp), a link is followed only when the caller or the folder's owner owns
 * it, so that a link another user planted there cannot send an output to
 * the caller's files. */
bool mayFollow(const char *name, const struct stat &link) {
  char folder[PATH_MAX];
  const char *slash = strrchr(name, '/');
  if (slash == nullptr)
    strcpy(folder, ".");
  else if (slash == name)
    strcpy(folder, "/");
  else
    snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - name), name);
  struct stat dir;
  if (stat(folder, &dir) != 0) return true;
  if ((dir.st_mode & S_ISVTX) == 0 || (dir.st_mode & S_IWOTH) == 0) return true;
  return link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

/* The file a chain of symbolic links at path ends in, into buffer; path
 * itself when it is no link or the chain is too long. NULL, with errno
 * EACCES, when a link of the chain may not be followed (mayFollow). */
const char *followLinks(const char *path, char *buffer) {
  char name[PATH_MAX];
  if (strlen(path) >= sizeof name) return path;
  strcpy(name, path);
  bool followed = false;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) {
      if (!followed) return path;
      strcpy(buffer, name);
      return buffer;
    }
    if (!mayFollow(name, st)) {
      errno = EACCES;
      return nullptr;
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(name, target, sizeof target - 1);
    if (n < 0) return path;
    target[n] = '\0';
    /* A relative target is relative to the link's folder. */
    const char *slash = strrchr(name, '/');
    char next[PATH_MAX];
    int length;
    if (target[0] == '/' || slash == nullptr)
      length = snprintf(next, sizeof next, "%s", target);
    else
      length = snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - name), name, target);
    if (length < 0 || static_cast<size_t>(length) >= sizeof next) return path;
    strcpy(name, next);
    followed = true;
  }
  return path;
}

/* The file a named output replaces, in chain or resolved (PATH_MAX bytes
 * each) or path itself: a symbolic link is followed, as the kernel would
 * follow it. NULL, with errno set, when a link may not be followed. */
const char *outputTarget(const char *path, char *chain, char *resolved) {
  const char *followed = followLinks(path, chain);
  if (followed == nullptr) return nullptr;
  return realpath(followed, resolved) != nullptr ? resolved : followed;
}

/* What a named output's path leads to (stagedTarget). */
constexpr int kNoFile = 0, kRegularFile = 1, kOtherFile = 2;

/* Clears staging and finds the file path names (a symbolic link followed):
 * kNoFile or kRegularFile with its name in staging->target (and its status
 * in st), kOtherFile (a FIFO, a device: written directly), or -1 with errno
 * set when it is refused: an existing file the user may not write, as cp
 * refuses it, a link that may not be followed, a name too long. */
int stagedTarget(const char *path, uvo_OutputStaging *staging, struct stat *st) {
  if (path == nullptr || staging == nullptr) {
    errno = EINVAL;
    return -1;
  }
  memset(staging, 0, sizeof *staging);
  char chain[PATH_MAX], resolved[PATH_MAX];
  const char *file = outputTarget(path, chain, resolved);
  if (file == nullptr) return -1;
  const bool exists = stat(file, st) == 0;
  if (exists && !S_ISREG(st->st_mode)) return kOtherFile;
  if (exists && access(file, W_OK) != 0) return -1;
  if (strlen(file) >= sizeof staging->target) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(staging->target, file);
  return exists ? kRegularFile : kNoFile;
}

}  // namespace

extern "C" {

UVO_BASICS_API int uvo_TempFileMake(char *pattern) {
  if (pattern == nullptr || strlen(pattern) >= UVO_TEMP_PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  /* Held before the slot is claimed: this thread's own handler never finds
   * it half filled. */
  StopSignalsHeld held;
  const int slot = claim();
  if (slot < 0) {
    errno = EMFILE;
    return -1;
  }
  const int fd = mkostemp(pattern, O_CLOEXEC);
  if (fd < 0) {
    gState[slot].store(kFree);
    return -1;
  }
  strcpy(gPath[slot], pattern);
  gKind[slot] = kTempFile;
  gState[slot].store(kLive);
  return fd;
}

UVO_BASICS_API void uvo_TempFileForget(const char *path) {
  if (path == nullptr) return;
  std::lock_guard<std::mutex> hold(gLookup);
  const int slot = find(path);
  if (slot >= 0) gState[slot].store(kFree);
}

UVO_BASICS_API int uvo_TempFileIsListed(const char *path) {
  if (path == nullptr) return 0;
  std::lock_guard<std::mutex> hold(gLookup);
  return find(path) >= 0 ? 1 : 0;
}

UVO_BASICS_API int uvo_TempFileRemove(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::lock_guard<std::mutex> hold(gLookup);
  const int slot = find(path);
  const int result = unlink(path);
  if (slot >= 0) gState[slot].store(kFree);
  return result;
}

UVO_BASICS_API void uvo_RemoveTempFiles(void) {
  for (int i = 0; i < kSlots; ++i) {
    /* A slot another thread is filling (its file being made, with the stop
     * signals held there) is waited for, a moment at most. */
    for (int wait = 0; wait < 100 && gState[i].load() == kFilling; ++wait) {
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    int expected = kLive;
    if (gState[i].compare_exchange_strong(expected, kFilling)) {
      if (gKind[i] == kAppended)
        putBack(i);
      else
        unlink(gPath[i]);
      gState[i].store(kFree);
    }
  }
}

UVO_BASICS_API int uvo_CopyBytes(int in, int64_t *from, int out, int64_t *to, int *readFailed) {
  if (from == nullptr || to == nullptr || readFailed == nullptr) {
    errno = EINVAL;
    return -1;
  }
  *readFailed = 0;
  constexpr size_t kPiece = size_t(1) << 20;
  bool kernelCopy = true, sendFile = true;
  off_t at = static_cast<off_t>(*from), put = static_cast<off_t>(*to);
  /* The offsets handed back are those reached, whatever happens. */
  auto done = [&](int result) {
    *from = at;
    *to = put;
    return result;
  };
  for (;;) {
    if (kernelCopy) {
      const ssize_t n = copy_file_range(in, &at, out, &put, kPiece * 64, 0);
      if (n == 0) return done(0);
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
        return done(-1);
      kernelCopy = false;
    }
    if (sendFile) {
      if (lseek(out, put, SEEK_SET) != put) return done(-1);
      const ssize_t n = sendfile(out, in, &at, kPiece * 64);
      if (n > 0) {
        put += n;
        continue;
      }
      if (n == 0) return done(0);
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return done(-1);
      sendFile = false;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPiece]);
    if (!buffer) {
      errno = ENOMEM;
      return done(-1);
    }
    for (;;) {
      const ssize_t got = pread(in, buffer.get(), kPiece, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *readFailed = 1;
        return done(-1);
      }
      if (got == 0) return done(0);
      at += got;
      for (ssize_t written = 0; written < got;) {
        const ssize_t n = pwrite(out, buffer.get() + written, static_cast<size_t>(got - written), put);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return done(-1);
        written += n;
        put += n;
      }
    }
  }
}

UVO_BASICS_API int uvo_StageOutput(const char *path, uvo_OutputStaging *staging) {
  struct stat st;
  const int target = stagedTarget(path, staging, &st);
  if (target < 0) return -1;
  if (target == kOtherFile) return UVO_OUTPUT_DIRECT;
  const char *file = staging->target;
  const char *slash = strrchr(file, '/');
  int length;
  if (slash == nullptr)
    length = snprintf(staging->temp, sizeof staging->temp, "QILXXXXXX");
  else
    length =
        snprintf(staging->temp, sizeof staging->temp, "%.*s/QILXXXXXX", static_cast<int>(slash - file), file);
  if (length < 0 || static_cast<size_t>(length) >= sizeof staging->temp) {
    staging->temp[0] = '\0';
    return UVO_OUTPUT_DIRECT_NO_TEMP;
  }
  const int fd = uvo_TempFileMake(staging->temp);
  if (fd < 0) {
    staging->temp[0] = '\0';
    /* A folder that is not there cannot take the output either: opening
     * it says so. */
    if (errno == ENOENT || errno == ENOTDIR) return UVO_OUTPUT_DIRECT;
    return UVO_OUTPUT_DIRECT_NO_TEMP;
  }
  close(fd);
  return UVO_OUTPUT_STAGED;
}

UVO_BASICS_API int uvo_StageAppend(const char *path, uvo_OutputStaging *staging) {
  struct stat st;
  const int target = stagedTarget(path, staging, &st);
  if (target < 0) return -1;
  if (target != kRegularFile) return uvo_StageOutput(path, staging);
  const char *file = staging->target;
  /* Held before the slot is claimed, as for a temporary file. */
  StopSignalsHeld held;
  std::lock_guard<std::mutex> hold(gLookup);
  /* One of this process's temporary files replaces nothing yet; a file
   * added to further out is put back by that staging. */
  if (find(path) >= 0 || find(file) >= 0 || findAppended(st.st_dev, st.st_ino) >= 0) return UVO_OUTPUT_DIRECT;
  const int slot = claim();
  if (slot < 0) {
    errno = EMFILE;
    return -1;
  }
  AppendedFile &kept = gAppended[slot];
  kept.device = st.st_dev;
  kept.inode = st.st_ino;
  kept.length = static_cast<int64_t>(st.st_size);
  kept.used = 0;
  kept.ranges.store(0);
  strcpy(gPath[slot], file);
  gKind[slot] = kAppended;
  gState[slot].store(kLive);
  staging->appendFrom = kept.length;
  staging->inPlace = 1;
  return UVO_OUTPUT_IN_PLACE;
}

UVO_BASICS_API int uvo_AppendIsKept(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::lock_guard<std::mutex> hold(gLookup);
  return findAppended(st.st_dev, st.st_ino) >= 0 ? 1 : 0;
}

UVO_BASICS_API int uvo_AppendSaveBytes(int fd, int64_t at, int64_t length) {
  if (fd < 0 || at < 0 || length < 0) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (length == 0) return 0;
  if (fstat(fd, &st) != 0) return -1;
  std::lock_guard<std::mutex> hold(gLookup);
  const int slot = findAppended(st.st_dev, st.st_ino);
  if (slot < 0) return 0;
  AppendedFile &kept = gAppended[slot];
  if (at >= kept.length) return 0;
  const int64_t end = length > kept.length - at ? kept.length : at + length;
  const auto wanted = static_cast<uint64_t>(end - at);
  const int count = kept.ranges.load();
  if (count == kKeptRanges || wanted > kKeptBytes - kept.used) {
    errno = ENOSPC;
    return -1;
  }
  /* Read through a descriptor of our own: the writer's may be write-only. */
  const int in = open(gPath[slot], O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  uint32_t got = 0;
  while (got < wanted) {
    const ssize_t n = pread(in, kept.bytes + kept.used + got, wanted - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(in);
      errno = error;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  close(in);
  kept.range[count] = {at, got, kept.used};
  kept.used += got;
  kept.ranges.store(count + 1);
  return 0;
}

UVO_BASICS_API int uvo_CheckOutput(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  char chain[PATH_MAX], resolved[PATH_MAX];
  const char *file = outputTarget(path, chain, resolved);
  if (file == nullptr) return -1;
  struct stat st;
  if (stat(file, &st) == 0 && S_ISREG(st.st_mode) && access(file, W_OK) != 0) return -1;
  return 0;
}

UVO_BASICS_API int uvo_CommitOutput(uvo_OutputStaging *staging) {
  if (staging != nullptr && staging->inPlace) {
    const int slot = appendedSlot(staging);
    if (slot >= 0) releaseAppended(slot, false);
    staging->inPlace = 0;
    return 0;
  }
  if (staging == nullptr || staging->temp[0] == '\0') return 0;
  struct stat old;
  const bool exists = stat(staging->target, &old) == 0;
  int result = 0;
  if (exists && old.st_nlink > 1) {
    /* A file with more than one name keeps them all: the finished content
     * is copied into it rather than renamed over one of its names. A stop
     * signal waits until the copy is whole. */
    StopSignalsHeld held;
    if (!copyInto(staging->temp, staging->target)) result = -1;
  } else {
    /* The owner where the process may set it, then the mode (chown may
     * clear set-id bits). */
    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid()))
      (void)!chown(staging->temp, old.st_uid, old.st_gid);
    const mode_t mode = exists ? (old.st_mode & 07777) : newFileMode();
    if (chmod(staging->temp, mode) != 0 || rename(staging->temp, staging->target) != 0) result = -1;
  }
  const int error = errno;
  if (result != 0 || (exists && old.st_nlink > 1))
    uvo_TempFileRemove(staging->temp);
  else
    uvo_TempFileForget(staging->temp);
  staging->temp[0] = '\0';
  errno = error;
  return result;
}

UVO_BASICS_API void uvo_DropOutput(uvo_OutputStaging *staging) {
  if (staging != nullptr && staging->inPlace) {
    const int slot = appendedSlot(staging);
    if (slot >= 0) releaseAppended(slot, true);
    staging->inPlace = 0;
    return;
  }
  if (staging == nullptr || staging->temp[0] == '\0') return;
  uvo_TempFileRemove(staging->temp);
  staging->temp[0] = '\0';
}

}  // extern "C"

/* Readings of a whole document kept for the next call on the same file: a
 * converter reads each image of a document in a run of its own, and each
 * run asks for the image list and the page sizes. Without this, a document
 * of n images costs n parses of the whole document. */
#include <sys/stat.h>
#include <time.h>

#include <mutex>

#include "vortra_internal.h"

namespace vortra {

namespace {

/* A file as stat shows it: any write changes its size or its times, a
 * replacement its inode. */
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {0, 0}, changed = {0, 0};

  bool operator==(const FileStamp &o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

/* A file changed less than this before it is read may change again within
 * the same tick of its timestamps (a coarse clock, a file system that keeps
 * seconds) without its stamp showing it: its readings are not kept. */
constexpr int64_t kSettledNanoseconds = 2000000000;

int64_t nanoseconds(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool stampOf(const Target &source, FileStamp &stamp) {
  struct stat st;
  if (source.isStream() || stat(source.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  return true;
}

struct Kept {
  std::shared_ptr<const void> value;
  std::vector<std::string> lines; /* what the reading logged */
};

/* The readings of the last file read. */
struct KeptFile {
  FileStamp stamp;
  Kept readings[2]; /* by KeptReading */
};

std::mutex keptLock;
std::unique_ptr<KeptFile> keptFile;

Kept &slot(KeptFile &file, KeptReading kind) { return file.readings[kind == KeptReading::Images ? 0 : 1]; }

std::shared_ptr<const void> readDocument(const Target &source,
                                         const std::function<std::shared_ptr<const void>(QPDF &)> &read) {
  std::string bytes;
  std::unique_ptr<QPDF> pdf = openForReading(source, bytes);
  std::shared_ptr<const void> value;
  try {
    value = read(*pdf);
  } catch (...) {
    drainWarnings(*pdf);
    throw;
  }
  drainWarnings(*pdf);
  return value;
}

}  // namespace

std::shared_ptr<const void> keptReadingOf(const Target &source, KeptReading kind,
                                          const std::function<std::shared_ptr<const void>(QPDF &)> &read) {
  struct timespec now;
  FileStamp stamp;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !stampOf(source, stamp)) return readDocument(source, read);
  const int64_t settled = nanoseconds(now) - kSettledNanoseconds;
  if (nanoseconds(stamp.modified) >= settled || nanoseconds(stamp.changed) >= settled)
    return readDocument(source, read);
  Kept found;
  {
    std::lock_guard<std::mutex> lock(keptLock);
    if (keptFile && keptFile->stamp == stamp) found = slot(*keptFile, kind);
  }
  if (found.value) {
    for (const std::string &line : found.lines) logLine("%s", line.c_str());
    return found.value;
  }
  /* Stamped before the file is read: a file changed meanwhile carries
   * another stamp at the next call, which then reads it again. */
  {
    LogRecorder recorder(found.lines);
    found.value = readDocument(source, read);
  }
  std::lock_guard<std::mutex> lock(keptLock);
  if (!keptFile || !(keptFile->stamp == stamp)) {
    keptFile = std::make_unique<KeptFile>();
    keptFile->stamp = stamp;
  }
  slot(*keptFile, kind) = found;
  return found.value;
}

void forgetKeptReadings() {
  std::lock_guard<std::mutex> lock(keptLock);
  keptFile.reset();
}

}  // namespace vortra

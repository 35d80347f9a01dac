/* Readings of a whole document kept for the next call on the same file: a
 * converter reads each image of a document in a run of its own, and each
 * run asks for the image list and the page sizes and opens the document to
 * read its image. Without this, a document of n images costs n parses of
 * the whole document. The parsed document itself is kept too, lent to one
 * reader at a time. */
#include <sys/stat.h>
#include <time.h>

#include <zlib.h>

#include <mutex>
#include <vector>

#include "vortra_internal.h"

namespace vortra {

namespace {

/* A file as stat shows it: any write changes its size or its times, a
 * replacement its inode. A file changed less than kSettledNanoseconds
 * before may change again within the same tick of its timestamps (a coarse
 * clock, a file system that keeps seconds) without its stamp showing it:
 * such a file is told by a digest of its bytes as well. */
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {0, 0}, changed = {0, 0};
  uint64_t digest = 0; /* of a file changed lately; 0 for a settled file */

  bool operator==(const FileStamp &o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec && digest == o.digest;
  }
};

constexpr int64_t kSettledNanoseconds = 2000000000;

/* A file changed lately and larger than this is not kept: reading it whole
 * for its digest at every call could cost more than parsing it. */
constexpr off_t kDigestedBytes = off_t(64) << 20;

int64_t nanoseconds(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

/* CRC-32 and Adler-32 of the file's bytes (never 0), or 0 when it cannot
 * be read as long as stat said. */
uint64_t digestOf(const std::string &path, off_t size) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  uLong crc = crc32(0, Z_NULL, 0), adler = adler32(0, Z_NULL, 0);
  std::vector<unsigned char> piece(size_t(1) << 16);
  off_t total = 0;
  size_t got;
  while ((got = fread(piece.data(), 1, piece.size(), file)) > 0) {
    crc = crc32_z(crc, piece.data(), got);
    adler = adler32_z(adler, piece.data(), got);
    total += off_t(got);
  }
  const bool whole = ferror(file) == 0 && total == size;
  fclose(file);
  return whole ? (uint64_t(crc) << 32 | uint64_t(adler)) | 1 : 0;
}

/* What is kept of the last file read: its readings, and the document
 * parsed from it while no reader holds it. Serial tells this file's keep
 * from a later one, so that a document is given back only to the keep it
 * came from. */
struct KeptFile {
  FileStamp stamp;
  uint64_t serial = 0;
  std::shared_ptr<const void> readings[2]; /* by KeptReading */
  std::unique_ptr<QPDF> document;
};

std::mutex keptLock;
/* Never destroyed: a document still kept when the process ends is left to
 * the system, as qpdf's own state may be gone before it. */
std::unique_ptr<KeptFile> &keptFile = *new std::unique_ptr<KeptFile>;
uint64_t lastSerial = 0;

/* The keep of a file that was kept while it was changing lately, and has
 * settled since with the same stamp: when its bytes are still those kept,
 * the keep is taken as that of the settled file, so that the file is not
 * parsed again once it settles. */
void settleKept(const Target &source, const FileStamp &stamp) {
  FileStamp kept;
  {
    std::lock_guard<std::mutex> lock(keptLock);
    if (!keptFile || keptFile->stamp.digest == 0) return;
    kept = keptFile->stamp;
  }
  const uint64_t digest = kept.digest;
  kept.digest = 0;
  if (!(kept == stamp) || digestOf(source.path, stamp.size) != digest) return;
  std::lock_guard<std::mutex> lock(keptLock);
  kept.digest = digest;
  if (keptFile && keptFile->stamp == kept) keptFile->stamp.digest = 0;
}

/* The stamp of a file by path; false for a stream, a file that is not
 * regular, or one changed lately that is too large for a digest. */
bool stampOf(const Target &source, FileStamp &stamp) {
  struct stat st;
  struct timespec now;
  if (source.isStream() || stat(source.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      clock_gettime(CLOCK_REALTIME, &now) != 0)
    return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  const int64_t settled = nanoseconds(now) - kSettledNanoseconds;
  if (nanoseconds(stamp.modified) < settled && nanoseconds(stamp.changed) < settled) {
    settleKept(source, stamp);
    return true;
  }
  if (stamp.size > kDigestedBytes) return false;
  stamp.digest = digestOf(source.path, stamp.size);
  return stamp.digest != 0;
}

std::shared_ptr<const void> &slot(KeptFile &file, KeptReading kind) {
  return file.readings[kind == KeptReading::Images ? 0 : 1];
}

/* The keep of the file stamped so, made anew when it keeps another file;
 * the keep it replaces goes to dropped, to be released after the lock.
 * Called with keptLock held. */
KeptFile &keepOf(const FileStamp &stamp, std::unique_ptr<KeptFile> &dropped) {
  if (!keptFile || !(keptFile->stamp == stamp)) {
    dropped = std::move(keptFile);
    keptFile = std::make_unique<KeptFile>();
    keptFile->stamp = stamp;
    keptFile->serial = ++lastSerial;
  }
  return *keptFile;
}

/* Runs read on the document lent from the keep, and hands the document
 * back; the document's warnings are logged as they arise. */
std::shared_ptr<const void> readDocument(const Target &source, KeptDocument &document,
                                         const std::function<std::shared_ptr<const void>(QPDF &)> &read) {
  std::string bytes;
  std::unique_ptr<QPDF> pdf = document.open(source, bytes);
  std::shared_ptr<const void> value;
  try {
    value = read(*pdf);
  } catch (...) {
    drainWarnings(*pdf);
    throw;
  }
  drainWarnings(*pdf);
  document.giveBack(std::move(pdf));
  return value;
}

}  // namespace

std::unique_ptr<QPDF> KeptDocument::open(const Target &source, std::string &bytesHolder) {
  serial_ = 0;
  FileStamp stamp;
  if (stampOf(source, stamp)) {
    std::unique_ptr<QPDF> lent;
    std::unique_ptr<KeptFile> dropped; /* released after the lock */
    {
      std::lock_guard<std::mutex> lock(keptLock);
      KeptFile &file = keepOf(stamp, dropped);
      serial_ = file.serial;
      lent = std::move(file.document);
    }
    if (lent) return lent;
  }
  /* Stamped before the file is read: a file changed meanwhile carries
   * another stamp at the next call, which then reads it again. */
  return openForReading(source, bytesHolder);
}

void KeptDocument::giveBack(std::unique_ptr<QPDF> pdf) noexcept {
  if (serial_ == 0 || !pdf) return;
  std::unique_ptr<QPDF> surplus; /* dropped after the lock */
  std::lock_guard<std::mutex> lock(keptLock);
  if (keptFile && keptFile->serial == serial_ && !keptFile->document)
    keptFile->document = std::move(pdf);
  else
    surplus = std::move(pdf);
  serial_ = 0;
}

std::shared_ptr<const void> keptReadingOf(const Target &source, KeptReading kind,
                                          const std::function<std::shared_ptr<const void>(QPDF &)> &read) {
  FileStamp stamp;
  if (!stampOf(source, stamp)) {
    KeptDocument unkept;
    return readDocument(source, unkept, read);
  }
  {
    std::lock_guard<std::mutex> lock(keptLock);
    if (keptFile && keptFile->stamp == stamp && slot(*keptFile, kind)) return slot(*keptFile, kind);
  }
  KeptDocument document;
  std::shared_ptr<const void> value = readDocument(source, document, read);
  std::lock_guard<std::mutex> lock(keptLock);
  if (keptFile && keptFile->stamp == stamp) slot(*keptFile, kind) = value;
  return value;
}

void forgetKeptReadings() {
  std::unique_ptr<KeptFile> dropped; /* after the lock */
  std::lock_guard<std::mutex> lock(keptLock);
  dropped = std::move(keptFile);
}

}  // namespace vortra

/* Stored image data a document holds until it is written: the first bytes
 * in memory, the rest in an unnamed temporary file, written and read back
 * in pieces of bounded size. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "uvo_basics.h"
#include "vortra_internal.h"

namespace vortra {

namespace {

/* Bytes held in memory before the rest goes to disk, and the size of the
 * pieces written to and read from the disk. */
constexpr uint64_t kInMemory = uint64_t(1) << 20;
constexpr size_t kDiskPiece = size_t(1) << 20;

/* An unnamed file in the temporary directory (TMPDIR, else /tmp): gone
 * with its descriptor, whatever ends the process. */
int unnamedTempFile() {
  const char *dir = getenv("TMPDIR");
  std::string where = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = where + "/.vortraHeldXXXXXX";
  fd = uvo_TempFileMake(&path[0]);
  if (fd < 0) throw ioError("can't create a temporary file in " + where);
  uvo_TempFileRemove(path.c_str());
  return fd;
}

void writeAll(int fd, const char *bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ioError("can't write image data to a temporary file");
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

HeldData &HeldData::operator=(HeldData &&other) noexcept {
  if (this == &other) return *this;
  if (spillFile_ >= 0) close(spillFile_);
  pieces_ = std::move(other.pieces_);
  spillFile_ = std::exchange(other.spillFile_, -1);
  spilled_ = std::exchange(other.spilled_, 0);
  pending_ = std::move(other.pending_);
  size_ = std::exchange(other.size_, 0);
  other.pieces_.clear();
  other.pending_.clear();
  return *this;
}

HeldData::~HeldData() {
  if (spillFile_ >= 0) close(spillFile_);
}

void HeldData::append(const char *bytes, size_t length) {
  if (length == 0) return;
  if (size_ + length > kInMemory) {
    spill(bytes, length);
    size_ += length;
    return;
  }
  /* Pieces grow with what is held, from 1 MiB on. */
  if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < length) {
    constexpr uint64_t kSmallest = uint64_t(1) << 20;
    pieces_.emplace_back();
    std::string &piece = pieces_.back();
    const uint64_t room = std::max<uint64_t>(length, std::min(std::max(size_, kSmallest), kInMemory));
    piece.reserve(static_cast<size_t>(room));
  }
  pieces_.back().append(bytes, length);
  size_ += length;
}

void HeldData::spill(const char *bytes, size_t length) {
  if (spillFile_ < 0) {
    spillFile_ = unnamedTempFile();
    pending_.reserve(kDiskPiece);
  }
  while (length > 0) {
    const size_t n = std::min(length, kDiskPiece - pending_.size());
    pending_.append(bytes, n);
    bytes += n;
    length -= n;
    if (pending_.size() == kDiskPiece) flushPending();
  }
}

void HeldData::flushPending() {
  writeAll(spillFile_, pending_.data(), pending_.size());
  spilled_ += pending_.size();
  pending_.clear();
}

void HeldData::forEach(const ByteSink &take) const {
  for (const std::string &piece : pieces_) take(piece.data(), piece.size());
  if (spilled_ > 0) {
    std::string buffer(kDiskPiece, '\0');
    for (uint64_t at = 0; at < spilled_;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kDiskPiece, spilled_ - at));
      ssize_t n = pread(spillFile_, &buffer[0], want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ioError("can't read image data back from its temporary file");
      take(buffer.data(), static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
  }
  if (!pending_.empty()) take(pending_.data(), pending_.size());
}

}  // namespace vortra

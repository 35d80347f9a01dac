/* Copying a buffer or a file into a file, and temporary files. */
#include "core/file_copy.h"

#include "uvo_basics.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A side of this kind is memory, not a file, so QIL_sameFile never finds it equal to anything.
const uint32_t kBufferKind = 0; /* QIL_IOBuffer */
// Every kind that is neither this nor kBufferKind is treated as a caller's open FILE*.
const uint32_t kPathKind = 1;   /* QIL_IOFileName */

/* Device and inode of a side of a copy; false when it cannot be told (a
 * destination that does not exist yet is never the source). */
bool identify(const void *side, uint32_t kind, struct stat *st) {
  // stat() follows symbolic links, so a link and its target give the same device and inode.
  if (kind == kPathKind) return stat(static_cast<const char *>(side), st) == 0;
  // The cast only satisfies fileno(), which takes a non-const FILE*. A stream without a descriptor
  // gives -1 and cannot be identified.
  int fd = fileno(static_cast<FILE *>(const_cast<void *>(side)));
  return fd >= 0 && fstat(fd, st) == 0;
}

}  // namespace

// Runs the cheap comparisons first and asks the file system only when pointers and path strings
// have settled nothing.
bool QIL_sameFile(const void *a, uint32_t aKind, const void *b, uint32_t bKind) {
  if (a == nullptr || b == nullptr || aKind == kBufferKind || bKind == kBufferKind) return false;
  if (aKind != kPathKind && bKind != kPathKind && a == b) return true;
  // Equal strings count as one file even when nothing exists there yet, a case stat() could not
  // answer.
  if (aKind == kPathKind && bKind == kPathKind &&
      strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0)
    return true;
  struct stat sa, sb;
  // Inode numbers are unique only within one device, so both numbers must agree.
  return identify(a, aKind, &sa) && identify(b, bKind, &sb) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writes at the stream's position, or over the whole file for a path, since "wb" empties an
// existing one. A null buffer is refused even when size is 0.
int QIL_bufferToFileCopy(const uint8_t *buffer, uint32_t size, void *destination, uint32_t kind) {
  if (!QIL_CHECK(buffer != nullptr) || !QIL_CHECK(destination != nullptr)) return -1;
  FILE *out = static_cast<FILE *>(destination);
  if (kind == kPathKind) {
    out = fopen(static_cast<const char *>(destination), "wb");
    if (out == nullptr) {
      QIL_LOG("QIL_bufferToFileCopy: error opening output file\n");
      return -1;
    }
  }
  int result = 0;
  /* A caller's stream is flushed too, so that a failed write is seen now. */
  if (fwrite(buffer, 1, size, out) != size || (kind != kPathKind && fflush(out) != 0)) {
    QIL_LOG("QIL_bufferToFileCopy: error writing output file\n");
    result = -1;
  }
  // fclose() writes out what stdio still buffers, so a full disk may show only here. A failed
  // close is therefore an error even after a complete fwrite().
  if (kind == kPathKind && fclose(out) != 0) {
    QIL_LOG("QIL_bufferToFileCopy: error closing output file\n");
    return -1;
  }
  return result;
}

// Each step runs only while result is 0, so a failure falls through to the closes at the end and
// files opened here are closed on those paths too.
int QIL_fileToFileCopy(void *source, uint32_t sourceKind, void *destination, uint32_t destinationKind,
                       uint32_t startOffset) {
  if (!QIL_CHECK(source != nullptr) || !QIL_CHECK(destination != nullptr)) return -1;
  // This must come before the opens: "wb" would empty the file before a byte of it had been read.
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_fileToFileCopy: ERROR - input and output file can't be the same\n");
    return -1;
  }
  int result = 0;
  // A path side stays NULL until its fopen() succeeds, and the closes at the end rely on that.
  FILE *in = sourceKind == kPathKind ? nullptr : static_cast<FILE *>(source);
  FILE *out = destinationKind == kPathKind ? nullptr : static_cast<FILE *>(destination);
  if (sourceKind == kPathKind && (in = fopen(static_cast<const char *>(source), "rb")) == nullptr) {
    QIL_LOG("QIL_fileToFileCopy: error opening input file\n");
    result = -1;
  }
  // The destination is opened only after the source, so a missing source does not cost an existing
  // destination its contents.
  if (result == 0 && destinationKind == kPathKind &&
      (out = fopen(static_cast<const char *>(destination), "wb")) == nullptr) {
    QIL_LOG("QIL_fileToFileCopy: error opening output file\n");
    result = -1;
  }
  // With 0 no seek is made, so a caller's stream goes on from where it stands, while a path just
  // opened is at byte 0 anyway.
  if (result == 0 && startOffset != 0 && fseeko(in, (off_t)startOffset, SEEK_SET) != 0) {
    QIL_LOG("QIL_fileToFileCopy: error seeking in input file\n");
    result = -1;
  }
  /* The bytes move between the descriptors (by the basics library's copy,
   * which the output staging uses too), at the streams' positions; the
   * streams are then set after what was moved. */
  off_t from = -1, to = -1;
  // Bytes still in the output stream's buffer must reach the file before the descriptor is written
  // directly, or they would land out of order. Streams without a position, such as pipes, fail
  // here.
  if (result == 0 && ((from = ftello(in)) < 0 || fflush(out) != 0 || (to = ftello(out)) < 0)) {
    QIL_LOG("QIL_fileToFileCopy: error seeking in input file\n");
    result = -1;
  }
  if (result == 0) {
    int64_t at = from, put = to;
    int readFailed = 0;
    if (uvo_CopyBytes(fileno(in), &at, fileno(out), &put, &readFailed) != 0) {
      if (errno == ENOMEM)
        QIL_LOG("QIL_fileToFileCopy: can't malloc the copy buffer\n");
      else
        QIL_LOG(readFailed ? "QIL_fileToFileCopy: error reading input file\n"
                           : "QIL_fileToFileCopy: error writing output file\n");
      result = -1;
    }
    // stdio knows nothing of bytes moved through the descriptors, so both streams are
    // repositioned, also after a failed copy. A source read from 40 to its end at 100 is left at
    // 100.
    if (fseeko(in, (off_t)at, SEEK_SET) != 0 || fseeko(out, (off_t)put, SEEK_SET) != 0) result = -1;
  }
  if (sourceKind == kPathKind && in != nullptr && fclose(in) != 0) {
    QIL_LOG("QIL_fileToFileCopy: error closing input file\n");
    result = -1;
  }
  // As with the buffer copy, a delayed write error can surface at this close and must fail the
  // call.
  if (destinationKind == kPathKind && out != nullptr && fclose(out) != 0) {
    QIL_LOG("QIL_fileToFileCopy: error closing output file\n");
    result = -1;
  }
  return result;
}

// The two kinds are judged differently: an existing but empty file given as a path yields 1, an
// empty stream yields 0.
int QIL_holdsData(void *destination, uint32_t kind) {
  if (kind == kPathKind) {
    FILE *f = fopen(static_cast<const char *>(destination), "rb");
    if (f == nullptr) return 0;
    fclose(f);
    return 1;
  }
  FILE *f = static_cast<FILE *>(destination);
  off_t here = ftello(f);
  // The stream is measured by seeking to its end, so the old position is saved first and restored
  // below before the answer is given.
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(f);
  if (end < 0 || fseeko(f, here, SEEK_SET) != 0) return -1;
  return end >= 1 ? 1 : 0;
}

int QIL_makeTempFile(char *name) {
  if (!QIL_CHECK(name != nullptr)) return -1;
  const char *dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the name would start at the root directory.
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  /* The directory, a slash, "QIL" and six unique characters must fit. */
  if (strlen(dir) + 11 >= QIL_TEMP_NAME_MAX) {
    QIL_LOG("QIL_makeTempFile: fail to get temp path\n");
    return -1;
  }
  // The check above keeps this from being cut short: a directory of 248 characters gives a
  // 258-character name, 259 bytes with its terminator, and one of 249 is refused.
  snprintf(name, QIL_TEMP_NAME_MAX, "%s/QILXXXXXX", dir);
  const int fd = uvo_TempFileMake(name);
  if (fd < 0) {
    // Clearing the name makes a later QIL_removeTempFile on it do nothing.
    name[0] = '\0';
    QIL_LOG("QIL_makeTempFile: fail to create temp file\n");
    return -1;
  }
  // Only the name is handed back; the empty file stays on disk and users open it again by path.
  close(fd);
  return 0;
}

void QIL_removeTempFile(const char *name) {
  if (name != nullptr && name[0] != '\0') uvo_TempFileRemove(name);
}

// The temporary file of a stream: made with mkstemp in $TMPDIR (else /tmp),
// never in the working directory, entered in the process's table of
// temporary files, opened for appending and reading, and
// deleted by the stream's close.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ryx_module_assert.h"
#include "uvo_basics.h"
#include "stream_internal.h"

namespace ryxstream {

namespace {

const char kSource[] = "streams";
const char kPattern[] = "StreamBufferFileXXXXXX";
constexpr size_t kDirectoryLimit = 260;
constexpr int kAttempts = 4;

}  // namespace

bool openTempFile(const ryxfilter::Allocator &mem, FILE **file, char **name) {
  const char *dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  if (strlen(dir) > kDirectoryLimit) {
    report("directory path too long");
    return false;
  }
  char ioFile[521];
  const char last = dir[strlen(dir) - 1];
  snprintf(ioFile, sizeof ioFile, "%s%s%s", dir, last == '/' || last == '\\' ? "" : "/", kPattern);
  RYX_MODULE_ASSERT(strlen(ioFile) + 1 <= sizeof(ioFile), kSource);

  char *path = static_cast<char *>(mem.allocate(strlen(ioFile) + 1));
  if (!path) {
    report("Memory allocation error");
    return false;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    strcpy(path, ioFile);
    const int fd = uvo_TempFileMake(path);
    if (fd < 0) {
      report("Error in creating temporary file name");
      mem.release(path);
      return false;
    }
    if (FILE *opened = fdopen(fd, "ab+")) {
      *file = opened;
      *name = path;
      return true;
    }
    close(fd);
    uvo_TempFileRemove(path);
  }
  report("File could not be opened");
  mem.release(path);
  return false;
}

void holdInTempFile(StreamBuffer *h, FILE *file, char *name, uint32_t length) {
  h->store = file;
  h->fileName = name;
  h->kind = StreamKindTempFile;
  h->bufSize = 0;
  h->offBegin = 0;
  h->offEnd = length;
}

bool attachTempFile(StreamBuffer *h) {
  FILE *file = nullptr;
  char *name = nullptr;
  if (!openTempFile(streamMemory(h), &file, &name)) return false;
  holdInTempFile(h, file, name, 0);
  return true;
}

}  // namespace ryxstream

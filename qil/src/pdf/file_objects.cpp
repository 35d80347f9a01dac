/* FileReader and FileWriter: C streams behind the PDF library's reader and
 * writer slots. */
#include "pdf/file_objects.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/qil_log.h"

namespace {

const uint32_t kNameBytes = 512;
const uint32_t kReaderDefaultSize = 1024;
const uint32_t kKindPath = 1;   /* QIL_IOFileName */
const uint32_t kKindStream = 3; /* QIL_IOStream */

struct FileReaderData {
  char name[kNameBytes];
  uint32_t optimalSize;
  FILE *file;
};

struct FileWriterData {
  char name[kNameBytes];
  uint32_t optimalSize;
  FILE *file;
  uint32_t kind;
};

/* ---- reader slots ---- */

FileReaderData *readerData(PullReader *reader) {
  return reader ? static_cast<FileReaderData *>(reader->data) : nullptr;
}

void readerDestroy(PullReader *reader) {
  if (reader == nullptr) return;
  if (FileReaderData *data = readerData(reader)) {
    if (data->file) fclose(data->file);
    free(data);
  }
  free(reader);
}

uint32_t readerOptimalSize(PullReader *reader) {
  FileReaderData *data = readerData(reader);
  if (data == nullptr) return 0;
  return data->optimalSize == QIL_FILE_OBJECT_SIZE_UNSET ? kReaderDefaultSize : data->optimalSize;
}

int32_t readerAtEnd(PullReader *reader) {
  FileReaderData *data = readerData(reader);
  return data == nullptr || data->file == nullptr || feof(data->file) != 0;
}

int32_t readerRead(PullReader *reader, int32_t count, uint32_t *got, uint8_t *bytes) {
  FileReaderData *data = readerData(reader);
  if (got) *got = 0;
  if (data == nullptr || data->file == nullptr || got == nullptr || count < 0 ||
      (count > 0 && bytes == nullptr))
    return -1;
  *got = static_cast<uint32_t>(fread(bytes, 1, static_cast<size_t>(count), data->file));
  return ferror(data->file);
}

/* ---- writer slots ---- */

FileWriterData *writerData(PushWriter *writer) {
  return writer ? static_cast<FileWriterData *>(writer->data) : nullptr;
}

/* Ends the data: a file the writer opened is closed, a caller's stream is
 * flushed and stays open. 0, or -1 when that failed. */
int32_t writerFinish(PushWriter *writer) {
  FileWriterData *data = writerData(writer);
  if (data == nullptr || data->file == nullptr) return 0;
  /* A write that failed earlier left the stream's error indicator set: the
   * data is incomplete even when the last flush succeeds. */
  bool failedBefore = ferror(data->file) != 0;
  if (data->kind == kKindPath) {
    int closed = fclose(data->file);
    data->file = nullptr;
    if (closed != 0 || failedBefore) {
      QIL_LOG("Error closing file %s\n", data->name);
      return -1;
    }
    return 0;
  }
  if (fflush(data->file) != 0 || failedBefore) {
    QIL_LOG("Error flushing the output stream\n");
    return -1;
  }
  return 0;
}

int32_t writerDestroy(PushWriter *writer) {
  if (writer == nullptr) return 0;
  int32_t result = 0;
  if (FileWriterData *data = writerData(writer)) {
    /* A file the writer opened and nobody finished is closed here; a caller's
     * stream is only flushed. */
    if (data->file != nullptr) result = writerFinish(writer);
    free(data);
  }
  free(writer);
  return result;
}

uint32_t writerOptimalSize(PushWriter *writer) {
  FileWriterData *data = writerData(writer);
  return data ? data->optimalSize : 0;
}

int32_t writerWrite(PushWriter *writer, uint32_t count, const uint8_t *bytes) {
  FileWriterData *data = writerData(writer);
  if (data == nullptr || data->file == nullptr || count > INT32_MAX || (count > 0 && bytes == nullptr))
    return 0;
  return static_cast<int32_t>(fwrite(bytes, 1, count, data->file));
}

/* The zero-filled data and object blocks of a new reader or writer, after
 * the name check; false (blocks freed, messages logged) on failure. */
template <class Data, class Object>
bool newFileObject(const char *path, const char *owner, const char *objectName, Data **data,
                   Object **object) {
  if (path != nullptr && strlen(path) > kNameBytes - 1) {
    QIL_LOG("Filename is too long\n");
    return false;
  }
  *data = static_cast<Data *>(calloc(1, sizeof(Data)));
  if (*data == nullptr) {
    QIL_LOG("Can't allocat space for the %s data structure\n", owner);
    return false;
  }
  *object = static_cast<Object *>(calloc(1, sizeof(Object)));
  if (*object == nullptr) {
    QIL_LOG("Can't allocate space for the %s struct\n", objectName);
    free(*data);
    return false;
  }
  if (path != nullptr) strcpy((*data)->name, path);
  (*data)->optimalSize = QIL_FILE_OBJECT_SIZE_UNSET;
  return true;
}

/* Opens the named file of a new object; on failure both blocks are freed. */
template <class Data, class Object>
bool openNamedFile(Data *data, Object *object, const char *mode) {
  data->file = fopen(data->name, mode);
  if (data->file != nullptr) return true;
  QIL_LOG("Can't open file %s\n", data->name);
  free(data);
  free(object);
  return false;
}

}  // namespace

PullReader *FileReader(const char *path) {
  if (!QIL_CHECK(path != nullptr)) return nullptr;
  FileReaderData *data;
  PullReader *reader;
  if (!newFileObject(path, "FileReader", "PullReader", &data, &reader) || !openNamedFile(data, reader, "rb"))
    return nullptr;
  reader->data = data;
  reader->destroy = readerDestroy;
  reader->optimalSize = readerOptimalSize;
  reader->atEnd = readerAtEnd;
  reader->read = readerRead;
  return reader;
}

PushWriter *FileWriter(void *target, uint32_t kind) {
  if (!QIL_CHECK(kind == kKindPath || kind == kKindStream) || !QIL_CHECK(target != nullptr)) return nullptr;
  const char *path = kind == kKindPath ? static_cast<const char *>(target) : nullptr;
  FileWriterData *data;
  PushWriter *writer;
  if (!newFileObject(path, "FileWriter", "PushWriter", &data, &writer)) return nullptr;
  if (kind == kKindPath) {
    if (!openNamedFile(data, writer, "wb")) return nullptr;
  } else {
    data->file = static_cast<FILE *>(target);
  }
  data->kind = kind;
  writer->data = data;
  writer->destroy = writerDestroy;
  writer->optimalSize = writerOptimalSize;
  writer->write = writerWrite;
  writer->finish = writerFinish;
  writer->unused = nullptr;
  return writer;
}

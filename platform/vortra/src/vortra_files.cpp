/* Files and streams: reading a document from either, writing one so that a
 * failure never leaves a half-written target, and same-file checks. */
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "uvo_basics.h"
#include "vortra_internal.h"

namespace vortra {

std::runtime_error ioError(const std::string &what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

namespace {

/* Where a document is written: a temporary file beside the target (a
 * regular file, or none yet), entered in the process's table of temporary
 * files and put in the target's place once complete; a FIFO or a device is
 * written directly. Removed unless kept. */
class SiblingTempFile {
 public:
  explicit SiblingTempFile(const std::string &target) {
    if (uvo_StageOutput(target.c_str(), &staging_) < 0) throw ioError("can't write " + target);
    const bool staged = staging_.temp[0] != '\0';
    file_ = fopen(staged ? staging_.temp : target.c_str(), "wbe");
    if (file_ == nullptr) {
      int error = errno;
      uvo_DropOutput(&staging_);
      errno = error;
      throw ioError(staged ? "can't open a temporary file beside " + target : "can't open " + target);
    }
  }
  ~SiblingTempFile() {
    if (file_) fclose(file_);
    uvo_DropOutput(&staging_);
  }
  SiblingTempFile(const SiblingTempFile &) = delete;
  SiblingTempFile &operator=(const SiblingTempFile &) = delete;

  FILE *file() const { return file_; }

  /* Completes the file and puts it in target's place, with target's mode
   * bits (or those of a new file). */
  void replace(const std::string &target) {
    const bool staged = staging_.temp[0] != '\0';
    if (fflush(file_) != 0 || (staged && fsync(fileno(file_)) != 0))
      throw ioError("can't complete the temporary file");
    int closed = fclose(file_);
    file_ = nullptr;
    if (closed != 0) throw ioError(staged ? "can't close the temporary file" : "can't write " + target);
    if (uvo_CommitOutput(&staging_) != 0) throw ioError("can't replace " + target);
  }

 private:
  std::unique_ptr<uvo_OutputStaging> holder_ = std::make_unique<uvo_OutputStaging>();
  uvo_OutputStaging &staging_ = *holder_;
  FILE *file_ = nullptr;
};

}  // namespace

std::string resolvedPath(const std::string &path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

void replaceFile(const std::string &path, const std::function<void(FILE *)> &write) {
  SiblingTempFile temp(path);
  write(temp.file());
  temp.replace(path);
}

void putProducer(QPDF &pdf, const std::string &producer) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(producer));
}

namespace {

void writeAll(FILE *stream, const unsigned char *bytes, size_t length) {
  if (length > 0 && fwrite(bytes, 1, length, stream) != length) throw ioError("can't write");
  if (fflush(stream) != 0) throw ioError("can't flush");
}

void applyEncryption(QPDFWriter &writer, const EncryptionRequest &request) {
  const bool all = (request.extra & PDF_EXTRA_ALLOW_ALL) != 0;
  const char *user = request.user.c_str();
  /* An empty owner password takes the user password. */
  const char *owner = request.owner.size() ? request.owner.c_str() : user;
  if (request.keyLength == 40) {
    writer.setR2EncryptionParametersInsecure(user, owner, all, all, all, all);
  } else if (request.extra & PDF_EXTRA_AES) {
    writer.setR4EncryptionParametersInsecure(user, owner, all, all, all, all, all, all,
                                             all ? qpdf_r3p_full : qpdf_r3p_none, true, true);
  } else {
    writer.setR3EncryptionParametersInsecure(user, owner, all, all, all, all, all, all,
                                             all ? qpdf_r3p_full : qpdf_r3p_none);
  }
}

/* Runs the writer into memory and returns the bytes, or into file. */
void runWriter(PDFContext *context, QPDF &pdf, FILE *file, std::string *memory,
               const EncryptionRequest *encryption) {
  if (!context->producer.empty()) putProducer(pdf, context->producer);
  QPDFWriter writer(pdf);
  if (file) {
    writer.setOutputFile("output", file, false);
  } else {
    writer.setOutputMemory();
  }
  if (encryption) applyEncryption(writer, *encryption);
  writer.write();
  drainWarnings(pdf);
  if (memory) {
    Buffer *buffer = writer.getBuffer();
    memory->assign(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
    delete buffer;
  }
}

/* A read-only mapping of a file's bytes, unmapped by its last owner. */
class Mapping {
 public:
  Mapping(void *bytes, size_t size) : bytes_(bytes), size_(size) {}
  Mapping(Mapping &&other) noexcept : bytes_(other.bytes_), size_(other.size_) { other.bytes_ = nullptr; }
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  ~Mapping() {
    if (bytes_) munmap(bytes_, size_);
  }
  unsigned char *bytes() const { return static_cast<unsigned char *>(bytes_); }
  size_t size() const { return size_; }

 private:
  void *bytes_;
  size_t size_;
};

/* The mapping and the buffer over it, made before the input source that
 * reads the buffer: when that source cannot be made (a failed allocation),
 * both are given back. */
struct MappedBuffer {
  explicit MappedBuffer(Mapping &&bytes)
      : mapping(std::move(bytes)), mappedBuffer(new Buffer(mapping.bytes(), mapping.size())) {}
  Mapping mapping;
  std::unique_ptr<Buffer> mappedBuffer;
};

/* A file read through a read-only mapping of its bytes, so that the many
 * small seeks and reads of parsing cost no system calls. The mapping goes
 * with the source. */
class MappedInputSource : private MappedBuffer, public BufferInputSource {
 public:
  MappedInputSource(const std::string &name, Mapping &&bytes)
      : MappedBuffer(std::move(bytes)), BufferInputSource(name, mappedBuffer.get(), false) {}
};

/* The mapped bytes of a regular, non-empty file; NULL when it cannot be
 * mapped (it is then read through the file). */
std::shared_ptr<InputSource> mappedFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void *bytes = MAP_FAILED;
  size_t size = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    size = static_cast<size_t>(st.st_size);
    bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (bytes == MAP_FAILED) return nullptr;
  Mapping mapping(bytes, size);
  return std::make_shared<MappedInputSource>(path, std::move(mapping));
}

}  // namespace

bool sameFile(const Target &a, const Target &b) {
  if (a.isStream() && b.isStream() && a.stream == b.stream) return true;
  struct stat sa, sb;
  int ra = a.isStream() ? fstat(fileno(a.stream), &sa) : stat(a.path.c_str(), &sa);
  int rb = b.isStream() ? fstat(fileno(b.stream), &sb) : stat(b.path.c_str(), &sb);
  return ra == 0 && rb == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string readWholeStream(FILE *stream) {
  off_t position = ftello(stream);
  if (position < 0 || fseeko(stream, 0, SEEK_SET) != 0) throw ioError("stream can't seek");
  std::string bytes;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, stream)) > 0) bytes.append(chunk, got);
  bool failed = ferror(stream) != 0;
  clearerr(stream);
  if (fseeko(stream, position, SEEK_SET) != 0 || failed) throw ioError("stream can't be read");
  return bytes;
}

bool streamIsRewritable(FILE *stream) {
  struct stat st;
  int fd = fileno(stream);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

Target targetFromHandle(const PdfSourceHandle *handle) {
  Target target;
  if (handle == nullptr || handle->source == nullptr) throw std::invalid_argument("no source given");
  if (handle->isStream)
    target.stream = static_cast<FILE *>(handle->source);
  else
    target.path = static_cast<const char *>(handle->source);
  return target;
}

std::unique_ptr<QPDF> openForReading(const Target &source, std::string &bytesHolder) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  try {
    if (source.isStream()) {
      bytesHolder = readWholeStream(source.stream);
      pdf->processMemoryFile("stream", bytesHolder.data(), bytesHolder.size());
    } else if (std::shared_ptr<InputSource> mapped = mappedFile(source.path)) {
      pdf->processInputSource(mapped);
    } else {
      pdf->processFile(source.path.c_str());
    }
  } catch (...) {
    drainWarnings(*pdf);
    throw;
  }
  drainWarnings(*pdf);
  return pdf;
}

void writeDocument(PDFContext *context, QPDF &pdf, const Target &target, bool rewrite,
                   const EncryptionRequest *encryption) {
  CNumericScope numbers;
  if (!target.isStream()) {
    std::string path = resolvedPath(target.path);
    SiblingTempFile temp(path);
    runWriter(context, pdf, temp.file(), nullptr, encryption);
    temp.replace(path);
    return;
  }
  std::string bytes;
  runWriter(context, pdf, nullptr, &bytes, encryption);
  FILE *stream = target.stream;
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  if (!rewrite) {
    writeAll(stream, data, bytes.size());
    return;
  }
  if (!streamIsRewritable(stream)) throw std::runtime_error("stream can't be rewritten");
  int fd = fileno(stream);
  if (fflush(stream) != 0) throw ioError("can't flush");
  if (fcntl(fd, F_GETFL) & O_APPEND) {
    /* Every write of an append-mode stream lands at its end: empty it first. */
    if (ftruncate(fd, 0) != 0 || fseeko(stream, 0, SEEK_SET) != 0) throw ioError("can't rewind");
    writeAll(stream, data, bytes.size());
  } else {
    if (fseeko(stream, 0, SEEK_SET) != 0) throw ioError("can't rewind");
    writeAll(stream, data, bytes.size());
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) throw ioError("can't truncate");
  }
}

void writeBytes(const Target &target, const std::function<void(const ByteSink &)> &produce) {
  const auto put = [](FILE *file) {
    return [file](const char *bytes, size_t length) {
      if (length > 0 && fwrite(bytes, 1, length, file) != length) throw ioError("can't write");
    };
  };
  if (target.isStream()) {
    produce(put(target.stream));
    if (fflush(target.stream) != 0) throw ioError("can't flush");
    return;
  }
  std::string path = resolvedPath(target.path);
  SiblingTempFile temp(path);
  produce(put(temp.file()));
  temp.replace(path);
}

void rotatePages(QPDF &pdf, const std::vector<int32_t> &angles) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (angles.size() > pages.size()) throw std::runtime_error("more angles than pages");
  for (size_t i = 0; i < angles.size(); ++i)
    if (angles[i] % 360 != 0) pages[i].rotatePage(angles[i] % 360, true);
}

}  // namespace vortra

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
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "vortra_internal.h"

namespace vortra {

namespace {

std::runtime_error ioError(const std::string &what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

/* Mode bits a new file gets under the process's umask (read from the kernel,
 * because asking umask() would change it for every thread for a moment). */
mode_t newFileMode() {
  mode_t mask = 022;
  if (FILE *status = fopen("/proc/self/status", "r")) {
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

/* A temporary file in the target's own directory, so that the finished
 * document replaces the target by one rename. Removed unless kept. */
class SiblingTempFile {
 public:
  explicit SiblingTempFile(const std::string &target) {
    std::string dir = ".";
    size_t slash = target.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : target.substr(0, slash);
    path_ = dir + "/.vortraXXXXXX";
    int fd = mkstemp(&path_[0]);
    if (fd < 0) throw ioError("can't create a temporary file beside " + target);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      unlink(path_.c_str());
      throw ioError("can't open the temporary file");
    }
  }
  ~SiblingTempFile() {
    if (file_) fclose(file_);
    if (!kept_) unlink(path_.c_str());
  }
  SiblingTempFile(const SiblingTempFile &) = delete;
  SiblingTempFile &operator=(const SiblingTempFile &) = delete;

  FILE *file() const { return file_; }

  /* Completes the file and moves it over target, with target's mode bits
   * (or those of a new file). */
  void replace(const std::string &target) {
    struct stat old;
    mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
    if (fflush(file_) != 0 || fsync(fileno(file_)) != 0 || fchmod(fileno(file_), mode) != 0)
      throw ioError("can't complete the temporary file");
    int closed = fclose(file_);
    file_ = nullptr;
    if (closed != 0) throw ioError("can't close the temporary file");
    if (rename(path_.c_str(), target.c_str()) != 0) throw ioError("can't replace " + target);
    kept_ = true;
  }

 private:
  std::string path_;
  FILE *file_ = nullptr;
  bool kept_ = false;
};

/* The file a path names, through symbolic links, so that a replacement
 * lands on the file and leaves the link in place. */
std::string resolvedPath(const std::string &path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

void writeAll(FILE *stream, const unsigned char *bytes, size_t length) {
  if (length > 0 && fwrite(bytes, 1, length, stream) != length) throw ioError("can't write");
  if (fflush(stream) != 0) throw ioError("can't flush");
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

/* A file read through a read-only mapping of its bytes, so that the many
 * small seeks and reads of parsing cost no system calls. The mapping goes
 * with the source. */
class MappedInputSource : public BufferInputSource {
 public:
  MappedInputSource(const std::string &name, void *bytes, size_t size)
      : BufferInputSource(name, new Buffer(static_cast<unsigned char *>(bytes), size), true),
        bytes_(bytes),
        size_(size) {}
  ~MappedInputSource() override { munmap(bytes_, size_); }

 private:
  void *bytes_;
  size_t size_;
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
  return std::make_shared<MappedInputSource>(path, bytes, size);
}

/* The offset the last startxref of a file names, -1 when there is none. */
int64_t lastXrefOffset(FILE *file, int64_t size) {
  const int64_t tailSize = std::min<int64_t>(size, 1024);
  std::string tail(static_cast<size_t>(tailSize), '\0');
  if (fseeko(file, size - tailSize, SEEK_SET) != 0 || fread(&tail[0], 1, tail.size(), file) != tail.size())
    return -1;
  size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return -1;
  const char *p = tail.c_str() + at + 9;
  while (*p == ' ' || *p == '\r' || *p == '\n') ++p;
  char *end = nullptr;
  long long offset = strtoll(p, &end, 10);
  return end != p && offset > 0 && offset < size ? offset : -1;
}

/* One object of the update, as "id gen obj ... endobj". Streams are written
 * with the data they hold, as it is coded. */
void appendObject(std::string &out, QPDFObjectHandle object) {
  QPDFObjGen og = object.getObjGen();
  out += std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n";
  if (object.isStream()) {
    std::shared_ptr<Buffer> data = object.getRawStreamData();
    QPDFObjectHandle dict = object.getDict().shallowCopy();
    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data->getSize())));
    out += dict.unparse() + "\nstream\n";
    out.append(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    out += "\nendstream";
  } else {
    out += object.unparseResolved();
  }
  out += "\nendobj\n";
}

}  // namespace

bool appendUpdate(PDFContext *context, QPDF &pdf, const std::string &path, int32_t firstNewObject) {
  if (firstNewObject < 1 || pdf.isEncrypted()) return false;
  /* Only a file with a plain cross-reference table takes a plain update
   * section after it. */
  for (const auto &entry : pdf.getXRefTable())
    if (entry.second.getType() != 1) return false;
  if (!context->producer.empty()) putProducer(pdf, context->producer);
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  if (!root.isIndirect() || !root.getKey("/Pages").isIndirect()) return false;

  /* What the update holds: every object made since the file was read, the
   * catalogue, the page tree's root and every page (their kids, counts and
   * parents may have changed as pages were added or turned), and the
   * document information. */
  std::map<QPDFObjGen, QPDFObjectHandle> objects;
  for (int id = firstNewObject; id <= pdf.getObjectCount(); ++id) {
    QPDFObjectHandle object = pdf.getObjectByID(id, 0);
    if (!object.isNull()) objects[object.getObjGen()] = object;
  }
  objects[root.getObjGen()] = root;
  objects[root.getKey("/Pages").getObjGen()] = root.getKey("/Pages");
  for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle h = page.getObjectHandle();
    if (!h.isIndirect()) return false;
    objects[h.getObjGen()] = h;
  }
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (info.isIndirect()) objects[info.getObjGen()] = info;

  FILE *file = fopen(path.c_str(), "r+b");
  if (file == nullptr) return false;
  struct Closer {
    FILE *f;
    ~Closer() { fclose(f); }
  } closer{file};
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const int64_t size = ftello(file);
  const int64_t previous = size > 0 ? lastXrefOffset(file, size) : -1;
  if (previous < 0) return false;

  CNumericScope numbers;
  std::string out = "\n";
  std::vector<std::pair<QPDFObjGen, int64_t>> offsets;
  int maxId = 0;
  for (auto &entry : objects) {
    offsets.emplace_back(entry.first, size + static_cast<int64_t>(out.size()));
    maxId = std::max(maxId, entry.first.getObj());
    appendObject(out, entry.second);
  }
  const int64_t xref = size + static_cast<int64_t>(out.size());
  out += "xref\n0 1\n0000000000 65535 f \n";
  char line[64];
  for (auto &entry : offsets) {
    snprintf(line, sizeof line, "%d 1\n%010lld %05d n \n", entry.first.getObj(),
             static_cast<long long>(entry.second), entry.first.getGen());
    out += line;
  }
  QPDFObjectHandle next = QPDFObjectHandle::newDictionary();
  long long count = maxId + 1;
  if (trailer.getKey("/Size").isInteger()) count = std::max(count, trailer.getKey("/Size").getIntValue());
  next.replaceKey("/Size", QPDFObjectHandle::newInteger(count));
  next.replaceKey("/Root", root);
  if (info.isIndirect()) next.replaceKey("/Info", info);
  if (trailer.hasKey("/ID")) next.replaceKey("/ID", trailer.getKey("/ID"));
  next.replaceKey("/Prev", QPDFObjectHandle::newInteger(previous));
  out += "trailer\n" + next.unparse() + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";

  /* The update goes after the file's bytes; a failed write takes them back
   * to what they were. */
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const bool written =
      fwrite(out.data(), 1, out.size(), file) == out.size() && fflush(file) == 0 && fsync(fileno(file)) == 0;
  if (!written) {
    if (ftruncate(fileno(file), static_cast<off_t>(size)) != 0) throw ioError("can't restore the file");
    throw ioError("can't append to the file");
  }
  drainWarnings(pdf);
  return true;
}

bool pathExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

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

void writeBytes(const Target &target, const std::string &bytes) {
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  if (target.isStream()) {
    writeAll(target.stream, data, bytes.size());
    if (fflush(target.stream) != 0) throw ioError("can't flush");
    return;
  }
  std::string path = resolvedPath(target.path);
  SiblingTempFile temp(path);
  writeAll(temp.file(), data, bytes.size());
  temp.replace(path);
}

void rotatePages(QPDF &pdf, const std::vector<int32_t> &angles) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (angles.size() > pages.size()) throw std::runtime_error("more angles than pages");
  for (size_t i = 0; i < angles.size(); ++i)
    if (angles[i] % 360 != 0) pages[i].rotatePage(angles[i] % 360, true);
}

}  // namespace vortra

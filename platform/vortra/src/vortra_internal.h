/* Inside libvortra: the context, its documents and the helpers every family
 * of calls shares. Documents are qpdf objects; the image writer and reader
 * families add pages to and take images from them. */
#ifndef VORTRA_INTERNAL_H
#define VORTRA_INTERNAL_H

#include <qpdf/QPDF.hh>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vortra.h"
#include "vortra_encode.h"

namespace vortra {

/* Log lines go to the basics library's logger. */
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Hands qpdf's collected warnings about a document to the log. */
void drainWarnings(QPDF &pdf);

/* A password kept by the library: its bytes are cleared before the memory
 * goes back to the heap. */
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const uint8_t *bytes, size_t length) { assign(bytes, length); }
  SecretBytes(const SecretBytes &other) { assign(other.data(), other.size()); }
  SecretBytes &operator=(const SecretBytes &other);
  ~SecretBytes() { clear(); }
  void assign(const uint8_t *bytes, size_t length);
  void clear();
  /* Zero-terminated, for qpdf's password arguments. */
  const char *c_str() const { return bytes_.empty() ? "" : reinterpret_cast<const char *>(bytes_.data()); }
  const uint8_t *data() const { return bytes_.data(); }
  size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }

 private:
  std::vector<uint8_t> bytes_; /* the password and a terminating zero */
};

/* The encryption an output or a copy receives. */
struct EncryptionRequest {
  SecretBytes owner;
  SecretBytes user;
  uint32_t extra = 0;
  uint32_t keyLength = 0;
};

/* Where a document is written or read. */
struct Target {
  std::string path; /* a path, or empty */
  FILE *stream = nullptr;
  bool isStream() const { return stream != nullptr; }
  std::string describe() const { return isStream() ? std::string("stream") : path; }
};

class HeldData;

/* An image written to a document: its XObject (PDF) or the PostScript that
 * draws it and the ASCII85 text of its data (PostScript), kept for reuse on
 * further pages. */
struct WrittenImage {
  QPDFObjectHandle xobject;               /* PDF */
  std::string psImage;                    /* PostScript: colour space, image operator */
  std::shared_ptr<const HeldData> psData; /* PostScript: the data psImage reads */
  bool needsLevel3 = false;
};

/* Where an image goes on its page, in points. */
struct Placement {
  double pageWidth = 0, pageHeight = 0;
  int32_t pageRotation = 0; /* clockwise, 0..359 */
  int32_t imageTurn = 0;    /* clockwise turn of the image on the page, 0..359 */
  double x = 0, y = 0, width = 0, height = 0;
  double clip[4] = {0, 0, 0, 0};
  bool clipped() const { return clip[2] > 0 && clip[3] > 0; }
};
Placement placementOf(const PdfImageSpec &spec);

/* Bytes kept in the pieces they arrived in, so that adding to them moves
 * nothing already held. Past the first few MiB the bytes go to an unnamed
 * temporary file in pieces, so that a large stored image costs disk, not
 * memory; forEach hands them back in order, a bounded piece at a time. */
class HeldData {
 public:
  HeldData() = default;
  HeldData(HeldData &&other) noexcept { *this = std::move(other); }
  HeldData &operator=(HeldData &&other) noexcept;
  HeldData(const HeldData &) = delete;
  HeldData &operator=(const HeldData &) = delete;
  ~HeldData();

  void append(const char *bytes, size_t length); /* throws when the bytes can't be kept */
  void forEach(const ByteSink &take) const;
  uint64_t size() const { return size_; }

 private:
  void spill(const char *bytes, size_t length);
  void flushPending();

  std::vector<std::string> pieces_; /* in memory, first */
  int spillFile_ = -1;              /* then these on disk */
  uint64_t spilled_ = 0;
  std::string pending_; /* and these, not yet on disk */
  uint64_t size_ = 0;
};

/* Where the last append to a file left it, kept by the process that wrote it
 * so that the next page is appended without parsing the file again: the
 * file's identity and last bytes when written, the next object number, the
 * catalogue, the page tree's root (flat: every page is one of its kids), the
 * document information, the trailer's /ID and the last cross-reference
 * section. */
struct AppendState {
  std::string path; /* resolved */
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtimeSeconds = 0, mtimeNanoseconds = 0;
  std::string tail; /* the file's last bytes */
  int32_t nextObject = 0;
  QPDFObjGen root, pages, info;
  std::string pagesKeys;        /* keys of the page tree's root besides /Kids and /Count */
  std::vector<QPDFObjGen> kids; /* of the page tree's root */
  /* Pages added by appends go into subtrees of the root, each of a height
   * one more than the last and filled before the next is begun: a page
   * added rewrites a few short nodes, not a list of every page, so that a
   * document of many pages grows with its pages. */
  struct PageNode {
    QPDFObjGen id, parent;
    std::vector<QPDFObjGen> kids;
    int64_t count = 0;
  };
  std::vector<PageNode> openPath; /* the last subtree's top down to the node that takes pages */
  int64_t pageCount = 0;
  /* The last images the appends stored, by the digest of their dictionary
   * and data, the latest last: a page that shows one of them again refers
   * to the stored object instead of storing its data once more. */
  std::vector<std::pair<std::string, QPDFObjGen>> storedImages;
  std::string id;       /* the trailer's /ID, or empty */
  std::string producer; /* the producer the document information names */
  int64_t xref = 0;
};

/* A page of a PostScript document: its text, with the data of the images
 * it draws held apart between pieces of the text. */
class PostScriptPage {
 public:
  void addText(const std::string &text);
  void addData(std::shared_ptr<const HeldData> data);
  void forEach(const ByteSink &take) const;

 private:
  struct Part {
    std::string text;
    std::shared_ptr<const HeldData> data; /* after the text, when set */
  };
  std::vector<Part> parts_;
};

struct OutputDocument {
  bool postscript = false;          /* written as PostScript at the close */
  std::vector<WrittenImage> images; /* image id i is images[i - 1] */
  std::vector<bool> pageHasDrawing; /* PDF pages made here, by order */
  std::string pendingDrawing;       /* drawing waiting for the next page */
  double pendingWidth = 0, pendingHeight = 0;
  QPDFObjectHandle psPrefix; /* PDF: the prefix form */
  std::string psPrefixName;
  std::string psPrefixBody; /* PostScript: run at each page */
  /* PostScript: set-up text, page texts, page sizes. */
  std::string psSetup;
  std::vector<PostScriptPage> psPages;
  std::vector<std::pair<double, double>> psPageSizes;
  bool psPageOpen = false;
  bool psLevel3 = false;
  std::string loadedBytes; /* an appended stream's old content, read whole;
                              it outlives pdf, which reads from it */
  /* Appending through a kept AppendState: pdf is then a new document that
   * receives the pages, and scratch keeps it alive once the file is read. */
  std::unique_ptr<AppendState> quickAppend;
  std::unique_ptr<QPDF> scratch;
  std::unique_ptr<QPDF> pdf;
  /* Stream data the library holds (stored image data), by stream, written
   * to files from here without copies. */
  std::map<QPDFObjGen, std::shared_ptr<const HeldData>> heldStreams;
  Target target;
  int32_t mode = PDF_OUTPUT_CREATE;
  bool hadContent = false;    /* appending to a document that existed */
  bool modified = false;      /* pages added or turned since it was opened */
  int32_t firstNewObject = 0; /* an appended file: the first object number it lacked */
  std::vector<int32_t> pendingRotations;
};

/* The parsed document of a file kept with its readings, lent to one user at
 * a time: open gives the kept document of the file (a file by path, kept as
 * keptReadingOf keeps one) when no one else holds it, else parses the
 * source as openForReading does; giveBack returns it to the keep it came
 * from, for the next reader of the same file, unless the file has been
 * replaced in the keep meanwhile. */
class KeptDocument {
 public:
  std::unique_ptr<QPDF> open(const Target &source, std::string &bytesHolder);
  void giveBack(std::unique_ptr<QPDF> pdf) noexcept;

 private:
  uint64_t serial_ = 0; /* the keep lent from; 0: none */
};

/* A document open for reading; a kept document goes back to its keep when
 * this is closed. */
struct ReadDocument {
  std::string loadedBytes; /* a stream's content; outlives pdf */
  std::unique_ptr<QPDF> pdf;
  Target source;
  KeptDocument keep;
  ReadDocument() = default;
  ReadDocument(const ReadDocument &) = delete;
  ReadDocument &operator=(const ReadDocument &) = delete;
  ~ReadDocument() { keep.giveBack(std::move(pdf)); }
};

/* The colour functions a PostScript document uses for ICC-based images. */
struct ColorCallbacks {
  PdfCmsInstanceFromBuffer fromBuffer = nullptr;
  PdfCmsInstanceFromBuffer2 fromBuffer2 = nullptr;
  PdfCmsColorSpaceType spaceType = nullptr;
  PdfCmsPostScriptColorSpace postScriptSpace = nullptr;
  PdfCmsReleaseBuffer releaseBuffer = nullptr;
  PdfCmsReleaseInstance releaseInstance = nullptr;
};

struct Heap {
  PdfAllocFn alloc = malloc;
  PdfReallocFn realloc = ::realloc;
  PdfFreeFn free = ::free;
};

}  // namespace vortra

struct PDFContext {
  uint32_t documentId = 0;
  vortra::Heap heap;
  void *userData = nullptr;
  std::string producer;
  std::string jbig2Executable; /* decoder program of JBIG2 images, or empty */
  /* Bytes of an image the reading side may decode whole (images pulled row
   * by row are not held); a caller may lower it. */
  uint64_t imageMemoryLimit = uint64_t(1) << 30;
  std::unique_ptr<vortra::EncryptionRequest> outputEncryption;
  std::vector<int32_t> copyRotations; /* angles kept for the next copy */
  uint32_t localeSaves = 0;
  std::string savedNumericLocale;
  int32_t nextDocument = 0;
  std::map<int32_t, std::unique_ptr<vortra::OutputDocument>> outputs;
  std::map<int32_t, std::unique_ptr<vortra::ReadDocument>> readers;
  /* Image writing. */
  bool invertNextImage = false;
  bool producePostScript = false;
  vortra::ColorCallbacks colour;
  /* Drawing over pages. */
  int32_t drawingDocument = -1;
  std::string drawing;
  std::vector<std::string> fonts;
};

namespace vortra {

/* Logs the exception being handled (called from inside a catch block). */
void logCaughtException(const char *call);

/* Runs body, turning every exception into failure (logged with what). The
 * body is taken as it is, not wrapped in a std::function, whose own
 * allocation would throw before the guard stands. */
template <typename Body>
int32_t guarded(const char *call, int32_t failure, Body &&body) {
  try {
    return body();
  } catch (...) {
    logCaughtException(call);
  }
  return failure;
}

/* The calling thread uses the C numeric locale while this lives; the
 * process-wide locale is never touched. */
class CNumericScope {
 public:
  CNumericScope();
  ~CNumericScope();
  CNumericScope(const CNumericScope &) = delete;
  CNumericScope &operator=(const CNumericScope &) = delete;

 private:
  locale_t cLocale_;
  locale_t previous_;
};

/* Documents of a context, NULL when the id is not open. */
OutputDocument *findOutput(PDFContext *context, int32_t document);
ReadDocument *findReader(PDFContext *context, int32_t document);

/* Opens a document for reading from a path or a stream (whole stream read
 * from its start, its position kept). Throws on failure. */
std::unique_ptr<QPDF> openForReading(const Target &source, std::string &bytesHolder);

/* What a reading of a whole document finds (its image list, its page
 * sizes), kept for the next call that asks the same of the same file: a
 * caller that reads each image of a document in a run of its own then
 * parses the document once, not once per image. A file by path is the same
 * while its device, inode, size and modification and change times are, and
 * a file changed in the last two seconds (whose timestamps may not yet show
 * a further change) while the digest of its bytes is too; the last file
 * read is kept. A stream is read afresh, and so is a file changed lately
 * that is larger than 64 MiB. The warnings a reading gives are logged once, when the document
 * is read: a call the kept reading serves logs nothing of them again. read
 * gets the opened document and may throw: nothing is kept then. */
enum class KeptReading { Images, Pages };
std::shared_ptr<const void> keptReadingOf(const Target &source, KeptReading kind,
                                          const std::function<std::shared_ptr<const void>(QPDF &)> &read);
template <typename T>
std::shared_ptr<const T> keptReading(const Target &source, KeptReading kind,
                                     const std::function<std::shared_ptr<const T>(QPDF &)> &read) {
  return std::static_pointer_cast<const T>(
      keptReadingOf(source, kind, [&](QPDF &pdf) -> std::shared_ptr<const void> { return read(pdf); }));
}

/* Forgets every kept reading and document (the next call reads its file
 * again). */
void forgetKeptReadings();
Target targetFromHandle(const PdfSourceHandle *handle);

/* Writes pdf to the target: a path through a temporary file beside it that
 * replaces it once complete; a stream at its position, or over its whole
 * content from the start when rewrite is set. Applies the producer, the
 * encryption (when given) and the numeric locale. Throws on failure; the
 * target is then as it was (a stream rewrite checks everything it can before
 * the first byte is written). */
void writeDocument(PDFContext *context, QPDF &pdf, const Target &target, bool rewrite,
                   const EncryptionRequest *encryption);

/* Adds what changed in the document since it was read from its file as an
 * incremental update after the file's bytes: the objects numbered from
 * firstNewObject on, the catalogue, the page tree's root, every page and the
 * document information, with their cross-reference section. False, with
 * nothing written, for a document it does not serve (encrypted, or a file
 * with cross-reference streams): it is then written whole. Throws when the
 * append fails; the file then keeps its bytes. */
bool appendUpdate(PDFContext *context, OutputDocument &doc);

/* An error about a file, with the system's reason. */
std::runtime_error ioError(const std::string &what);

/* The file a path names, through symbolic links, so that a replacement
 * lands on the file and leaves the link in place. */
std::string resolvedPath(const std::string &path);

/* Runs write on a temporary file beside path, then moves the completed file
 * over path (with path's mode bits, or those of a new file). Throws. */
void replaceFile(const std::string &path, const std::function<void(FILE *)> &write);

/* Names producer in the document information, made when missing. */
void putProducer(QPDF &pdf, const std::string &producer);

/* A new, unencrypted document written to a path by the library itself
 * (through a temporary file that replaces the path), so that held stream
 * data goes to the file once. False, with nothing written, for a document
 * it does not serve. Throws on failure. */
bool writeNewFile(PDFContext *context, OutputDocument &doc);

/* Opens an appended file through its kept AppendState when this process
 * wrote it last and it has not changed since. */
bool openQuickAppend(OutputDocument &doc);

/* Appends the pages of a document opened through openQuickAppend. False,
 * with nothing written, when the file changed since it was opened. */
bool quickAppend(PDFContext *context, OutputDocument &doc);

/* Reads the whole file of a document opened through openQuickAppend and
 * moves the pages made so far into it: the document is then as if opened
 * the usual way. */
void loadWholeDocument(OutputDocument &doc);

/* Whether a writer of this library takes Flate data as it is stored. */
bool writerTakesStoredFlate(PushWriter *writer);

/* Forgets every kept AppendState (the next append parses the file). */
void forgetAppendStates();

/* Writes the bytes produce hands to its sink to the target: a path through
 * a temporary file beside it, a stream at its position. Throws on failure. */
void writeBytes(const Target &target, const std::function<void(const ByteSink &)> &produce);

/* Ends the pages of a document before it is written: drawings still
 * waiting, the open PostScript page. */
void finishDrawing(PDFContext *context, int32_t document, OutputDocument &doc);

/* A flushed drawing: over the last page made when it has none yet, else
 * kept for the next page. */
void placeDrawing(PDFContext *context, OutputDocument &doc, const std::string &drawing, double w, double h);

/* The whole PostScript document, handed to out in pieces. */
void writePostScript(const PDFContext *context, const OutputDocument &doc, const ByteSink &out);

/* Adds a page showing image (1-based id) placed as placement says. */
void addImagePage(PDFContext *context, OutputDocument &doc, int32_t image, const Placement &placement);

/* Turns the first angles.size() pages clockwise by the given angles. */
void rotatePages(QPDF &pdf, const std::vector<int32_t> &angles);

/* Files. */
bool sameFile(const Target &a, const Target &b);
std::string readWholeStream(FILE *stream); /* from the start; position kept */
bool streamIsRewritable(FILE *stream);

}  // namespace vortra

#endif

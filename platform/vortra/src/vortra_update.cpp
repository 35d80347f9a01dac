/* Writing PDF files object by object: pages added to a file as an
 * incremental update after its bytes, and new documents written whole. The
 * stream data the library holds (stored image data) goes to the file
 * straight from where it is kept. Where the last append left a file is
 * kept, so that the next page added to it by this process costs the page,
 * not a parse of the file. */
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "uvo_basics.h"
#include "vortra_encode.h"
#include "vortra_internal.h"

namespace vortra {

namespace {

std::string reference(QPDFObjGen og) {
  return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

/* Objects as PDF text into a file, numbered through a map (numbers it does
 * not hold stay), with the offset of each object kept for the
 * cross-reference section. Every failed write throws. */
class ObjectSink {
 public:
  ObjectSink(FILE *file, int64_t start, const OutputDocument &doc) : file_(file), at_(start), doc_(doc) {}

  void renumber(QPDFObjGen from, QPDFObjGen to) { numbers_[from] = to; }
  QPDFObjGen numberOf(QPDFObjGen og) const {
    auto found = numbers_.find(og);
    return found == numbers_.end() ? og : found->second;
  }
  int64_t at() const { return at_; }

  void put(const char *bytes, size_t length) {
    if (length > 0 && fwrite(bytes, 1, length, file_) != length) throw ioError("can't write");
    at_ += static_cast<int64_t>(length);
  }
  void put(const std::string &text) { put(text.data(), text.size()); }

  /* An object as "id gen obj ... endobj". */
  void object(QPDFObjectHandle object) {
    const QPDFObjGen as = numberOf(object.getObjGen());
    startObject(as);
    if (object.isStream()) {
      QPDFObjectHandle dict = object.getDict().shallowCopy();
      auto held = doc_.heldStreams.find(object.getObjGen());
      if (held != doc_.heldStreams.end()) {
        dict.replaceKey("/Length",
                        QPDFObjectHandle::newInteger(static_cast<long long>(held->second->size())));
        put(direct(dict) + "\nstream\n");
        held->second->forEach([this](const char *bytes, size_t length) { put(bytes, length); });
      } else {
        std::shared_ptr<Buffer> buffer = object.getRawStreamData();
        std::string bytes(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
        /* Streams without a filter (contents, profiles) are compressed, as
         * qpdf's writer does. */
        if (!dict.hasKey("/Filter") && object.getFilterOnWrite()) {
          bytes = deflateBytes(bytes);
          dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
          dict.removeKey("/DecodeParms");
        }
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(bytes.size())));
        put(direct(dict) + "\nstream\n");
        put(bytes);
      }
      put("\nendstream");
    } else {
      put(direct(object));
    }
    put("\nendobj\n");
  }

  /* An object given as its text. */
  void object(QPDFObjGen as, const std::string &text) {
    startObject(as);
    put(text);
    put("\nendobj\n");
  }

  /* An object's text, indirect objects as (renumbered) references. */
  std::string text(QPDFObjectHandle object) const {
    return object.isIndirect() ? reference(numberOf(object.getObjGen())) : direct(object);
  }

  /* The text of a dictionary's entries but the keys left out. */
  std::string entries(QPDFObjectHandle dict, const std::vector<std::string> &leftOut) const {
    std::string out;
    for (auto &item : dict.ditems()) {
      if (item.second.isNull() || std::count(leftOut.begin(), leftOut.end(), item.first)) continue;
      out += QPDFObjectHandle::newName(item.first).unparse() + " " + text(item.second) + " ";
    }
    return out;
  }

  /* The cross-reference section of every object put; returns its offset. */
  int64_t crossReferences() {
    const int64_t start = at_;
    std::string out = "xref\n0 1\n0000000000 65535 f \n";
    char line[64];
    for (auto run = offsets_.begin(); run != offsets_.end();) {
      auto end = run;
      int count = 0;
      while (end != offsets_.end() && end->first == run->first + count) ++end, ++count;
      out += std::to_string(run->first) + " " + std::to_string(count) + "\n";
      for (; run != end; ++run) {
        snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(run->second.first),
                 run->second.second);
        out += line;
      }
    }
    put(out);
    return start;
  }

  int maxNumber() const { return offsets_.empty() ? 0 : offsets_.rbegin()->first; }

 private:
  void startObject(QPDFObjGen as) {
    offsets_[as.getObj()] = {at_, as.getGen()};
    put(std::to_string(as.getObj()) + " " + std::to_string(as.getGen()) + " obj\n");
  }

  std::string direct(QPDFObjectHandle object) const {
    if (object.isArray()) {
      std::string out = "[";
      for (auto &item : object.aitems()) out += " " + text(item);
      return out + " ]";
    }
    if (object.isDictionary()) return "<< " + entries(object, {}) + ">>";
    return object.unparseResolved();
  }

  FILE *file_;
  int64_t at_;
  const OutputDocument &doc_;
  std::map<QPDFObjGen, QPDFObjGen> numbers_;
  std::map<int, std::pair<int64_t, int>> offsets_;
};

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

/* How many of a file's last bytes identify the state it was left in. */
constexpr size_t kTailBytes = 64;

/* The kept state of the file this process appended to or wrote last. */
std::mutex keptLock;
std::unique_ptr<AppendState> kept;

void keepState(std::unique_ptr<AppendState> state) {
  std::lock_guard<std::mutex> lock(keptLock);
  kept = std::move(state);
}

std::unique_ptr<AppendState> keptState(const std::string &path) {
  std::lock_guard<std::mutex> lock(keptLock);
  if (!kept || kept->path != path) return nullptr;
  return std::make_unique<AppendState>(*kept);
}

/* The file's identity as the state holds it, after everything written to
 * it was flushed; the tail is what ends the file. */
void recordIdentity(AppendState &state, FILE *file, const std::string &ending) {
  struct stat st;
  if (fflush(file) != 0 || fstat(fileno(file), &st) != 0) throw ioError("can't read the file's state");
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.size = st.st_size;
  state.mtimeSeconds = st.st_mtim.tv_sec;
  state.mtimeNanoseconds = st.st_mtim.tv_nsec;
  state.tail = ending.substr(ending.size() - std::min(ending.size(), kTailBytes));
}

/* The file is as the state left it: same file, size, change time and
 * last bytes. */
bool unchanged(int fd, const AppendState &state) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_dev != state.device || st.st_ino != state.inode || st.st_size != state.size ||
      st.st_mtim.tv_sec != state.mtimeSeconds || st.st_mtim.tv_nsec != state.mtimeNanoseconds ||
      state.tail.empty() || static_cast<int64_t>(state.tail.size()) > state.size)
    return false;
  std::string tail(state.tail.size(), '\0');
  ssize_t got = pread(fd, &tail[0], tail.size(), state.size - static_cast<int64_t>(tail.size()));
  return got == static_cast<ssize_t>(tail.size()) && tail == state.tail;
}

/* The state of a document just written with its own object numbers, or
 * NULL when its page tree's root does not hold every page as a kid. */
std::unique_ptr<AppendState> stateOf(PDFContext *context, QPDF &pdf, const ObjectSink &sink,
                                     const std::string &path, int32_t nextObject, int64_t xref) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  QPDFObjectHandle pages = root.getKey("/Pages");
  QPDFObjectHandle kids = pages.getKey("/Kids");
  if (!root.isIndirect() || !pages.isIndirect() || !kids.isArray()) return nullptr;
  auto state = std::make_unique<AppendState>();
  for (auto &kid : kids.aitems()) {
    if (!kid.isIndirect() || !kid.isDictionaryOfType("/Page")) return nullptr;
    state->kids.push_back(kid.getObjGen());
  }
  QPDFObjectHandle count = pages.getKey("/Count");
  if (!count.isInteger() || count.getIntValue() != static_cast<long long>(state->kids.size())) return nullptr;
  state->pageCount = count.getIntValue();
  state->path = path;
  state->nextObject = nextObject;
  state->root = root.getObjGen();
  state->pages = pages.getObjGen();
  state->pagesKeys = sink.entries(pages, {"/Kids", "/Count"});
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (info.isIndirect()) state->info = info.getObjGen();
  if (trailer.getKey("/ID").isArray()) state->id = trailer.getKey("/ID").unparseResolved();
  state->producer = context->producer;
  state->xref = xref;
  return state;
}

/* The trailer and end of a section: /Size, /Root, /Info, /ID and /Prev. */
std::string trailerText(int64_t size, QPDFObjGen root, QPDFObjGen info, const std::string &id,
                        int64_t previous, int64_t xref) {
  std::string out = "trailer\n<< /Size " + std::to_string(size) + " /Root " + reference(root);
  if (info.getObj() > 0) out += " /Info " + reference(info);
  if (!id.empty()) out += " /ID " + id;
  if (previous >= 0) out += " /Prev " + std::to_string(previous);
  return out + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

/* A file identifier for a new document: its two halves are equal. */
std::string newFileId(const std::string &path) {
  unsigned char bytes[16] = {0};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    /* without the kernel's random bytes, the time and the process */
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::string seed =
        path + std::to_string(now.tv_sec) + std::to_string(now.tv_nsec) + std::to_string(getpid());
    for (size_t i = 0; i < seed.size(); ++i) bytes[i % sizeof bytes] ^= static_cast<unsigned char>(seed[i]);
  }
  std::string hex = QUtil::hex_encode(std::string(reinterpret_cast<char *>(bytes), sizeof bytes));
  return "[<" + hex + "> <" + hex + ">]";
}

/* Writes the update and hands it to the system; a failure takes the file
 * back to size bytes and throws. The update is not forced to the disk:
 * the bytes before it are never touched, so a crash can only lose the new
 * page, and a disk flush per page would cost more than the page itself.
 * While it is written, the file's old length stands in the process's table
 * of temporary files, so that a stop signal's handler cuts the file back
 * too (unless a staging further out holds it already). */
template <typename Body>
void appendTo(FILE *file, const std::string &path, int64_t size, Body body) {
  auto kept = std::make_unique<uvo_OutputStaging>();
  uvo_StageAppend(path.c_str(), kept.get());
  /* only a file added to where it is is kept; no other staging is wanted */
  if (!kept->inPlace) uvo_DropOutput(kept.get());
  try {
    if (fseeko(file, 0, SEEK_END) != 0) throw ioError("can't seek");
    body();
    if (fflush(file) != 0 || ferror(file)) throw ioError("can't flush");
  } catch (...) {
    /* What the stream still buffers would land after the cut at its close. */
    __fpurge(file);
    const bool cut = ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
    uvo_DropOutput(kept.get());
    if (!cut) throw ioError("can't restore the file");
    throw;
  }
  uvo_CommitOutput(kept.get());
}

/* Kids a node of the appended subtrees holds at most. */
constexpr size_t kNodeKids = 16;

/* Pages a subtree of the given height holds when full. */
int64_t subtreeCapacity(size_t height) {
  int64_t capacity = 1;
  for (size_t i = 0; i < height; ++i) capacity *= static_cast<int64_t>(kNodeKids);
  return capacity;
}

/* Puts a page at the end of the appended subtrees (numbering new nodes from
 * next on), notes every node it changed in changed and returns the node
 * that holds the page, its parent. */
QPDFObjGen addPageToTree(AppendState &state, QPDFObjGen page, int32_t &next,
                         std::map<QPDFObjGen, AppendState::PageNode> &changed) {
  std::vector<AppendState::PageNode> &path = state.openPath;
  size_t keep = path.size();
  if (path.empty() || path[0].count == subtreeCapacity(path.size())) {
    /* the last subtree is full: a higher one begins under the root */
    const size_t height = path.size() + 1;
    path.clear();
    path.resize(height);
    keep = 0;
  } else {
    /* the lowest node with room takes a new chain of nodes down to a node
     * for pages; the full nodes below it are complete */
    while (keep > 0 && path[keep - 1].kids.size() == kNodeKids) --keep;
  }
  for (size_t level = keep; level < path.size(); ++level) {
    AppendState::PageNode node;
    node.id = QPDFObjGen(next++, 0);
    node.parent = level == 0 ? state.pages : path[level - 1].id;
    if (level == 0)
      state.kids.push_back(node.id);
    else
      path[level - 1].kids.push_back(node.id);
    path[level] = node;
  }
  path.back().kids.push_back(page);
  for (AppendState::PageNode &node : path) {
    ++node.count;
    changed[node.id] = node;
  }
  ++state.pageCount;
  return path.back().id;
}

/* A node of the appended subtrees as PDF text. */
std::string pageNodeText(const AppendState::PageNode &node) {
  std::string text = "<< /Type /Pages /Parent " + reference(node.parent) + " /Kids [";
  for (QPDFObjGen kid : node.kids) text += " " + reference(kid);
  return text + " ] /Count " + std::to_string(node.count) + " >>";
}

/* Images an append remembers for the pages after it. */
constexpr size_t kStoredImagesKept = 16;

/* The digest of an image stream whose data the library holds: of its
 * dictionary (references as written) and its data; empty for any other
 * object. */
std::string storedImageKey(const ObjectSink &sink, const OutputDocument &doc, QPDFObjectHandle object) {
  if (!object.isStream()) return std::string();
  auto held = doc.heldStreams.find(object.getObjGen());
  if (held == doc.heldStreams.end() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
    return std::string();
  auto crypto = QPDFCryptoProvider::getImpl();
  crypto->SHA2_init(256);
  const std::string dict = sink.entries(object.getDict(), {"/Length"});
  crypto->SHA2_update(reinterpret_cast<unsigned char const *>(dict.data()), dict.size());
  held->second->forEach([&](const char *bytes, size_t length) {
    crypto->SHA2_update(reinterpret_cast<unsigned char const *>(bytes), length);
  });
  crypto->SHA2_finalize();
  return crypto->SHA2_digest();
}

/* Leaves out of fresh the images the file holds already (found in the
 * state), referring to the stored objects instead, and enters the others
 * in the state. */
void shareStoredImages(ObjectSink &sink, const OutputDocument &doc, AppendState &state,
                       std::vector<QPDFObjectHandle> &fresh) {
  std::vector<QPDFObjectHandle> kept;
  for (QPDFObjectHandle &object : fresh) {
    const std::string key = storedImageKey(sink, doc, object);
    if (!key.empty()) {
      auto found = std::find_if(state.storedImages.begin(), state.storedImages.end(),
                                [&](const std::pair<std::string, QPDFObjGen> &s) { return s.first == key; });
      if (found != state.storedImages.end()) {
        sink.renumber(object.getObjGen(), found->second);
        continue;
      }
      state.storedImages.emplace_back(key, sink.numberOf(object.getObjGen()));
      if (state.storedImages.size() > kStoredImagesKept) state.storedImages.erase(state.storedImages.begin());
    }
    kept.push_back(object);
  }
  fresh.swap(kept);
}

struct FileCloser {
  FILE *file;
  ~FileCloser() {
    if (file) fclose(file);
  }
};

}  // namespace

bool appendUpdate(PDFContext *context, OutputDocument &doc) {
  QPDF &pdf = *doc.pdf;
  const int32_t firstNewObject = doc.firstNewObject;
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
  const int last = static_cast<int>(pdf.getObjectCount());
  for (int id = firstNewObject; id <= last; ++id) {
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

  const std::string path = resolvedPath(doc.target.path);
  FileCloser closer{fopen(path.c_str(), "r+b")};
  FILE *file = closer.file;
  if (file == nullptr) return false;
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const int64_t size = ftello(file);
  const int64_t previous = size > 0 ? lastXrefOffset(file, size) : -1;
  if (previous < 0) return false;

  CNumericScope numbers;
  ObjectSink sink(file, size, doc);
  long long count = 0;
  int64_t xref = 0;
  std::string ending;
  appendTo(file, path, size, [&] {
    sink.put("\n");
    for (auto &entry : objects) sink.object(entry.second);
    xref = sink.crossReferences();
    count = sink.maxNumber() + 1;
    if (trailer.getKey("/Size").isInteger()) count = std::max(count, trailer.getKey("/Size").getIntValue());
    std::string id = trailer.hasKey("/ID") ? trailer.getKey("/ID").unparseResolved() : std::string();
    ending = trailerText(count, root.getObjGen(), info.isIndirect() ? info.getObjGen() : QPDFObjGen(), id,
                         previous, xref);
    sink.put(ending);
  });
  drainWarnings(pdf);
  if (auto state = stateOf(context, pdf, sink, path, static_cast<int32_t>(count), xref)) {
    recordIdentity(*state, file, ending);
    keepState(std::move(state));
  }
  return true;
}

bool writeNewFile(PDFContext *context, OutputDocument &doc) {
  if (doc.postscript || doc.target.isStream()) return false;
  QPDF &pdf = *doc.pdf;
  if (!context->producer.empty()) putProducer(pdf, context->producer);
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  if (!root.isIndirect()) return false;
  QPDFObjectHandle info = trailer.getKey("/Info");
  const std::string path = resolvedPath(doc.target.path);
  const int objects = pdf.getObjectCount();
  const std::string id = newFileId(path);
  CNumericScope numbers;
  std::unique_ptr<AppendState> state;
  replaceFile(path, [&](FILE *file) {
    ObjectSink sink(file, 0, doc);
    sink.put("%PDF-" + pdf.getPDFVersion() + "\n%\xbf\xf7\xa2\xfe\n");
    for (int number = 1; number <= objects; ++number) {
      QPDFObjectHandle object = pdf.getObjectByID(number, 0);
      if (!object.isNull()) sink.object(object);
    }
    const int64_t xref = sink.crossReferences();
    const std::string ending = trailerText(objects + 1, root.getObjGen(),
                                           info.isIndirect() ? info.getObjGen() : QPDFObjGen(), id, -1, xref);
    sink.put(ending);
    trailer.replaceKey("/ID", QPDFObjectHandle::parse(id));
    state = stateOf(context, pdf, sink, path, objects + 1, xref);
    if (state) {
      recordIdentity(*state, file, ending);
      /* the images written, for pages appended later that show them again */
      std::vector<QPDFObjectHandle> written;
      for (auto &held : doc.heldStreams)
        written.push_back(pdf.getObjectByID(held.first.getObj(), held.first.getGen()));
      shareStoredImages(sink, doc, *state, written);
    }
  });
  drainWarnings(pdf);
  if (state) keepState(std::move(state));
  return true;
}

bool openQuickAppend(OutputDocument &doc) {
  if (doc.target.isStream()) return false;
  std::unique_ptr<AppendState> state = keptState(resolvedPath(doc.target.path));
  if (!state) return false;
  int fd = open(state->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool same = unchanged(fd, *state);
  close(fd);
  if (!same) return false;
  doc.pdf = std::make_unique<QPDF>();
  doc.pdf->setSuppressWarnings(true);
  doc.pdf->emptyPDF();
  doc.quickAppend = std::move(state);
  doc.hadContent = true;
  return true;
}

bool quickAppend(PDFContext *context, OutputDocument &doc) {
  AppendState &state = *doc.quickAppend;
  if (!context->producer.empty() && context->producer != state.producer) return false;
  FileCloser closer{fopen(state.path.c_str(), "r+b")};
  FILE *file = closer.file;
  if (file == nullptr || !unchanged(fileno(file), state)) return false;

  /* The new document's pages become kids of the file's page tree; its other
   * objects take numbers from the file's next one on. */
  QPDF &pdf = *doc.pdf;
  QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
  QPDFObjectHandle pages = root.getKey("/Pages");
  ObjectSink sink(file, state.size, doc);
  sink.renumber(root.getObjGen(), state.root);
  sink.renumber(pages.getObjGen(), state.pages);
  std::vector<QPDFObjectHandle> fresh;
  int32_t next = state.nextObject;
  const int objects = pdf.getObjectCount();
  for (int number = 1; number <= objects; ++number) {
    QPDFObjectHandle object = pdf.getObjectByID(number, 0);
    if (object.isNull() || object.getObjGen() == root.getObjGen() || object.getObjGen() == pages.getObjGen())
      continue;
    sink.renumber(object.getObjGen(), QPDFObjGen(next++, 0));
    fresh.push_back(object);
  }
  auto after = std::make_unique<AppendState>(state);
  shareStoredImages(sink, doc, *after, fresh);
  std::map<QPDFObjGen, QPDFObjGen> parents; /* of the new pages, by their number here */
  std::map<QPDFObjGen, AppendState::PageNode> changed;
  for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    const QPDFObjGen own = page.getObjectHandle().getObjGen();
    parents[own] = addPageToTree(*after, sink.numberOf(own), next, changed);
  }

  CNumericScope numbers;
  int64_t xref = 0;
  std::string ending;
  appendTo(file, state.path, state.size, [&] {
    sink.put("\n");
    for (auto &object : fresh) {
      auto parent = parents.find(object.getObjGen());
      if (parent == parents.end()) {
        sink.object(object);
        continue;
      }
      sink.object(sink.numberOf(object.getObjGen()),
                  "<< " + sink.entries(object, {"/Parent"}) + "/Parent " + reference(parent->second) + " >>");
    }
    for (auto &node : changed) sink.object(node.first, pageNodeText(node.second));
    std::string tree = "<< " + state.pagesKeys + "/Kids [";
    for (QPDFObjGen kid : after->kids) tree += " " + reference(kid);
    tree += " ] /Count " + std::to_string(after->pageCount) + " >>";
    sink.object(state.pages, tree);
    xref = sink.crossReferences();
    ending = trailerText(next, state.root, state.info, state.id, state.xref, xref);
    sink.put(ending);
  });
  drainWarnings(pdf);
  after->nextObject = next;
  after->xref = xref;
  recordIdentity(*after, file, ending);
  keepState(std::move(after));
  return true;
}

void loadWholeDocument(OutputDocument &doc) {
  if (!doc.quickAppend) return;
  std::unique_ptr<QPDF> whole = openForReading(doc.target, doc.loadedBytes);
  doc.firstNewObject = whole->getObjectCount() + 1;
  /* Pages from another document are copied with everything they use; the
   * images kept for reuse are the copies the pages show. */
  QPDFPageDocumentHelper into(*whole);
  for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(*doc.pdf).getAllPages()) into.addPage(page, false);
  for (WrittenImage &image : doc.images)
    if (image.xobject.isInitialized()) image.xobject = whole->copyForeignObject(image.xobject);
  if (doc.psPrefix.isInitialized()) doc.psPrefix = whole->copyForeignObject(doc.psPrefix);
  doc.heldStreams.clear();
  doc.scratch = std::move(doc.pdf);
  doc.pdf = std::move(whole);
  doc.quickAppend.reset();
}

void forgetAppendStates() { keepState(nullptr); }

}  // namespace vortra

/* The image list of a document: every image its pages draw, in page order
 * and drawing order, with geometry, colour, filters and the page it is on. */
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "pdf_content_scan.h"
#include "pdf_image_source.h"

using vortra::guarded;
using vortra::logLine;

namespace {

// A page is scanned at depth 0 and a form one deeper than what draws it, so twelve levels of forms
// are followed and a thirteenth is only warned about. The bound keeps the recursion from
// drawObject through scan off the end of the stack.
constexpr int kMaxFormDepth = 12;

/* XObjects drawn on a page that are not read named one by one in
 * warnings; the rest are counted in one. */
constexpr uint64_t kNamedUnread = 10;

// Later lookups know one spelling only: /W comes back as /Width, while /Width itself and unknown
// keys come back unchanged.
std::string inlineKey(const std::string &key) {
  static const std::pair<const char *, const char *> names[] = {
      {"/W", "/Width"},       {"/H", "/Height"},     {"/BPC", "/BitsPerComponent"},
      {"/CS", "/ColorSpace"}, {"/F", "/Filter"},     {"/DP", "/DecodeParms"},
      {"/D", "/Decode"},      {"/IM", "/ImageMask"}, {"/I", "/Interpolate"}};
  for (auto &n : names)
    if (key == n.first) return n.second;
  return key;
}

// The device names are settled before the resources are asked, so a resource that happens to be
// called /G cannot replace DeviceGray. An array is returned as it stands, since describeColour
// knows the short family names too. A name found nowhere is also returned, and ends as an unknown
// colour there.
QPDFObjectHandle inlineColourSpace(QPDFObjectHandle cs, QPDFObjectHandle resources) {
  if (!cs.isName()) return cs;
  std::string n = cs.getName();
  if (n == "/G") return QPDFObjectHandle::newName("/DeviceGray");
  if (n == "/RGB") return QPDFObjectHandle::newName("/DeviceRGB");
  if (n == "/CMYK") return QPDFObjectHandle::newName("/DeviceCMYK");
  if (n == "/DeviceGray" || n == "/DeviceRGB" || n == "/DeviceCMYK") return cs;
  QPDFObjectHandle named =
      resources.isDictionary() ? resources.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
  if (named.isDictionary() && named.hasKey(n)) return named.getKey(n);
  return cs;
}

/* Largest ICC profile read. The largest real profiles (output profiles
 * with fine lookup tables) come to a few MiB; a stream that decodes to more
 * is no profile, and is refused before more of it is decoded. */
constexpr uint64_t kMaxProfileBytes = uint64_t(16) << 20;

/* The decoded bytes of an ICC profile stream, at most kMaxProfileBytes;
 * throws for a larger one or one that cannot be decoded. */
std::string readProfile(QPDFObjectHandle stream) {
  auto stored = std::make_unique<vortra::HeldBytes>();
  {
    // The inner block drops this handle on the raw buffer as soon as its bytes are copied, before
    // decoding starts.
    auto raw = stream.getRawStreamData();
    stored->append(raw->getBuffer(), raw->getSize());
  }
  std::unique_ptr<vortra::ByteSource> decoded =
      vortra::generalDecoder(std::move(stored), vortra::filterChain(stream.getDict()), kMaxProfileBytes);
  if (!decoded) throw std::runtime_error("profile under a filter not read");
  const std::string tooLarge =
      "larger than the " + std::to_string(kMaxProfileBytes) + " bytes a profile may have";
  std::string profile;
  uint8_t chunk[65536];
  // Both bounds are tested after each piece, so the string outgrows the limit by one chunk at
  // most. The first four bytes are read as a big-endian size: 01 00 00 01 is 16777217, one above
  // the limit, and throws after the first piece.
  for (size_t got; (got = decoded->read(chunk, sizeof chunk)) > 0;) {
    profile.append(reinterpret_cast<const char *>(chunk), got);
    /* The header's own size field tells early. */
    if (profile.size() > kMaxProfileBytes ||
        (profile.size() >= 4 &&
         (uint32_t(uint8_t(profile[0])) << 24 | uint32_t(uint8_t(profile[1])) << 16 |
          uint32_t(uint8_t(profile[2])) << 8 | uint8_t(profile[3])) > kMaxProfileBytes))
      throw std::runtime_error(tooLarge);
  }
  return profile;
}

/* The ICC profiles of a document's images, each read once however many
 * images name its stream; NULL for one that could not be read (its
 * warning is logged once). */
class Profiles {
 public:
  // Streams are known by object and generation number. Number 0 means an object without a number
  // of its own; several of those would share one key, so they are read each time and not stored.
  std::shared_ptr<const std::string> of(QPDFObjectHandle stream) {
    auto found = read_.find(stream.getObjGen());
    if (found != read_.end() && stream.getObjectID() != 0) return found->second;
    std::shared_ptr<const std::string> profile;
    try {
      profile = std::make_shared<const std::string>(readProfile(stream));
    } catch (const std::exception &e) {
      logLine("vortra: WARNING - ICC profile of an image not read (%s): the image is read without it\n",
              e.what());
    }
    // A null result is stored as well: the next image naming the same damaged stream finds it and
    // causes neither a second reading nor a second warning.
    if (stream.getObjectID() != 0) read_[stream.getObjGen()] = profile;
    return profile;
  }

 private:
  std::map<QPDFObjGen, std::shared_ptr<const std::string>> read_;
};

/* Colour code, components and ICC bytes of a colour space. */
void describeColour(QPDFObjectHandle cs, QPDFObjectHandle decode, PdfImageInfo &info, Profiles &profiles,
                    std::shared_ptr<const std::string> &icc) {
  // A colour space is a plain name or an array led by its family name: [/ICCBased stream] gives
  // the family /ICCBased with the stream as param. Any other shape leaves the family empty, and
  // with it an unknown code and 0 channels.
  std::string family;
  QPDFObjectHandle param;
  if (cs.isName()) {
    family = cs.getName();
  } else if (cs.isArray() && cs.getArrayNItems() >= 1 && cs.getArrayItem(0).isName()) {
    family = cs.getArrayItem(0).getName();
    if (cs.getArrayNItems() >= 2) param = cs.getArrayItem(1);
  }
  // Only the first pair of /Decode is compared: [1 0] is inverted, [0 1] is not. The result
  // matters for the two gray families alone; for others the array is still kept as text by
  // makeRecord.
  bool inverted = decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
                  decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
  uint32_t code = PDF_COLOR_UNKNOWN, channels = 0;
  if (family == "/DeviceGray" || family == "/G") {
    code = inverted ? PDF_COLOR_GRAY_INVERTED : PDF_COLOR_GRAY, channels = 1;
  } else if (family == "/CalGray") {
    code = inverted ? PDF_COLOR_CALGRAY_INV : PDF_COLOR_CALGRAY, channels = 1;
  } else if (family == "/DeviceRGB" || family == "/RGB") {
    code = PDF_COLOR_RGB, channels = 3;
  } else if (family == "/CalRGB") {
    code = PDF_COLOR_CALRGB, channels = 3;
  } else if (family == "/DeviceCMYK" || family == "/CMYK") {
    code = PDF_COLOR_CMYK, channels = 4;
  } else if (family == "/Lab") {
    code = PDF_COLOR_LAB, channels = 3;
  } else if (family == "/Indexed" || family == "/I") {
    // One channel, because a sample is an index into the palette; the base colour space is not
    // looked at here.
    code = PDF_COLOR_INDEXED, channels = 1;
  } else if (family == "/Separation") {
    code = PDF_COLOR_SEPARATION, channels = 1;
  } else if (family == "/DeviceN") {
    code = PDF_COLOR_DEVICEN;
    // The second entry of a DeviceN array lists its colorants, one channel each: [/Cyan /Orange]
    // gives 2.
    if (param.isArray()) channels = static_cast<uint32_t>(param.getArrayNItems());
  } else if (family == "/ICCBased" && param.isStream()) {
    QPDFObjectHandle n = param.getDict().getKey("/N");
    channels = n.isInteger() ? static_cast<uint32_t>(n.getIntValueAsInt()) : 0;
    // The code follows /N alone. With /N 2 the code is unknown, yet the channel count stays 2, so
    // row sizes can still be worked out.
    code = channels == 1   ? PDF_COLOR_ICC_GRAY
           : channels == 3 ? PDF_COLOR_ICC_RGB
           : channels == 4 ? PDF_COLOR_ICC_CMYK
                           : PDF_COLOR_UNKNOWN;
    icc = profiles.of(param);
  }
  info.colorCode = code;
  info.channels = channels;
}

// Zero stands for a missing entry, one that is no integer, and one outside 1 to 2147483647, so
// callers need a single test for an unusable number. 2147483648 gives 0 instead of a value that
// turns negative as a signed int.
uint32_t dictNumber(QPDFObjectHandle dict, const char *key) {
  QPDFObjectHandle v = dict.getKey(key);
  if (!v.isInteger()) return 0;
  long long n = v.getIntValue();
  return n > 0 && n <= 0x7FFFFFFF ? static_cast<uint32_t>(n) : 0;
}

// An empty text marks a missing entry, which fixTexts turns into a null pointer. An indirect entry
// is written as its reference, such as 7 0 R, not as its contents.
std::string textOf(QPDFObjectHandle o) { return o.isNull() ? std::string() : o.unparse(); }

/* An image record owns its source: a record dropped while the collection
 * unwinds (a damaged dictionary throws half-way) takes its source along. */
struct RecordDeleter {
  // The source is reached through the record and so must be deleted first. A record whose source
  // is not yet attached holds null, which delete accepts.
  void operator()(PdfImageInfo *info) const {
    delete info->source;
    delete info;
  }
};
using RecordPtr = std::unique_ptr<PdfImageInfo, RecordDeleter>;

/* A record for an image with dictionary dict (written-out keys). */
RecordPtr makeRecord(QPDFObjectHandle dict, uint32_t pageIndex, Profiles &profiles) {
  // The parentheses matter: nothing sets next on the last record of a list, so its null end comes
  // from this initialisation. The source is attached right after it is made, so whatever throws
  // later frees both through RecordDeleter.
  RecordPtr info(new PdfImageInfo());
  auto source = new PdfImageSource();
  info->source = source;
  info->pageIndex = pageIndex;
  info->rows = dictNumber(dict, "/Height");
  info->columns = dictNumber(dict, "/Width");
  info->bitsPerComponent = dictNumber(dict, "/BitsPerComponent");
  vortra::FilterChain chain = vortra::filterChain(dict);
  // Filters are listed in the order they are undone, so the last one tells how the image itself is
  // coded: [/ASCII85Decode /DCTDecode] takes its coding from /DCTDecode. The text in filter names
  // them all, as a bare name when there is one and as an array otherwise, while decodeParms holds
  // the last filter's parameters only.
  if (!chain.empty()) {
    info->coding = vortra::codingOf(chain.back().first);
    QPDFObjectHandle filters = QPDFObjectHandle::newArray();
    for (auto &f : chain) filters.appendItem(QPDFObjectHandle::newName(f.first));
    source->filter = chain.size() == 1 ? chain[0].first : filters.unparse();
    // Resolved, unlike the other texts: PDFParseFaxDecodeParmsString parses this text without a
    // document, where a reference could not be followed.
    if (!chain.back().second.isNull()) source->decodeParms = chain.back().second.unparseResolved();
  }
  QPDFObjectHandle cs = dict.getKey("/ColorSpace");
  QPDFObjectHandle decode = dict.getKey("/Decode");
  describeColour(cs, decode, *info, profiles, source->icc);
  source->colorSpace = textOf(cs);
  source->decode = textOf(decode);
  // A CCITT image gets depth 1 only if its dictionary states none; a JBIG2 image is bilevel by
  // definition, so a stated depth is overruled. Both become one-channel gray when the colour space
  // gave no channel count.
  if (info->coding == PDF_CODING_CCITT && info->bitsPerComponent == 0) info->bitsPerComponent = 1;
  if (info->coding == PDF_CODING_JBIG2) info->bitsPerComponent = 1;
  if (info->coding == PDF_CODING_CCITT || info->coding == PDF_CODING_JBIG2) {
    if (info->channels == 0) info->colorCode = PDF_COLOR_GRAY, info->channels = 1;
  }
  return info;
}

/* Points the record at its texts once they no longer move. */
void fixTexts(PdfImageInfo &info) {
  // The pointers lead into strings the source owns, and a short string keeps its characters inside
  // itself, so neither the source nor these strings may be changed or replaced afterwards. An
  // empty text becomes null.
  PdfImageSource &s = *info.source;
  info.colorSpace = s.colorSpace.empty() ? nullptr : s.colorSpace.c_str();
  info.decode = s.decode.empty() ? nullptr : s.decode.c_str();
  info.filter = s.filter.empty() ? nullptr : s.filter.c_str();
  info.decodeParms = s.decodeParms.empty() ? nullptr : s.decodeParms.c_str();
  info.iccProfile = !s.icc || s.icc->empty() ? nullptr : reinterpret_cast<const uint8_t *>(s.icc->data());
  // The cast loses nothing, as readProfile refuses anything above 16 MiB.
  info.iccLength = s.icc ? static_cast<uint32_t>(s.icc->size()) : 0;
}

/* A JPX image may leave its colour space and depth to the code stream. */
void completeJpx(QPDFObjectHandle stream, PdfImageInfo &info) {
  // The code stream is opened only if channels or depth are missing, and only the missing ones are
  // filled in below: what the dictionary states wins.
  if (info.coding != PDF_CODING_JPX || (info.channels && info.bitsPerComponent)) return;
  vortra::StoredImage stored;
  uint32_t components = 0, precision = 0;
  try {
    auto raw = stream.getRawStreamData();
    vortra::jpxHeader(std::string(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize()),
                      components, precision);
  } catch (const std::exception &e) {
    logLine("vortra: WARNING - JPX image unreadable: %s\n", e.what());
  }
  // Depth is rounded up to whole bytes: precision 5 gives 8, 12 gives 16. If the header gave no
  // precision, the depth stays 0 and the image is still listed.
  if (!info.bitsPerComponent) info.bitsPerComponent = precision > 8 ? 16 : precision ? 8 : 0;
  if (!info.channels) {
    // Components beyond the fourth are left out of the count, so 5 gives 4 and CMYK. Two stay two,
    // with an unknown colour code.
    info.channels = components >= 4 ? 4 : components >= 3 ? 3 : components;
    info.colorCode = info.channels == 1   ? PDF_COLOR_GRAY
                     : info.channels == 3 ? PDF_COLOR_RGB
                     : info.channels == 4 ? PDF_COLOR_CMYK
                                          : PDF_COLOR_UNKNOWN;
  }
}

// Masks carry shape and no colour, so neither drawObject nor inlineImage makes a record for one.
// An /ImageMask that is no boolean counts as false.
bool isImageMask(QPDFObjectHandle dict) {
  QPDFObjectHandle m = dict.getKey("/ImageMask");
  return m.isBool() && m.getBoolValue();
}

/* Scans a content stream, collecting the images it draws. */
class ImageCollector : public vortra::ContentHandler {
 public:
  // The list, the profiles, the open forms and the unread count are references, shared by a page's
  // collector and those of its forms; they must outlive the scan. Resources and depth belong to
  // each collector.
  ImageCollector(std::vector<RecordPtr> &out, Profiles &profiles, uint32_t page, QPDFObjectHandle resources,
                 std::set<QPDFObjGen> &forms, uint64_t &unread, int depth)
      : out_(out),
        profiles_(profiles),
        page_(page),
        resources_(resources),
        forms_(forms),
        unread_(unread),
        depth_(depth) {}

  // A form is scanned on the spot, before the rest of the content that draws it, which keeps the
  // list in drawing order. An image drawn twice gets two records.
  void drawObject(const std::string &name) override {
    QPDFObjectHandle xobjects =
        resources_.isDictionary() ? resources_.getKey("/XObject") : QPDFObjectHandle::newNull();
    QPDFObjectHandle x = xobjects.isDictionary() ? xobjects.getKey(name) : QPDFObjectHandle::newNull();
    if (!x.isStream()) {
      unread(name, x.isNull() ? "which its resources do not hold" : "which is no stream");
      return;
    }
    QPDFObjectHandle dict = x.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName() || (subtype.getName() != "/Image" && subtype.getName() != "/Form")) {
      unread(name, "which is neither an image nor a form");
      return;
    }
    if (subtype.getName() == "/Image") {
      // Left out on purpose, so not counted or warned about as unread.
      if (isImageMask(dict)) return;
      auto info = makeRecord(dict, page_, profiles_);
      info->objectNumber = x.getObjectID();
      info->generation = x.getGeneration();
      // The record joins the list only when complete: if anything before throws, the list holds no
      // half-filled entry.
      completeJpx(x, *info);
      out_.push_back(std::move(info));
    } else if (subtype.getName() == "/Form") {
      // Depth is tested first, so a form refused for its depth is not entered in forms_, where
      // nothing would remove it again. The set holds the forms being scanned at this moment, not
      // all those seen.
      if (depth_ >= kMaxFormDepth || !forms_.insert(x.getObjGen()).second) {
        unread(name, depth_ >= kMaxFormDepth ? "a form nested too deep" : "a form drawn inside itself");
        return;
      }
      // A form without resources of its own looks its names up in those of the content that draws
      // it.
      QPDFObjectHandle res = dict.getKey("/Resources");
      ImageCollector inner(out_, profiles_, page_, res.isDictionary() ? res : resources_, forms_, unread_,
                           depth_ + 1);
      // Damage inside a form ends that form only: images found in it so far stay listed, the
      // drawing content goes on, and the erase below is still reached.
      try {
        inner.scan({x});
      } catch (const std::exception &e) {
        logLine("vortra: WARNING - form contents unreadable: %s\n", e.what());
      }
      // Without this, a form drawn twice side by side on a page would be taken for one drawn
      // inside itself.
      forms_.erase(x.getObjGen());
    }
  }

  // Called before the image's data is read. It prepares the record in pending_, which inlineData
  // completes, and tells the scanner the length of the data where the dictionary alone settles it.
  vortra::InlineLayout inlineImage(const std::string &written) override {
    QPDFObjectHandle entries = QPDFObjectHandle::parse("<<" + written + ">>", "inline image dictionary");
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    for (const std::string &key : entries.getKeys()) {
      // Keys come sorted, and each short key sorts before its long form. If an image has both /W
      // and /Width, the long one is therefore written last and wins.
      std::string full = inlineKey(key);
      QPDFObjectHandle value = entries.getKey(key);
      if (full == "/ColorSpace") value = inlineColourSpace(value, resources_);
      dict.replaceKey(full, value);
    }
    // Clears an image whose data never came. For a mask pending_ then stays null, which makes
    // inlineData drop the mask's data.
    pending_.reset();
    vortra::InlineLayout layout;
    const vortra::FilterChain chain = vortra::filterChain(dict);
    // The first filter, not the last as for the coding: it is the one whose data stands directly
    // in the content stream.
    layout.dct = !chain.empty() && chain.front().first == "/DCTDecode";
    const uint64_t rows = dictNumber(dict, "/Height");
    if (isImageMask(dict)) {
      // A mask has one bit per pixel and rows padded to whole bytes: width 10 and height 4 give
      // (10 + 7) / 8 = 2 bytes a row, 8 in all.
      if (chain.empty()) layout.size = (uint64_t(dictNumber(dict, "/Width")) + 7) / 8 * rows;
      return layout;
    }
    pending_ = makeRecord(dict, page_, profiles_);
    pending_->isInline = 1;
    // Kept with written-out keys and the colour space already looked up, because openSampleRows
    // parses this text later without the page's resources.
    pending_->source->inlineDict = dict.unparse();
    const uint64_t rowBytes = vortra::imageRowBytes(*pending_);
    // Filtered data has no length that follows from the geometry, and a row size or height of 0
    // gives none either; size is then left as it was.
    if (chain.empty() && rowBytes != 0 && rows != 0) layout.size = rowBytes * rows;
    return layout;
  }

  void inlineData(std::string data) override {
    // Moving pending_ into the list leaves it null, so data without a preceding record is ignored.
    if (!pending_) return;
    pending_->source->inlineData = std::move(data);
    out_.push_back(std::move(pending_));
  }

  /* Scans content streams to their end. */
  void scan(const std::vector<QPDFObjectHandle> &streams) {
    std::unique_ptr<vortra::ByteSource> content = vortra::contentBytes(streams);
    vortra::scanContents(*content, *this);
  }

 private:
  /* An XObject drawn whose images are not listed, named in a warning (the
   * first kNamedUnread of a page; the rest are counted). */
  void unread(const std::string &name, const char *why) {
    // The count goes on past the limit, because collectImages reports the remainder from it: 13
    // unread objects give 10 named warnings and one for 3 more.
    if (++unread_ <= kNamedUnread)
      logLine("vortra: WARNING - page %u draws the XObject %s, %s: no image is read for it\n", page_ + 1,
              vortra::printableName(name).c_str(), why);
  }

  std::vector<RecordPtr> &out_;
  Profiles &profiles_;
  uint32_t page_;
  QPDFObjectHandle resources_;
  std::set<QPDFObjGen> &forms_;
  uint64_t &unread_; /* XObjects drawn on the page that are not read */
  int depth_;
  RecordPtr pending_; /* the inline image whose data comes next */
};

// Next is read before its record is deleted. The loop also keeps a very long list from recursing.
void freeList(PdfImageInfo *list) {
  while (list) {
    PdfImageInfo *next = list->next;
    delete list->source;
    delete list;
    list = next;
  }
}

/* The records of one reading of a document, in a list; shared by every
 * caller the reading serves (the records are not changed once made). */
struct ImageList {
  PdfImageInfo *head = nullptr;
  uint32_t count = 0;
  ImageList() = default;
  // A copy would free the same records a second time.
  ImageList(const ImageList &) = delete;
  ImageList &operator=(const ImageList &) = delete;
  ~ImageList() { freeList(head); }
};

std::shared_ptr<const ImageList> collectImages(QPDF &pdf) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  std::vector<RecordPtr> images;
  Profiles profiles;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Fresh for each page, so the warnings are counted by page, while the profiles last for the
    // whole reading. The resources may also be inherited from the page tree; false asks for no
    // private copy of shared ones.
    std::set<QPDFObjGen> forms;
    uint64_t unread = 0;
    ImageCollector collector(images, profiles, static_cast<uint32_t>(i),
                             pages[i].getAttribute("/Resources", false), forms, unread, 0);
    try {
      // A page that fails part-way keeps the images found before the damage, and the next page is
      // still scanned.
      collector.scan(pages[i].getPageContents());
    } catch (const std::exception &e) {
      logLine("vortra: WARNING - contents of page %zu unreadable: %s\n", i + 1, e.what());
    }
    if (unread > kNamedUnread)
      logLine("vortra: WARNING - page %zu draws %llu more XObjects that are not read\n", i + 1,
              static_cast<unsigned long long>(unread - kNamedUnread));
  }
  // The count is returned as an int32_t whose negative values mean failure, so it must fit in 31
  // bits.
  if (images.size() > 0x7FFFFFFF) throw std::runtime_error("too many images");
  auto list = std::make_shared<ImageList>();
  // Points at the link to fill next: head at first, then the next field of the record just added.
  // Without images head stays null.
  PdfImageInfo **tail = &list->head;
  for (auto &image : images) {
    // All records are made by now, so the texts can be pointed at. From its release on, a record
    // is owned by the list alone.
    fixTexts(*image);
    *tail = image.release();
    tail = &(*tail)->next;
  }
  // The vector keeps its length although its pointers have been released.
  list->count = static_cast<uint32_t>(images.size());
  return list;
}

/* The lists handed out, by their first record, until PDFFreeImagesInfo
 * gives them back: a list is freed with its last holder. */
std::mutex lentLock;
// A multimap, because one reading may serve several callers: each call adds an entry under the
// same first record, and each return removes one.
std::multimap<const PdfImageInfo *, std::shared_ptr<const ImageList>> lentLists;

int32_t imagesInfo(const vortra::Target &source, uint32_t *count, PdfImageInfo **list) {
  *count = 0;
  *list = nullptr;
  std::shared_ptr<const ImageList> images =
      vortra::keptReading<ImageList>(source, vortra::KeptReading::Images, collectImages);
  // An empty list has no first record to be known by, so it is not lent; the caller gets null and
  // has nothing to return. Otherwise the list is entered before the caller sees it, and only this
  // step holds the lock.
  if (images->head != nullptr) {
    std::lock_guard<std::mutex> lock(lentLock);
    lentLists.emplace(images->head, images);
  }
  *list = images->head;
  *count = images->count;
  return static_cast<int32_t>(images->count);
}

/* Gives a list back; false for a list the library did not hand out. */
bool giveBack(const PdfImageInfo *list) {
  // Locals are destroyed in reverse order, so declaring this before the lock lets other threads go
  // on while a long list is freed.
  std::shared_ptr<const ImageList> released; /* freed after the lock */
  std::lock_guard<std::mutex> lock(lentLock);
  // Only the first record finds a list. Which of several equal entries is taken makes no
  // difference, as they hold the same list.
  auto found = lentLists.find(list);
  if (found == lentLists.end()) return false;
  released = std::move(found->second);
  lentLists.erase(found);
  return true;
}

}  // namespace

extern "C" {

VORTRA_API int32_t PDFGetImagesInfo(PDFContext *context, const char *path, uint32_t *count,
                                    PdfImageInfo **list) {
  // Returns the number of images, 0 when there are none and -1 on failure. The records are shared
  // with other callers, so they are to be read only, and returned through PDFFreeImagesInfo
  // instead of being deleted.
  if (!context || !path || !count || !list) return -1;
  return guarded("PDFGetImagesInfo", -1, [&] {
    vortra::Target source;
    source.path = path;
    return imagesInfo(source, count, list);
  });
}

VORTRA_API int32_t PDFGetImagesInfoFILE(PDFContext *context, FILE *stream, uint32_t *count,
                                        PdfImageInfo **list) {
  if (!context || !stream || !count || !list) return -1;
  return guarded("PDFGetImagesInfoFILE", -1, [&] {
    vortra::Target source;
    source.stream = stream;
    return imagesInfo(source, count, list);
  });
}

VORTRA_API void PDFFreeImagesInfo(PDFContext *, PdfImageInfo *list) {
  // A list that is not on loan is ignored, as the result of giveBack is dropped.
  if (list != nullptr) giveBack(list);
}

VORTRA_API int32_t PDFParseFaxDecodeParmsString(PDFContext *context, const PdfImageInfo *image,
                                                PdfFaxParams *params) {
  if (!context || !image || !params || image->coding != PDF_CODING_CCITT) return -1;
  return guarded("PDFParseFaxDecodeParmsString", -1, [&] {
    // These are the parameters of the image's last filter, as makeRecord stored them. An image
    // without any passes a null object on, so faxParamsOf decides what then holds.
    QPDFObjectHandle parms =
        image->decodeParms ? QPDFObjectHandle::parse(image->decodeParms) : QPDFObjectHandle::newNull();
    *params = vortra::faxParamsOf(parms);
    return 0;
  });
}

}  // extern "C"

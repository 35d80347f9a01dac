// TIFF module: the EXIF block of the caller's metadata (a JPEG input's) or
// of a JPEG stream wrapped whole in a TIFF page. The texts of its first directory (Make, Model, ...) become
// the page's own tags; its EXIF and GPS directories are read by libtiff
// and written again as the page's EXIF and GPS directories. Its
// orientation and resolution are not copied: the page states its own.
// A page read gives the same block the other way: its texts and its EXIF
// and GPS directories, copied entry by entry from the file.
#include <string.h>

#include <algorithm>
#include <string>

#include "exif_block.h"
#include "ryxtiff_internal.h"

namespace {

constexpr uint16_t kExifPointer = 0x8769;
constexpr uint16_t kGpsPointer = 0x8825;

// Texts of the block's first directory a page keeps as its own tags. The
// description comes before the caller's own, which replaces it.
constexpr uint16_t kTexts[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                               TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                               TIFFTAG_HOSTCOMPUTER,     TIFFTAG_COPYRIGHT};

// libtiff's errors and warnings on the block are counted, not reported: a
// directory that cannot be read is named once by the caller.
int countMessage(TIFF *, void *user, const char *, const char *, va_list) {
  ++*static_cast<int *>(user);
  return 1;
}

// Copies every field of the directory `from` has read that `to`'s current
// (custom) directory knows, as libtiff hands it: a counted array, a text, a
// single value or a fixed-size array.
void copyFields(TIFF *from, TIFF *to) {
  const int count = TIFFGetTagListCount(from);
  for (int i = 0; i < count; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(from, i);
    const TIFFField *field = TIFFFindField(from, tag, TIFF_ANY);
    if (field == nullptr || TIFFFindField(to, tag, TIFF_ANY) == nullptr) continue;
    const int readCount = TIFFFieldReadCount(field);
    if (TIFFFieldPassCount(field)) {
      void *data = nullptr;
      if (readCount == TIFF_VARIABLE2) {
        uint32_t n = 0;
        if (TIFFGetField(from, tag, &n, &data) && data) TIFFSetField(to, tag, n, data);
      } else {
        uint16_t n = 0;
        if (TIFFGetField(from, tag, &n, &data) && data) TIFFSetField(to, tag, int(n), data);
      }
    } else if (TIFFFieldDataType(field) == TIFF_ASCII || readCount != 1) {
      void *data = nullptr;
      if (TIFFGetField(from, tag, &data) && data) TIFFSetField(to, tag, data);
    } else if (TIFFFieldSetGetSize(field) == 2) {
      uint16_t v = 0;
      if (TIFFGetField(from, tag, &v)) TIFFSetField(to, tag, v);
    } else if (TIFFFieldDataType(field) == TIFF_RATIONAL || TIFFFieldDataType(field) == TIFF_SRATIONAL) {
      if (TIFFFieldSetGetSize(field) == 4) {
        float v = 0;
        if (TIFFGetField(from, tag, &v)) TIFFSetField(to, tag, double(v));
      } else {
        double v = 0;
        if (TIFFGetField(from, tag, &v)) TIFFSetField(to, tag, v);
      }
    } else if (TIFFFieldSetGetSize(field) == 4) {
      uint32_t v = 0;
      if (TIFFGetField(from, tag, &v)) TIFFSetField(to, tag, v);
    } else if (TIFFFieldSetGetSize(field) == 1) {
      uint8_t v = 0;
      if (TIFFGetField(from, tag, &v)) TIFFSetField(to, tag, int(v));
    }
  }
}

// Reads the sub-directory at `at` of the block with `read` and writes it
// to `tif` as a directory made with `create`; its offset, or 0.
uint64_t copyDirectory(TIFF *block, TIFF *tif, uint32_t at, int (*read)(TIFF *, toff_t),
                       int (*create)(TIFF *)) {
  uint64_t offset = 0;
  if (at == 0 || !read(block, at) || create(tif) != 0) return 0;
  copyFields(block, tif);
  if (!TIFFWriteCustomDirectory(tif, &offset)) offset = 0;
  // Its values are freed here: libtiff's next directory does not free them
  // when both an EXIF and a GPS directory are written.
  TIFFFreeDirectory(tif);
  return offset;
}

}  // namespace

bool tiffWriteExif(ryx_info *info, TIFF *tif, TiffExif &exif) {
  const ryx_metadata *md = info->destmetadata;
  for (int32_t i = 0; md && i < ryxGetMetadataCount(md); ++i) {
    int32_t kind = 0, id = 0, type = 0;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    if (ryxGetMetadataRecord(md, i, &kind, &id, &type, &data, &size) && kind == ryxMETAEXIF)
      return tiffWriteExifBlock(info, tif, data, size, exif);
  }
  return true;
}

bool tiffWriteExifBlock(ryx_info *info, TIFF *tif, const uint8_t *block, size_t length, TiffExif &exif) {
  if (block == nullptr || length < 8) return true;
  for (uint16_t tag : kTexts) {
    std::string text;
    if (exifText(block, length, tag, &text)) exif.texts.emplace_back(tag, text);
  }
  const uint32_t exifAt = exifSubDirectory(block, length, kExifPointer);
  const uint32_t gpsAt = exifSubDirectory(block, length, kGpsPointer);
  if (exifAt == 0 && gpsAt == 0) return true;
  // The block is a TIFF file of its own whose first directory describes no
  // image: libtiff opens it for its header only and reads the directories
  // the pointers name.
  TiffStream stream(info);
  stream.borrow(block, length);
  int problems = 0;
  TIFF *source = tiffOpenStream(stream, "rh", countMessage, &problems);
  const bool opened = source != nullptr && TIFFCreateDirectory(source) == 0;
  bool ok = opened;
  if (opened && exifAt != 0) {
    exif.exifOffset = copyDirectory(source, tif, exifAt, TIFFReadEXIFDirectory, TIFFCreateEXIFDirectory);
    ok = exif.exifOffset != 0;
  }
  if (opened && gpsAt != 0) {
    exif.gpsOffset = copyDirectory(source, tif, gpsAt, TIFFReadGPSDirectory, TIFFCreateGPSDirectory);
    ok = ok && exif.gpsOffset != 0;
  }
  if (source) TIFFClose(source);
  // The page's own directory is set up again after the custom ones, whose
  // values are freed first.
  TIFFFreeDirectory(tif);
  if (TIFFCreateDirectory(tif) != 0) {
    ryxError(info, "Unable to start the TIFF page after its EXIF data.");
    return false;
  }
  if (!ok || problems != 0)
    ryxWarning(info, "The EXIF data could not all be read; what was read is kept in the TIFF page.");
  return true;
}

namespace {

constexpr uint16_t kInteropPointer = 0xA005;
// An EXIF block goes into one JPEG segment: 64 KiB less its marker,
// length and "Exif\0\0".
constexpr size_t kMostBlock = 65533 - 6;

// The bytes of a classic TIFF file read at any offset through libtiff's
// own reading of it, and an EXIF block written in the file's byte order.
class ExifCopy {
 public:
  explicit ExifCopy(TIFF *tif)
      : tif_(tif),
        big_(TIFFIsBigEndian(tif) != 0),
        size_(uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif)))) {
    block_.assign(big_ ? "MM\0*" : "II*\0", 4);
    put32(8);
  }

  const std::string &block() const { return block_; }
  bool full() const { return full_; }

  // Appends a directory with `entries` (tag, type, count, value bytes as
  // stored in the file) where pointers already hold their place; its
  // offset in the block.
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::string value;
  };
  uint32_t writeDirectory(const std::vector<Entry> &entries) {
    size_t at = block_.size() + (block_.size() & 1);
    block_.resize(at);
    std::string values;
    const size_t valuesAt = at + 2 + entries.size() * 12 + 4;
    put16(uint16_t(entries.size()));
    for (const Entry &e : entries) {
      put16(e.tag);
      put16(e.type);
      put32(e.count);
      if (e.value.size() <= 4) {
        block_ += e.value;
        block_.append(4 - e.value.size(), '\0');
      } else {
        if (values.size() & 1) values += '\0';
        put32(uint32_t(valuesAt + values.size()));
        values += e.value;
      }
    }
    put32(0);
    block_ += values;
    if (block_.size() > kMostBlock) full_ = true;
    return uint32_t(at);
  }

  // The entries of the file's directory at `offset`, each value read; a
  // sub-directory pointer of `subTags` is read too and comes back in
  // `pointers` (tag, offset in the file). False when the directory lies
  // outside the file.
  bool readDirectory(uint64_t offset, std::vector<Entry> &entries,
                     std::vector<std::pair<uint16_t, uint64_t>> *pointers) {
    uint8_t head[2];
    if (!read(offset, head, 2)) return false;
    const uint16_t count = get16(head);
    std::string raw(size_t(count) * 12, '\0');
    if (!read(offset + 2, &raw[0], raw.size())) return false;
    for (uint16_t i = 0; i < count; ++i) {
      const uint8_t *e = reinterpret_cast<const uint8_t *>(raw.data()) + i * 12;
      Entry entry{get16(e), get16(e + 2), get32(e + 4), {}};
      const uint64_t bytes = uint64_t(entry.count) * typeSize(entry.type);
      if (typeSize(entry.type) == 0 || bytes > kMostBlock) continue;
      if (bytes <= 4) {
        entry.value.assign(reinterpret_cast<const char *>(e + 8), size_t(bytes));
      } else {
        entry.value.resize(size_t(bytes));
        if (!read(get32(e + 8), &entry.value[0], size_t(bytes))) continue;
      }
      if (pointers && entry.tag == kInteropPointer && entry.count == 1) {
        pointers->emplace_back(entry.tag, get32(e + 8));
        entry.value.assign(4, '\0');
      }
      entries.push_back(std::move(entry));
    }
    return true;
  }

  // The entry's value set to a pointer within the block.
  void point(std::vector<Entry> &entries, uint16_t tag, uint32_t at) {
    for (Entry &e : entries)
      if (e.tag == tag) {
        e.type = TIFF_LONG;
        e.value = bytes32(at);
      }
  }

  // The value of the entry of `tag`, a pointer already in the directory
  // written at `dir`, set to a pointer within the block.
  void pointWritten(uint32_t dir, const std::vector<Entry> &entries, uint16_t tag, uint32_t at) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].tag == tag) block_.replace(dir + 2 + i * 12 + 8, 4, bytes32(at));
  }

  std::string bytes32(uint32_t v) const {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[size_t(i)] = char(big_ ? v >> (24 - 8 * i) : v >> (8 * i));
    return out;
  }

 private:
  static uint32_t typeSize(uint16_t type) {
    switch (type) {
      case TIFF_BYTE:
      case TIFF_ASCII:
      case TIFF_SBYTE:
      case TIFF_UNDEFINED:
        return 1;
      case TIFF_SHORT:
      case TIFF_SSHORT:
        return 2;
      case TIFF_LONG:
      case TIFF_SLONG:
      case TIFF_FLOAT:
      case TIFF_IFD:
        return 4;
      case TIFF_RATIONAL:
      case TIFF_SRATIONAL:
      case TIFF_DOUBLE:
        return 8;
      default:
        return 0;
    }
  }
  bool read(uint64_t at, void *into, size_t bytes) {
    if (at > size_ || bytes > size_ - at) return false;
    thandle_t h = TIFFClientdata(tif_);
    return TIFFGetSeekProc(tif_)(h, toff_t(at), SEEK_SET) == toff_t(at) &&
           TIFFGetReadProc(tif_)(h, into, tmsize_t(bytes)) == tmsize_t(bytes);
  }
  uint16_t get16(const uint8_t *b) const {
    return big_ ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
  }
  uint32_t get32(const uint8_t *b) const {
    return big_ ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  }
  void put16(uint16_t v) {
    block_ += char(big_ ? v >> 8 : v);
    block_ += char(big_ ? v : v >> 8);
  }
  void put32(uint32_t v) { block_ += bytes32(v); }

  TIFF *tif_;
  bool big_;
  uint64_t size_;
  std::string block_;
  bool full_ = false;
};

}  // namespace

bool tiffExifBlock(ryx_info *info, TIFF *tif, std::string &block) {
  if (TIFFIsBigTIFF(tif)) return false;
  uint64_t exifAt = 0, gpsAt = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt)) exifAt = 0;
  if (!TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsAt)) gpsAt = 0;
  if (exifAt == 0 && gpsAt == 0) return false;
  ExifCopy copy(tif);
  // The first directory: the page's texts, then the two pointers, whose
  // values are set once the directories they point at are placed.
  std::vector<ExifCopy::Entry> first;
  for (uint16_t tag : kTexts) {
    const char *text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text && strlen(text) < 4096)
      first.push_back({tag, TIFF_ASCII, uint32_t(strlen(text) + 1), std::string(text, strlen(text) + 1)});
  }
  std::vector<ExifCopy::Entry> exif, gps, interop;
  std::vector<std::pair<uint16_t, uint64_t>> pointers;
  if (exifAt != 0 && copy.readDirectory(exifAt, exif, &pointers))
    first.push_back({kExifPointer, TIFF_LONG, 1, std::string(4, '\0')});
  if (gpsAt != 0 && copy.readDirectory(gpsAt, gps, nullptr))
    first.push_back({kGpsPointer, TIFF_LONG, 1, std::string(4, '\0')});
  if (!pointers.empty() && !copy.readDirectory(pointers[0].second, interop, nullptr))
    exif.erase(std::remove_if(exif.begin(), exif.end(),
                              [](const ExifCopy::Entry &e) { return e.tag == kInteropPointer; }),
               exif.end());
  // Sub-directories go after the first, which is written with its final
  // size: its pointers are set once the directories they point at are
  // placed.
  ExifCopy laid(tif);
  const uint32_t firstAt = laid.writeDirectory(first);
  uint32_t interopAt = 0, exifIn = 0, gpsIn = 0;
  if (!interop.empty()) interopAt = laid.writeDirectory(interop);
  if (interopAt != 0) laid.point(exif, kInteropPointer, interopAt);
  if (!exif.empty()) exifIn = laid.writeDirectory(exif);
  if (!gps.empty()) gpsIn = laid.writeDirectory(gps);
  if (exifIn != 0) laid.pointWritten(firstAt, first, kExifPointer, exifIn);
  if (gpsIn != 0) laid.pointWritten(firstAt, first, kGpsPointer, gpsIn);
  if (laid.full()) {
    ryxWarning(info, "The page's EXIF data is larger than a JPEG segment holds: it is not kept.");
    return false;
  }
  block = laid.block();
  return true;
}

void tiffReadExif(ryx_info *info, TIFF *tif) {
  std::string block;
  if (info->srcmetadata != nullptr && tiffExifBlock(info, tif, block))
    ryxAddMetadataRecord(info->srcmetadata, ryxMETAEXIF, 0, 0,
                         reinterpret_cast<const uint8_t *>(block.data()), uint32_t(block.size()));
}

void tiffSetExifTags(const TiffExif &exif, TiffTags &tags) {
  for (const auto &text : exif.texts) tags.set(text.first, text.second.c_str());
  if (exif.exifOffset != 0) tags.set(TIFFTAG_EXIFIFD, exif.exifOffset);
  if (exif.gpsOffset != 0) tags.set(TIFFTAG_GPSIFD, exif.gpsOffset);
}

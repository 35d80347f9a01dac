// TIFF module: the EXIF block of the caller's metadata (a JPEG input's) or
// of a JPEG stream wrapped whole in a TIFF page. The texts of its first directory (Make, Model, ...) become
// the page's own tags; its EXIF and GPS directories are read by libtiff
// and written again as the page's EXIF and GPS directories. Its
// orientation and resolution are not copied: the page states its own.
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

void tiffSetExifTags(const TiffExif &exif, TiffTags &tags) {
  for (const auto &text : exif.texts) tags.set(text.first, text.second.c_str());
  if (exif.exifOffset != 0) tags.set(TIFFTAG_EXIFIFD, exif.exifOffset);
  if (exif.gpsOffset != 0) tags.set(TIFFTAG_GPSIFD, exif.gpsOffset);
}

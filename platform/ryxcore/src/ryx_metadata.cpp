/* Metadata records: the blocks a reader finds in its source (EXIF, XMP,
 * IPTC, comments, JPEG segments, TIFF tags), kept for a writer to store. */
#include "ryx_host.h"

#include <new>

// Holds an ordered list of tagged byte blocks, each with its own copy of the bytes.
// ryxReadMetadata empties a list and attaches it to a translation record's source side,
// ryxWriteMetadata attaches one to the destination side unchanged, and blocks are appended and
// fetched by index. The translation record gets just the pointer, so the list must outlive its use
// there.
struct ryx_metadata {
  struct Record {
    int32_t kind, id, datatype;
    std::vector<uint8_t> data;
  };
  std::vector<Record> records;
};

namespace ryx {

void clearMetadata(ryx_metadata *md) {
  if (md) md->records.clear();
}

}  // namespace ryx

extern "C" {

RYX_API ryx_metadata *ryxInitMetadata(ryx_info *info) {
  (void)info;
  return new (std::nothrow) ryx_metadata;
}

RYX_API void ryxDestroyMetadata(ryx_metadata **md) {
  if (!md) return;
  delete *md;
  *md = nullptr;
}

RYX_API int ryxReadMetadata(ryx_info *info, ryx_metadata *md) {
  if (!info || !md) return 0;
  ryx::clearMetadata(md);
  info->srcmetadata = md;
  return 1;
}

RYX_API int ryxWriteMetadata(ryx_info *info, const ryx_metadata *md) {
  if (!info || !md) return 0;
  info->destmetadata = md;
  return 1;
}

RYX_API int ryxAddMetadataRecord(ryx_metadata *md, int32_t kind, int32_t id, int32_t datatype,
                                 const void *data, uint32_t length) {
  // Null data is accepted with length 0 and stores an empty block; null with length 5 is refused
  // before the copy would read it.
  if (!md || (!data && length)) return 0;
  try {
    const auto *bytes = static_cast<const uint8_t *>(data);
    md->records.push_back({kind, id, datatype, std::vector<uint8_t>(bytes, bytes + length)});
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

RYX_API int32_t ryxGetMetadataCount(const ryx_metadata *md) {
  return md ? static_cast<int32_t>(md->records.size()) : 0;
}

RYX_API int ryxGetMetadataRecord(const ryx_metadata *md, int32_t index, int32_t *kind, int32_t *id,
                                 int32_t *datatype, const uint8_t **data, uint32_t *length) {
  if (!md || index < 0 || index >= ryxGetMetadataCount(md)) return 0;
  const auto &r = md->records[static_cast<size_t>(index)];
  if (kind) *kind = r.kind;
  if (id) *id = r.id;
  if (datatype) *datatype = r.datatype;
  // Points into the list's own storage, so clearing or destroying the list invalidates it; an
  // empty block may give null.
  if (data) *data = r.data.data();
  if (length) *length = static_cast<uint32_t>(r.data.size());
  return 1;
}

}  // extern "C"

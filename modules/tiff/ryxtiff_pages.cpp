// TIFF module: where the pages of a TIFF file start. Counting pages and
// reaching page N both walk the chain of directories from the first one, so
// a caller that reads the pages of one file with one record per page would
// walk the chain once or twice per page, and libtiff links a page appended
// to a file by walking the chain to its last directory, once per page. The
// directory offsets of a file are therefore kept once found, under the
// identity of the file (device, inode, size, modification and change times
// to the nanosecond, and the offset of the TIFF in it): page N is then
// reached directly, the count is known without a walk, and a page is
// appended at the last directory; a page this module appends to a file adds
// its directory to what is kept. Any other change of the file changes its
// identity, and the file is walked afresh. Memory sources are not kept: their
// bytes can change under the same address.
#include <stdio.h>
#include <sys/stat.h>

#include <list>
#include <mutex>
#include <set>

#include "ryxtiff_internal.h"

namespace {

// Files whose offsets are kept, and the most directories kept for one file.
constexpr size_t kKeptFiles = 8;
constexpr size_t kMaxKeptPages = 1u << 16;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  int64_t changedSeconds = 0, changedNanoseconds = 0;
  int64_t base = 0;

  bool operator==(const FileIdentity &o) const {
    return device == o.device && inode == o.inode && size == o.size && modifiedSeconds == o.modifiedSeconds &&
           modifiedNanoseconds == o.modifiedNanoseconds && changedSeconds == o.changedSeconds &&
           changedNanoseconds == o.changedNanoseconds && base == o.base;
  }
};

struct KeptFile {
  FileIdentity identity;
  std::vector<uint64_t> offsets;  // of every directory, in order
};

std::mutex keptLock;
std::list<KeptFile> kept;  // most recently used first

// The identity of a regular file holding a TIFF at base; false for
// anything else.
bool identityOf(FILE *fp, int64_t base, FileIdentity &id) {
  struct stat st;
  if (!fp || fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modifiedSeconds = st.st_mtim.tv_sec;
  id.modifiedNanoseconds = st.st_mtim.tv_nsec;
  id.changedSeconds = st.st_ctim.tv_sec;
  id.changedNanoseconds = st.st_ctim.tv_nsec;
  id.base = base;
  return true;
}

bool sourceIdentity(const ryx_info *info, FileIdentity &id) {
  return info->src == ryxFILE && identityOf(info->srcfp, info->srcoffset, id);
}

bool keptOffsets(const FileIdentity &id, std::vector<uint64_t> &offsets) {
  std::lock_guard<std::mutex> hold(keptLock);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!(it->identity == id)) continue;
    offsets = it->offsets;
    kept.splice(kept.begin(), kept, it);
    return true;
  }
  return false;
}

void keepOffsets(const FileIdentity &id, std::vector<uint64_t> offsets) {
  if (offsets.empty() || offsets.size() > kMaxKeptPages) return;
  std::lock_guard<std::mutex> hold(keptLock);
  kept.remove_if([&](const KeptFile &k) { return k.identity == id; });
  kept.push_front(KeptFile{id, std::move(offsets)});
  if (kept.size() > kKeptFiles) kept.pop_back();
}

bool readAt(TiffStream &stream, uint64_t offset, void *dest, tmsize_t count) {
  return stream.seek(offset, SEEK_SET) == offset && stream.read(dest, count) == count;
}

// How a file's directories are laid out: byte order and classic or BigTIFF
// fields.
struct ChainLayout {
  bool bigEndian = false, big = false;
  int countBytes() const { return big ? 8 : 2; }
  int linkBytes() const { return big ? 8 : 4; }
  uint64_t entryBytes() const { return big ? 20 : 12; }
  uint64_t unsignedOf(const uint8_t *bytes, int size) const {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | bytes[bigEndian ? i : size - 1 - i];
    return value;
  }
};

// Where the link to the directory at `at` after it sits; 0 when its entry
// count cannot be read.
uint64_t linkOf(TiffStream &stream, const ChainLayout &layout, uint64_t at) {
  uint8_t field[8];
  if (!readAt(stream, at, field, layout.countBytes())) return 0;
  const uint64_t entries = layout.unsignedOf(field, layout.countBytes());
  if (layout.big && entries > 0xFFFF) return 0;
  const uint64_t link = at + uint64_t(layout.countBytes()) + entries * layout.entryBytes();
  return link < at ? 0 : link;
}

// The directory the link at `link` names; false when it cannot be read.
bool linkedFrom(TiffStream &stream, const ChainLayout &layout, uint64_t link, uint64_t &next) {
  uint8_t field[8];
  if (!readAt(stream, link, field, layout.linkBytes())) return false;
  next = layout.unsignedOf(field, layout.linkBytes());
  return true;
}

// The layout and first directory of the TIFF header a stream starts with.
bool readHeader(TiffStream &stream, ChainLayout &layout, uint64_t &first) {
  uint8_t head[16];
  if (!readAt(stream, 0, head, 8)) return false;
  if (head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return false;
  layout.bigEndian = head[0] == 'M';
  const uint64_t version = layout.unsignedOf(head + 2, 2);
  if (version != 42 && version != 43) return false;
  layout.big = version == 43;
  if (layout.big && !readAt(stream, 8, head + 8, 8)) return false;
  first = layout.unsignedOf(head + (layout.big ? 8 : 4), layout.linkBytes());
  return true;
}

// The offsets of the directory chain, walked as libtiff counts it: a
// directory counts when its entry count and its link to the next one can be
// read; the walk ends at a zero link, a directory seen before, or a read
// that fails. At most limit + 1 offsets are gathered.
// A walk that ends at a zero link sets `whole`.
std::vector<uint64_t> walkChain(TiffStream &stream, const ChainLayout &layout, uint64_t first, uint64_t limit,
                                bool &whole) {
  std::vector<uint64_t> offsets;
  std::set<uint64_t> seen;
  whole = false;
  const toff_t resume = stream.seek(0, SEEK_CUR);
  uint64_t at = first, next = 0;
  while (at != 0 && offsets.size() <= limit && seen.insert(at).second) {
    const uint64_t link = linkOf(stream, layout, at);
    if (link == 0 || !linkedFrom(stream, layout, link, next)) break;
    offsets.push_back(at);
    at = next;
  }
  whole = at == 0;
  stream.seek(resume, SEEK_SET);
  return offsets;
}

}  // namespace

bool tiffKeptPages(const ryx_info *info, std::vector<uint64_t> &offsets) {
  FileIdentity id;
  return sourceIdentity(info, id) && keptOffsets(id, offsets);
}

void tiffKeepPages(const ryx_info *info, TiffStream &stream, uint64_t pages) {
  if (pages < 2 || pages > kMaxKeptPages) return;
  FileIdentity id;
  ChainLayout layout;
  uint64_t first = 0;
  bool whole = false;
  if (!sourceIdentity(info, id) || !readHeader(stream, layout, first)) return;
  std::vector<uint64_t> offsets = walkChain(stream, layout, first, pages, whole);
  // Only a walk that finds what libtiff found is kept.
  if (offsets.size() == pages) keepOffsets(id, std::move(offsets));
}

bool tiffAppendingPages(FILE *fp, TiffStream &stream, std::vector<uint64_t> &offsets) {
  FileIdentity id;
  ChainLayout layout;
  uint64_t first = 0;
  if (!identityOf(fp, 0, id) || !readHeader(stream, layout, first)) return false;
  uint64_t link = 0, next = 1;
  if (keptOffsets(id, offsets) && !offsets.empty() && offsets.front() == first &&
      (link = linkOf(stream, layout, offsets.back())) != 0 && linkedFrom(stream, layout, link, next) &&
      next == 0)
    return true;
  bool whole = false;
  offsets = walkChain(stream, layout, first, kMaxKeptPages, whole);
  return whole && !offsets.empty() && offsets.size() <= kMaxKeptPages;
}

void tiffKeepAppendedPage(FILE *fp, TiffStream &stream, std::vector<uint64_t> offsets) {
  FileIdentity id;
  ChainLayout layout;
  uint64_t first = 0, added = 0, after = 1;
  if (fflush(fp) != 0 || !identityOf(fp, 0, id) || !readHeader(stream, layout, first)) return;
  if (offsets.empty()) {
    added = first;  // a new file: its one page
  } else {
    const uint64_t link = linkOf(stream, layout, offsets.back());
    if (link == 0 || !linkedFrom(stream, layout, link, added)) return;
  }
  // The page added is the last: its own link is zero.
  const uint64_t link = added ? linkOf(stream, layout, added) : 0;
  if (link == 0 || !linkedFrom(stream, layout, link, after) || after != 0) return;
  offsets.push_back(added);
  keepOffsets(id, std::move(offsets));
}

// TIFF module: where the pages of a TIFF file start. Counting pages and
// reaching page N both walk the chain of directories from the first one, so
// a caller that reads the pages of one file with one record per page would
// walk the chain once or twice per page. The directory offsets of a file
// are therefore kept once found, under the identity of the file (device,
// inode, size, modification and change times to the nanosecond, and the
// offset of the TIFF in it): page N is then reached directly and the count
// is known without a walk. Any change of the file changes its identity, and
// the file is walked afresh. Memory sources are not kept: their bytes can
// change under the same address.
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

// The identity of a regular file source; false for anything else.
bool identityOf(const ryx_info *info, FileIdentity &id) {
  if (info->src != ryxFILE || !info->srcfp) return false;
  struct stat st;
  if (fstat(fileno(info->srcfp), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modifiedSeconds = st.st_mtim.tv_sec;
  id.modifiedNanoseconds = st.st_mtim.tv_nsec;
  id.changedSeconds = st.st_ctim.tv_sec;
  id.changedNanoseconds = st.st_ctim.tv_nsec;
  id.base = info->srcoffset;
  return true;
}

bool readAt(TiffStream &stream, uint64_t offset, void *dest, tmsize_t count) {
  return stream.seek(offset, SEEK_SET) == offset && stream.read(dest, count) == count;
}

uint64_t unsignedOf(TIFF *tif, const uint8_t *bytes, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    const int at = TIFFIsBigEndian(tif) ? i : size - 1 - i;
    value = (value << 8) | bytes[at];
  }
  return value;
}

// The offsets of the directory chain, walked as libtiff counts it: a
// directory counts when its entry count and its link to the next one can be
// read; the walk ends at a zero link, a directory seen before, or a read
// that fails. At most limit + 1 offsets are gathered.
std::vector<uint64_t> walkChain(TIFF *tif, TiffStream &stream, uint64_t limit) {
  const bool big = TIFFIsBigTIFF(tif) != 0;
  const int countBytes = big ? 8 : 2, linkBytes = big ? 8 : 4;
  const uint64_t entryBytes = big ? 20 : 12;
  std::vector<uint64_t> offsets;
  std::set<uint64_t> seen;
  const toff_t resume = stream.seek(0, SEEK_CUR);
  for (uint64_t at = TIFFCurrentDirOffset(tif); at != 0 && offsets.size() <= limit;) {
    if (!seen.insert(at).second) break;
    uint8_t field[8];
    if (!readAt(stream, at, field, countBytes)) break;
    const uint64_t entries = unsignedOf(tif, field, countBytes);
    if (big && entries > 0xFFFF) break;
    const uint64_t link = at + uint64_t(countBytes) + entries * entryBytes;
    if (link < at || !readAt(stream, link, field, linkBytes)) break;
    offsets.push_back(at);
    at = unsignedOf(tif, field, linkBytes);
  }
  stream.seek(resume, SEEK_SET);
  return offsets;
}

}  // namespace

bool tiffKeptPages(const ryx_info *info, std::vector<uint64_t> &offsets) {
  FileIdentity id;
  if (!identityOf(info, id)) return false;
  std::lock_guard<std::mutex> hold(keptLock);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!(it->identity == id)) continue;
    offsets = it->offsets;
    kept.splice(kept.begin(), kept, it);
    return true;
  }
  return false;
}

void tiffKeepPages(const ryx_info *info, TIFF *tif, TiffStream &stream, uint64_t pages) {
  if (pages < 2 || pages > kMaxKeptPages) return;
  FileIdentity id;
  if (!identityOf(info, id)) return;
  KeptFile file{id, walkChain(tif, stream, pages)};
  // Only a walk that finds what libtiff found is kept.
  if (file.offsets.size() != pages) return;
  std::lock_guard<std::mutex> hold(keptLock);
  kept.remove_if([&](const KeptFile &k) { return k.identity == id; });
  kept.push_front(std::move(file));
  if (kept.size() > kKeptFiles) kept.pop_back();
}

// TIFF module: a page's stored data handed out as a bare stream, without
// decoding it. A JPEG page becomes one complete JPEG interchange stream (its
// strips joined, the JPEGTables merged in, restart markers between strips);
// a G4 page of one strip becomes the headerless G4 stream of that strip.
// Pages whose stored data cannot stand alone as such a stream are left to
// the decoding path.
#include <string.h>

#include <algorithm>
#include <new>

#include "ryxtiff_internal.h"

namespace {

// JPEG markers used here.
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDHT = 0xC4, kDRI = 0xDD;
constexpr uint8_t kSOF0 = 0xC0, kSOF1 = 0xC1, kRST0 = 0xD0, kAPP0 = 0xE0, kAPP15 = 0xEF, kCOM = 0xFE;

// A marker segment of a JPEG stream: its marker and its bytes from the 0xFF
// to the end of its payload.
struct Segment {
  uint8_t marker = 0;
  const uint8_t *bytes = nullptr;
  size_t size = 0;
};

// The header of one JPEG stream (tables, or a strip) up to its scan.
struct JpegHeader {
  std::vector<Segment> tables;  // DQT and DHT, in order
  Segment frame;                // SOF0 or SOF1
  uint16_t restart = 0;         // DRI interval, 0 for none
  Segment scan;                 // SOS
  size_t entropyStart = 0;      // first byte after the SOS segment
};

// Reads the marker segments of a stream that starts with SOI, until its
// SOS (a strip) or its EOI (a tables-only stream). False for anything this
// copy does not take: another frame type, arithmetic coding, damage.
bool parseHeader(const uint8_t *p, size_t n, JpegHeader &h, bool tablesOnly) {
  if (n < 4 || p[0] != 0xFF || p[1] != kSOI) return false;
  size_t i = 2;
  for (;;) {
    if (i >= n || p[i] != 0xFF) return false;
    while (i < n && p[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return false;
    const uint8_t marker = p[i];
    const size_t start = i - 1;
    ++i;
    if (marker == kEOI) return tablesOnly;
    if (i + 2 > n) return false;
    const size_t length = (size_t(p[i]) << 8) | p[i + 1];
    if (length < 2 || i + length > n) return false;
    Segment s{marker, p + start, length + 2};
    i += length;
    if (marker == kDQT || marker == kDHT) {
      h.tables.push_back(s);
    } else if ((marker >= kAPP0 && marker <= kAPP15) || marker == kCOM) {
      // Application data and comments are not carried over.
    } else if (marker == kDRI && !tablesOnly) {
      if (length != 4) return false;
      h.restart = uint16_t((p[start + 4] << 8) | p[start + 5]);
    } else if ((marker == kSOF0 || marker == kSOF1) && !tablesOnly && h.frame.bytes == nullptr) {
      h.frame = s;
    } else if (marker == kSOS && !tablesOnly && h.frame.bytes != nullptr) {
      h.scan = s;
      h.entropyStart = i;
      return true;
    } else {
      return false;
    }
  }
}

// The frame's geometry: components, their sampling factors, its height.
struct Frame {
  int components = 0;
  uint8_t h[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
  uint8_t hMax = 1, vMax = 1;
  uint32_t height = 0, width = 0;
};

bool readFrame(const Segment &sof, Frame &f) {
  const uint8_t *p = sof.bytes;  // FF Cx Lh Ll P Yh Yl Xh Xl Nf (C H/V Tq)*
  if (sof.size < 10 || p[4] != 8) return false;
  f.height = uint32_t((p[5] << 8) | p[6]);
  f.width = uint32_t((p[7] << 8) | p[8]);
  f.components = p[9];
  if ((f.components != 1 && f.components != 3) || sof.size != size_t(10 + 3 * f.components)) return false;
  for (int c = 0; c < f.components; ++c) {
    f.h[c] = p[11 + 3 * c] >> 4;
    f.v[c] = p[11 + 3 * c] & 15;
    if (f.h[c] < 1 || f.h[c] > 4 || f.v[c] < 1 || f.v[c] > 4) return false;
    f.hMax = std::max(f.hMax, f.h[c]);
    f.vMax = std::max(f.vMax, f.v[c]);
  }
  return true;
}

// One sequential scan over every component of the frame.
bool fullScan(const Segment &sos, int components) {
  const uint8_t *p = sos.bytes;  // FF DA Lh Ll Ns (Cs Td/Ta)* Ss Se Ah/Al
  if (sos.size < 5 || p[4] != components || sos.size != size_t(8 + 2 * components)) return false;
  const uint8_t *tail = p + 5 + 2 * components;
  return tail[0] == 0 && tail[1] == 63 && tail[2] == 0;
}

bool sameBytes(const Segment &a, const Segment &b) {
  return a.size == b.size && memcmp(a.bytes, b.bytes, a.size) == 0;
}

bool sameTables(const JpegHeader &a, const JpegHeader &b) {
  if (a.tables.size() != b.tables.size()) return false;
  for (size_t i = 0; i < a.tables.size(); ++i)
    if (!sameBytes(a.tables[i], b.tables[i])) return false;
  return true;
}

// The same frame but for its height (bytes 5 and 6).
// The bare stream being built. For a memory destination it is one block
// from the destination record's allocator, sized once from what the page
// stores, which the destination then takes instead of a copy of it; writing
// past the size given fails (the page is then decoded instead). A file
// destination receives the stream in pieces as it is built, so that only a
// bounded piece is held; a stream abandoned part-way is cut off again.
class BareStream {
 public:
  explicit BareStream(ryx_info *dest) : dest_(dest), inPieces_(dest->dest == ryxFILE) {}
  ~BareStream() {
    if (data_) dest_->freefn(data_);
    if (delivered_ > 0 && !done_) tiffCutDestination(dest_);
  }
  BareStream(const BareStream &) = delete;
  BareStream &operator=(const BareStream &) = delete;

  bool reserve(uint64_t bytes) {
    if (data_ || bytes == 0 || bytes > UINT32_MAX) return false;
    if (inPieces_) bytes = std::min<uint64_t>(bytes, kPiece);
    data_ = static_cast<uint8_t *>(dest_->allocfn(size_t(bytes)));
    capacity_ = data_ ? size_t(bytes) : 0;
    return data_ != nullptr;
  }
  bool put(const uint8_t *bytes, size_t n) {
    if (n > capacity_ - size_) {
      if (!inPieces_ || !flush()) return false;
      if (n > capacity_) return tiffDeliverPiece(dest_, delivered_, bytes, n) && (delivered_ += n, true);
    }
    memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }
  bool put(const Segment &s) { return put(s.bytes, s.size); }
  bool put(uint8_t first, uint8_t second) {
    const uint8_t two[2] = {first, second};
    return put(two, 2);
  }
  // Room for n more bytes in one piece, counted as written.
  uint8_t *take(size_t n) {
    if (n > capacity_ - size_ && (!inPieces_ || !flush() || n > capacity_)) return nullptr;
    size_ += n;
    return data_ + size_ - n;
  }
  // Gives the stream to the destination: 1 done, 0 failed there.
  int deliver() {
    if (inPieces_) {
      if (!flush()) return 0;
      done_ = true;
      return 1;
    }
    if (dest_->dest != ryxBUFFER) return tiffDeliver(dest_, data_, size_) ? 1 : 0;
    if (!tiffAdoptBlock(dest_, data_, size_)) return 0;
    data_ = nullptr;
    return 1;
  }

 private:
  static constexpr uint64_t kPiece = uint64_t(1) << 20;

  bool flush() {
    if (size_ > 0 && !tiffDeliverPiece(dest_, delivered_, data_, size_)) return false;
    delivered_ += size_;
    size_ = 0;
    return true;
  }

  ryx_info *dest_;
  const bool inPieces_;
  uint8_t *data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
  uint64_t delivered_ = 0;  // bytes already given to a file destination
  bool done_ = false;
};

bool sameFrameButHeight(const Segment &a, const Segment &b) {
  return a.size == b.size && memcmp(a.bytes, b.bytes, 5) == 0 &&
         memcmp(a.bytes + 7, b.bytes + 7, a.size - 7) == 0;
}

// Copies the entropy-coded data of a strip up to its EOI, numbering its
// restart markers on from *next. The count of restart markers met goes to
// *markers. False when the data holds another marker or has no EOI.
bool appendEntropy(const uint8_t *p, size_t n, BareStream &out, uint32_t *next, uint32_t *markers) {
  size_t i = 0;
  *markers = 0;
  while (i < n) {
    const void *ff = memchr(p + i, 0xFF, n - i);
    const size_t at = ff ? size_t(static_cast<const uint8_t *>(ff) - p) : n;
    if (!out.put(p + i, at - i) || at >= n) return false;
    size_t j = at + 1;
    while (j < n && p[j] == 0xFF) ++j;  // fill bytes before a marker
    if (j >= n) return false;
    const uint8_t b = p[j];
    if (b == 0x00) {
      if (j != at + 1 || !out.put(0xFF, 0x00)) return false;
    } else if (b >= kRST0 && b <= kRST0 + 7) {
      if (!out.put(0xFF, uint8_t(kRST0 + (*next)++ % 8))) return false;
      ++*markers;
    } else {
      return b == kEOI;
    }
    i = j + 1;
  }
  return false;
}

// The stored size of strip s: 0 when none, or more than the file holds.
uint64_t stripBytes(TIFF *tif, uint32_t s, uint64_t fileSize) {
  const uint64_t size = TIFFGetStrileByteCount(tif, s);
  return size > fileSize ? 0 : size;
}

// The raw bytes of strip s, no more than the file can hold.
bool rawStrip(TIFF *tif, uint32_t s, uint64_t fileSize, std::vector<uint8_t> &bytes) {
  const uint64_t size = stripBytes(tif, s, fileSize);
  if (size == 0) return false;
  try {
    bytes.resize(size_t(size));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return TIFFReadRawStrip(tif, s, bytes.data(), tmsize_t(size)) == tmsize_t(size);
}

// Whether the page's colour layout is one a bare JPEG stream describes by
// itself: gray, or three components as YCbCr (sampled as the TIFF records
// it) or RGB (not sampled). transform receives the Adobe colour transform
// to state (-1 none, 0 RGB, 1 YCbCr).
bool colourFits(TIFF *tif, const Frame &f, int *transform) {
  uint16_t photometric = 0, spp = 1, planar = PLANARCONFIG_CONTIG, bps = 8;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  if (bps != 8 || spp != f.components || (spp > 1 && planar != PLANARCONFIG_CONTIG)) return false;
  if (f.components == 1) {
    *transform = -1;
    return photometric == PHOTOMETRIC_MINISBLACK;
  }
  const bool chromaWhole = f.h[1] == 1 && f.v[1] == 1 && f.h[2] == 1 && f.v[2] == 1;
  if (photometric == PHOTOMETRIC_YCBCR) {
    uint16_t h = 2, v = 2;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    *transform = 1;
    return chromaWhole && f.h[0] == h && f.v[0] == v;
  }
  *transform = 0;
  return photometric == PHOTOMETRIC_RGB && chromaWhole && f.h[0] == 1 && f.v[0] == 1;
}

// The page's strips as one JPEG stream in out: 1 done, -1 a page to decode.
int joinJpegStrips(TIFF *tif, uint64_t fileSize, BareStream &out) {
  uint32_t width = 0, height = 0, rps = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > height) rps = height;
  const uint32_t strips = TIFFNumberOfStrips(tif);
  if (width == 0 || height == 0 || height > 0xFFFF || strips != (height + rps - 1) / rps) return -1;

  JpegHeader tables;
  uint32_t tablesSize = 0;
  void *tablesBytes = nullptr;
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tablesBytes) && tablesBytes && tablesSize > 0 &&
      !parseHeader(static_cast<const uint8_t *>(tablesBytes), tablesSize, tables, true))
    return -1;

  std::vector<uint8_t> first, strip;
  JpegHeader head;
  Frame frame;
  int transform = -1;
  if (!rawStrip(tif, 0, fileSize, first) || !parseHeader(first.data(), first.size(), head, false) ||
      !readFrame(head.frame, frame) || !fullScan(head.scan, frame.components) || frame.width != width ||
      !colourFits(tif, frame, &transform))
    return -1;
  // A minimum coded unit: one block of a lone component, else the largest
  // sampling factors' blocks.
  const uint32_t mcuWidth = frame.components == 1 ? 8 : 8u * frame.hMax;
  const uint32_t mcuHeight = frame.components == 1 ? 8 : 8u * frame.vMax;
  const uint64_t mcusAcross = (uint64_t(width) + mcuWidth - 1) / mcuWidth;
  if (strips > 1) {
    // Strips meet at MCU rows, and each strip's samples are upsampled on
    // their own by the TIFF decoder: a chroma plane sampled down vertically
    // would be smoothed across the joins and so differ.
    if (rps % mcuHeight != 0) return -1;
    for (int c = 0; c < frame.components; ++c)
      if (frame.v[c] != frame.vMax) return -1;
  }
  const uint64_t mcusPerStrip = uint64_t(rps / mcuHeight) * mcusAcross;
  uint32_t interval = head.restart;
  if (strips > 1 && interval == 0) {
    if (mcusPerStrip > 0xFFFF) return -1;
    interval = uint32_t(mcusPerStrip);
  }
  if (strips > 1 && mcusPerStrip % interval != 0) return -1;

  // The stream holds the page's strips, the tables and a marker between
  // strips: never more than their stored bytes and the few bytes added.
  uint64_t stored = 0;
  for (uint32_t s = 0; s < strips; ++s) stored += TIFFGetStrileByteCount(tif, s);
  if (!out.reserve(std::min(stored, fileSize) + 4ull * strips + tablesSize + 64) || !out.put(0xFF, kSOI))
    return -1;
  if (transform >= 0) {
    const uint8_t adobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                             'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, uint8_t(transform)};
    if (!out.put(adobe, sizeof adobe)) return -1;
  }
  for (const Segment &s : tables.tables)
    if (!out.put(s)) return -1;
  for (const Segment &s : head.tables)
    if (!out.put(s)) return -1;
  // The frame header of the first strip, with the page's height.
  std::vector<uint8_t> sof(head.frame.bytes, head.frame.bytes + head.frame.size);
  sof[5] = uint8_t(height >> 8);
  sof[6] = uint8_t(height);
  if (!out.put(sof.data(), sof.size())) return -1;
  if (interval != 0) {
    const uint8_t dri[] = {0xFF, kDRI, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)};
    if (!out.put(dri, sizeof dri)) return -1;
  }
  if (!out.put(head.scan)) return -1;

  uint32_t next = 0;
  for (uint32_t s = 0; s < strips; ++s) {
    const uint32_t rows = std::min(rps, height - s * rps);
    const std::vector<uint8_t> *bytes = &first;
    JpegHeader own;
    const JpegHeader *h = &head;
    if (s > 0) {
      if (!rawStrip(tif, s, fileSize, strip) || !parseHeader(strip.data(), strip.size(), own, false) ||
          !sameTables(own, head) || !sameFrameButHeight(own.frame, head.frame) ||
          !sameBytes(own.scan, head.scan) || own.restart != head.restart)
        return -1;
      bytes = &strip;
      h = &own;
      if (!out.put(0xFF, uint8_t(kRST0 + next++ % 8))) return -1;
    }
    const uint32_t frameRows = uint32_t((h->frame.bytes[5] << 8) | h->frame.bytes[6]);
    if (frameRows != rows) return -1;
    uint32_t markers = 0;
    if (!appendEntropy(bytes->data() + h->entropyStart, bytes->size() - h->entropyStart, out, &next,
                       &markers))
      return -1;
    // The markers a strip holds must be the ones its restart interval
    // implies, or the joined numbering would not line up.
    const uint64_t mcus = uint64_t((rows + mcuHeight - 1) / mcuHeight) * mcusAcross;
    const uint64_t expected = head.restart == 0 ? 0 : (mcus + head.restart - 1) / head.restart - 1;
    if (markers != expected) return -1;
  }
  return out.put(0xFF, kEOI) ? 1 : -1;
}

// The single strip of a G4 page whose coded bits mean what a bare G4 stream
// means (1 is black, first pixel in the high bit, no uncompressed mode).
int g4Strip(TIFF *tif, uint64_t fileSize, BareStream &out) {
  uint16_t photometric = 0, fill = FILLORDER_MSB2LSB, bps = 1, spp = 1;
  uint32_t options = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP4OPTIONS, &options);
  if (photometric != PHOTOMETRIC_MINISWHITE || fill != FILLORDER_MSB2LSB || bps != 1 || spp != 1 ||
      options != 0 || TIFFNumberOfStrips(tif) != 1)
    return -1;
  const uint64_t size = stripBytes(tif, 0, fileSize);
  if (!out.reserve(size)) return -1;
  uint8_t *bytes = out.take(size_t(size));
  return bytes && TIFFReadRawStrip(tif, 0, bytes, tmsize_t(size)) == tmsize_t(size) ? 1 : -1;
}

}  // namespace

int tiffCopyBareStream(ryx_info *source, ryx_info *dest) {
  TIFF *in = tiffReaderPage(source);
  if (!in || dest->state != ryxDEFAULTSTATE || source->srcrotate != 0 || TIFFIsTiled(in)) return -1;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
  const uint64_t fileSize = static_cast<TiffStream *>(TIFFClientdata(in))->size();
  BareStream stream(dest);
  int result = -1;
  // A JPEG destination given its own tables, quality or sampling asks for
  // an encoding of its own.
  const bool ownCoding = dest->destqualityset || dest->destqtableset || dest->destsubsamplingcount > 0;
  if (dest->desttype == ryxJPEG && compression == COMPRESSION_JPEG && !ownCoding)
    result = joinJpegStrips(in, fileSize, stream);
  else if (dest->desttype == ryxG4 && compression == COMPRESSION_CCITTFAX4)
    result = g4Strip(in, fileSize, stream);
  if (result != 1) return -1;
  // The stored data is handed on only when it decodes as the reader would
  // decode it.
  if (tiffCheckPage(source) == 0) return 0;
  return stream.deliver();
}

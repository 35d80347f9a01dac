// The converter's two uses on LibRaw: a raw file developed to a TIFF file
// (LibRaw's dcraw-compatible processing and writer), and the identification
// report.
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>
#include <string>

#include "dcraw_internal.h"

namespace dcraw {

namespace {

// LibRaw's TIFF writer dates its header with localtime(), whose result lives
// in one static buffer of the C library: writers take turns, while the
// developing before them runs on as many threads as call it.
std::mutex writerLock;

// What LibRaw said of damaged data while it decoded: the first note, which
// the conversion fails with (LibRaw itself goes on and leaves the damaged
// part black), and the report the notes go to.
struct DataErrors {
  const Reporter *report;
  std::string first;
};

// LibRaw's notes on damaged data go to the message handler instead of the
// standard error stream; an offset of -1 is its word for data that ends
// before the image does.
void dataError(void *user, const char *file, const int offset) {
  auto *errors = static_cast<DataErrors *>(user);
  const std::string note =
      std::string("dcraw: ") + (file ? file : "") +
      (offset < 0 ? ": unexpected end of file" : ": data corrupted at " + std::to_string(offset));
  errors->report->message(note);
  if (errors->first.empty()) errors->first = note;
}

// LibRaw with a look at where the file's directories place the image data.
class Raw : public LibRaw {
 public:
  Raw() : LibRaw(0) {}

  // True when a block of image data the file's directories name (the raw
  // data, a strip or a tile) lies past the file's end: LibRaw's decoders
  // read such a file as far as it goes and leave the rest black.
  bool dataPastEnd(const std::string &path, int64_t fileSize) const {
    const auto past = [fileSize](int64_t offset, int64_t bytes) {
      return offset < 0 || bytes < 0 || offset > fileSize || bytes > fileSize - offset;
    };
    for (unsigned i = 0; i < directories(); ++i) {
      const tiff_ifd_t &d = tiff_ifd[i];
      if (d.offset <= 0) continue;
      // Tiles: the directory's offset is where the list of their offsets is.
      // A tile that starts inside the file but is cut short fails in
      // LibRaw's own decoding.
      if (d.t_tile_width > 0 && d.t_tile_length > 0) {
        std::vector<int64_t> offsets;
        if (tileOffsets(path, d, fileSize, offsets) == TileList::pastEnd) return true;
        for (int64_t at : offsets)
          if (at >= fileSize) return true;
        continue;
      }
      // One strip: its offset and byte count; several: each of them.
      if (d.strip_offsets_count <= 1 && d.bytes > 0 && past(d.offset, d.bytes)) return true;
      if (!d.strip_offsets || !d.strip_byte_counts) continue;
      const int n = std::min(d.strip_offsets_count, d.strip_byte_counts_count);
      for (int k = 0; k < n; ++k)
        if (past(d.strip_offsets[k], d.strip_byte_counts[k])) return true;
    }
    return false;
  }

  // True when two tiles or two strips of a directory start at the same
  // offset. No writer stores an image so, and LibRaw would decode the one
  // block of data once for each of them: a small file could make it work
  // for minutes.
  bool dataShared(const std::string &path, int64_t fileSize) const {
    for (unsigned i = 0; i < directories(); ++i) {
      const tiff_ifd_t &d = tiff_ifd[i];
      if (d.offset <= 0) continue;
      std::vector<int64_t> offsets;
      if (d.t_tile_width > 0 && d.t_tile_length > 0) {
        tileOffsets(path, d, fileSize, offsets);
      } else if (d.strip_offsets) {
        offsets.assign(d.strip_offsets, d.strip_offsets + std::max(d.strip_offsets_count, 0));
      }
      std::sort(offsets.begin(), offsets.end());
      if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end()) return true;
    }
    return false;
  }

  // True when the raw data is lossless JPEG in one block of fewer bytes
  // than one bit for each sample, the shortest Huffman code: the file does
  // not hold the image it names. LibRaw's decoder stops at the block's end
  // without a word and leaves the rest of the image unset.
  bool dataTooSmall() const {
    const auto &u = libraw_internal_data.unpacker_data;
    const libraw_image_sizes_t &s = imgdata.sizes;
    if (u.tiff_compress != 7 || u.data_size == 0 || u.tile_width < s.raw_width) return false;
    // LibRaw keeps the size of the first strip only.
    for (unsigned i = 0; i < directories(); ++i)
      if (tiff_ifd[i].offset == u.data_offset && tiff_ifd[i].strip_offsets_count > 1) return false;
    return uint64_t(u.data_size) * 8 < uint64_t(s.raw_width) * s.raw_height;
  }
  unsigned dataBytes() const { return libraw_internal_data.unpacker_data.data_size; }

  // What unpacking and developing hold at once: the raw data (one 16-bit
  // sample a pixel for a colour-filter mosaic, four otherwise) and the
  // developed image (four 16-bit samples a pixel).
  uint64_t heldBytes() const {
    const libraw_image_sizes_t &s = imgdata.sizes;
    const uint64_t rawSamples = imgdata.idata.filters ? 1 : 4;
    return uint64_t(s.raw_width) * s.raw_height * 2 * rawSamples + uint64_t(s.width) * s.height * 4 * 2;
  }

 private:
  enum class TileList { none, read, pastEnd };

  unsigned directories() const {
    return std::min<unsigned>(libraw_internal_data.identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
  }

  // The offsets of the directory's tiles, from the list its offset points
  // at: pastEnd when the list lies past the file's end, none when the
  // directory gives no usable tiling.
  TileList tileOffsets(const std::string &path, const tiff_ifd_t &d, int64_t fileSize,
                       std::vector<int64_t> &offsets) const {
    if (d.t_width <= 0 || d.t_height <= 0) return TileList::none;
    const uint64_t tiles = uint64_t((d.t_width + d.t_tile_width - 1) / d.t_tile_width) *
                           uint64_t((d.t_height + d.t_tile_length - 1) / d.t_tile_length);
    if (tiles == 0 || tiles > (uint64_t(1) << 20)) return TileList::none;
    if (uint64_t(d.offset) + tiles * 4 > uint64_t(fileSize)) return TileList::pastEnd;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return TileList::none;
    std::vector<unsigned char> list(size_t(tiles * 4));
    const bool read =
        fseeko(f, off_t(d.offset), SEEK_SET) == 0 && fread(list.data(), 1, list.size(), f) == list.size();
    fclose(f);
    if (!read) return TileList::pastEnd;
    const bool big = libraw_internal_data.unpacker_data.order == 0x4D4D;
    for (size_t k = 0; k < list.size(); k += 4) {
      const unsigned char *b = &list[k];
      const uint32_t at = big ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                              : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
      offsets.push_back(int64_t(at));
    }
    return TileList::read;
  }
};

int64_t sizeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

std::unique_ptr<Raw> openRaw(DataErrors &errors) {
  std::unique_ptr<Raw> raw(new (std::nothrow) Raw());
  if (!raw) {
    errors.report->error("dcraw: out of memory", LIBRAW_UNSUFFICIENT_MEMORY);
    return nullptr;
  }
  raw->set_dataerror_handler(dataError, &errors);
  return raw;
}

bool failed(const Reporter &report, const Options &options, int result) {
  if (result == LIBRAW_SUCCESS) return false;
  report.error("dcraw: " + options.input + ": " + libraw_strerror(result), result);
  return true;
}

// Results that say the file is no raw image LibRaw can read, as opposed to a
// file that cannot be read at all.
bool notRaw(int result) {
  return result == LIBRAW_FILE_UNSUPPORTED || result == LIBRAW_NOT_IMPLEMENTED ||
         result == LIBRAW_DATA_ERROR || result == LIBRAW_TOO_BIG;
}

}  // namespace

int convert(const Reporter &report, const Options &options) {
  DataErrors errors{&report, {}};
  std::unique_ptr<Raw> raw = openRaw(errors);
  if (!raw) return 1;
  raw->imgdata.params.use_camera_wb = options.cameraWhiteBalance ? 1 : 0;
  raw->imgdata.params.output_tiff = options.tiff ? 1 : 0;
  // LibRaw's own bound of the raw data, checked as it unpacks, in MiB: the
  // check below comes first and counts the developed image too.
  const uint64_t mib = uint64_t(1) << 20;
  raw->imgdata.params.max_raw_memory_mb =
      unsigned(std::min<uint64_t>((options.memoryLimit + mib - 1) / mib, UINT_MAX));
  if (failed(report, options, raw->open_file(options.input.c_str()))) return 1;
  // A file cut short is refused before LibRaw develops what is left of it.
  const int64_t fileSize = sizeOf(options.input);
  if (fileSize >= 0 && raw->dataPastEnd(options.input, fileSize)) {
    report.error("dcraw: " + options.input + ": the image data lies past the end of the file (cut short)",
                 LIBRAW_IO_ERROR);
    return 1;
  }
  if (fileSize >= 0 && raw->dataShared(options.input, fileSize)) {
    report.error("dcraw: " + options.input + ": tiles or strips of the image share their data",
                 LIBRAW_DATA_ERROR);
    return 1;
  }
  if (raw->dataTooSmall()) {
    const libraw_image_sizes_t &s = raw->imgdata.sizes;
    report.error("dcraw: " + options.input + ": the file holds no image data (" +
                     std::to_string(raw->dataBytes()) + " bytes of lossless JPEG for " +
                     std::to_string(s.raw_width) + " x " + std::to_string(s.raw_height) + " samples)",
                 LIBRAW_DATA_ERROR);
    return 1;
  }
  const uint64_t need = raw->heldBytes();
  if (need > options.memoryLimit) {
    report.error("dcraw: " + options.input + ": the raw and developed image need " + std::to_string(need) +
                     " bytes, more than the " + std::to_string(options.memoryLimit) +
                     " bytes an image may hold in memory (QIL_setImageMemoryLimit, --memory-limit)",
                 LIBRAW_TOO_BIG);
    return 1;
  }
  if (failed(report, options, raw->unpack())) return 1;
  // A raw whose data LibRaw found damaged would be developed black where
  // the data is missing: it is refused with LibRaw's reason.
  if (!errors.first.empty()) {
    report.error(errors.first, LIBRAW_DATA_ERROR);
    return 1;
  }
  if (failed(report, options, raw->dcraw_process())) return 1;
  int written;
  {
    std::lock_guard<std::mutex> hold(writerLock);
    written = raw->dcraw_ppm_tiff_writer(options.output.c_str());
  }
  if (written != LIBRAW_SUCCESS) {
    report.error("dcraw: " + options.output + ": cannot write the image", written);
    return 1;
  }
  return 0;
}

int identify(const Reporter &report, const Options &options) {
  DataErrors errors{&report, {}};
  std::unique_ptr<Raw> raw = openRaw(errors);
  if (!raw) return 1;
  const int opened = raw->open_file(options.input.c_str());
  if (opened != LIBRAW_SUCCESS && !notRaw(opened)) {
    failed(report, options, opened);
    return 1;
  }
  FILE *out = fopen(options.output.c_str(), "w");
  if (!out) {
    report.error("dcraw: " + options.output + ": cannot write the report");
    return 1;
  }
  fprintf(out, "\nFilename: %s\n", options.input.c_str());
  if (opened != LIBRAW_SUCCESS) {
    fprintf(out, "Decodable with dcraw: no\n");
  } else {
    const libraw_iparams_t &id = raw->imgdata.idata;
    fprintf(out, "Camera: %s %s\n", id.make, id.model);
    fprintf(out, "Decodable with dcraw: yes\n");
    if (options.verbose) {
      fprintf(out, "Image size:  %4d x %d\n", raw->imgdata.sizes.width, raw->imgdata.sizes.height);
      // The size of the developed image: turned and stretched as it will be.
      raw->adjust_sizes_info_only();
      fprintf(out, "Output size: %4d x %d\n", raw->imgdata.sizes.iwidth, raw->imgdata.sizes.iheight);
      fprintf(out, "Raw colors: %d\n", id.colors);
    }
  }
  if (fclose(out) != 0) {
    report.error("dcraw: " + options.output + ": cannot write the report");
    return 1;
  }
  return 0;
}

}  // namespace dcraw

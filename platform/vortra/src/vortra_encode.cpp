/* Sample encoders of the image writer. */
#include "vortra_encode.h"

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vortra {

namespace {

/* A deflate stream that is ended however its use ends: a failed allocation
 * of the output throws past the encoding, and zlib's state must go too. */
struct Deflater {
  z_stream z{};
  bool started = false;
  Deflater() {
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
    started = true;
  }
  ~Deflater() {
    if (started) deflateEnd(&z);
  }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;
};

}  // namespace

std::string deflateBytes(const std::string &raw) {
  std::vector<unsigned char> chunk(1 << 16);
  std::string out;
  Deflater deflater;
  z_stream &z = deflater.z;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
  size_t left = raw.size();
  int status = Z_OK;
  do {
    /* avail_in is 32 bits: feed very large images in slices */
    uInt slice = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    z.avail_in = slice;
    left -= slice;
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      out.append(reinterpret_cast<char *>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not end its stream");
  return out;
}

namespace {

struct JpegFailure {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegFailure *>(info->err)->jump, 1); }

bool validSampling(const PdfJpegTables *t) {
  if (t == nullptr || t->hSampling == nullptr || t->vSampling == nullptr) return false;
  for (int i = 0; i < 3; ++i)
    if (t->hSampling[i] < 1 || t->hSampling[i] > 4 || t->vSampling[i] < 1 || t->vSampling[i] > 4)
      return false;
  return true;
}

/* Everything libjpeg touches after setjmp lives here, outside the frame
 * that longjmp leaves. */
struct JpegJob {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  ~JpegJob() {
    jpeg_destroy_compress(&info);
    free(buffer);
  }
};

bool runJpeg(JpegJob &job, const std::string &raw, uint32_t columns, uint32_t rows, uint32_t channels,
             const PdfJpegTables *tables) {
  job.info.err = jpeg_std_error(&job.failure.manager);
  job.failure.manager.error_exit = jpegFail;
  if (setjmp(job.failure.jump)) return false;
  jpeg_create_compress(&job.info);
  jpeg_mem_dest(&job.info, &job.buffer, &job.size);
  job.info.image_width = columns;
  job.info.image_height = rows;
  job.info.input_components = static_cast<int>(channels);
  job.info.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&job.info);
  if (tables && tables->luminance) {
    unsigned int lum[64];
    for (int i = 0; i < 64; ++i) lum[i] = tables->luminance[i];
    jpeg_add_quant_table(&job.info, 0, lum, 100, TRUE);
  }
  if (tables && tables->chrominance) {
    unsigned int chr[64];
    for (int i = 0; i < 64; ++i) chr[i] = tables->chrominance[i];
    jpeg_add_quant_table(&job.info, 1, chr, 100, TRUE);
  }
  if (channels == 3 && validSampling(tables))
    for (int i = 0; i < 3; ++i) {
      job.info.comp_info[i].h_samp_factor = tables->hSampling[i];
      job.info.comp_info[i].v_samp_factor = tables->vSampling[i];
    }
  jpeg_start_compress(&job.info, TRUE);
  size_t rowBytes = static_cast<size_t>(columns) * channels;
  while (job.info.next_scanline < rows) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char *>(raw.data())) +
                   static_cast<size_t>(job.info.next_scanline) * rowBytes;
    jpeg_write_scanlines(&job.info, &row, 1);
  }
  jpeg_finish_compress(&job.info);
  return true;
}

/* A growing TIFF file in memory, for libtiff's fax coder. */
struct MemoryTiff {
  std::string bytes;
  toff_t position = 0;
};

tmsize_t memRead(thandle_t h, void *buf, tmsize_t n) {
  auto *m = static_cast<MemoryTiff *>(h);
  if (m->position >= m->bytes.size()) return 0;
  size_t take = std::min<size_t>(static_cast<size_t>(n), m->bytes.size() - m->position);
  memcpy(buf, m->bytes.data() + m->position, take);
  m->position += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t memWrite(thandle_t h, void *buf, tmsize_t n) {
  auto *m = static_cast<MemoryTiff *>(h);
  size_t end = m->position + static_cast<size_t>(n);
  if (end > m->bytes.size()) m->bytes.resize(end);
  memcpy(&m->bytes[m->position], buf, static_cast<size_t>(n));
  m->position = end;
  return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto *m = static_cast<MemoryTiff *>(h);
  if (whence == SEEK_CUR)
    off += m->position;
  else if (whence == SEEK_END)
    off += m->bytes.size();
  m->position = off;
  return off;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryTiff *>(h)->bytes.size(); }
int memMap(thandle_t, void **, toff_t *) { return 0; }
void memUnmap(thandle_t, void *, toff_t) {}

TIFF *openMemory(MemoryTiff &m, const char *mode) {
  m.position = 0;
  return TIFFClientOpen("g4", mode, &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

}  // namespace

std::string encodeJpeg(const std::string &raw, uint32_t columns, uint32_t rows, uint32_t channels,
                       const PdfJpegTables *tables) {
  if (channels != 1 && channels != 3) throw std::runtime_error("JPEG takes 1 or 3 channels");
  JpegJob job;
  if (!runJpeg(job, raw, columns, rows, channels, tables)) throw std::runtime_error("JPEG encoding failed");
  return std::string(reinterpret_cast<char *>(job.buffer), job.size);
}

std::string encodeG4(const std::string &raw, uint32_t columns, uint32_t rows) {
  MemoryTiff m;
  TIFF *out = openMemory(m, "w");
  if (out == nullptr) throw std::runtime_error("can't start the fax coder");
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, columns);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
  size_t rowBytes = (static_cast<size_t>(columns) + 7) / 8;
  bool ok = true;
  std::vector<unsigned char> row(rowBytes);
  for (uint32_t r = 0; r < rows && ok; ++r) {
    memcpy(row.data(), raw.data() + r * rowBytes, rowBytes);
    ok = TIFFWriteScanline(out, row.data(), r, 0) == 1;
  }
  TIFFClose(out);
  if (!ok) throw std::runtime_error("fax coding failed");
  TIFF *in = openMemory(m, "r");
  if (in == nullptr) throw std::runtime_error("fax coder wrote no file");
  uint64_t *counts = nullptr;
  std::string coded;
  if (TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
    coded.resize(static_cast<size_t>(counts[0]));
    if (TIFFReadRawStrip(in, 0, &coded[0], static_cast<tmsize_t>(coded.size())) < 0) ok = false;
  } else {
    ok = false;
  }
  TIFFClose(in);
  if (!ok) throw std::runtime_error("fax strip unreadable");
  return coded;
}

std::string highBytes(const std::string &raw) {
  std::string out(raw.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = raw[2 * i];
  return out;
}

}  // namespace vortra

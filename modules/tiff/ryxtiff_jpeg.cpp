// TIFF module: JPEG strips made with libjpeg-turbo. Each strip is a complete
// JPEG stream with its own tables, which libtiff's JPEG decoder (and every
// reader built on it) accepts without a JPEGTables tag; that lets the strips
// carry the caller's quantisation tables and sampling factors, which
// libtiff's own JPEG encoder cannot take.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include "ryxtiff_internal.h"

namespace {

constexpr int kDefaultQuality = 75;

struct JpegFailure {
  jpeg_error_mgr mgr;
  jmp_buf escape;
  ryx_info *info;
};

void jpegExit(j_common_ptr cinfo) {
  auto *failure = reinterpret_cast<JpegFailure *>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  ryxError(failure->info, text);
  longjmp(failure->escape, 1);
}

void jpegSilence(j_common_ptr, int) {}

// Luminance sampling factor pair of the record, 2 by 2 when none is set.
void lumaFactors(const ryx_info *info, int &h, int &v) {
  h = v = 2;
  if (info->destsubsamplingcount >= 1) {
    h = info->destsubsamplingh[0];
    v = info->destsubsamplingv[0];
  }
}

void applyTables(ryx_info *info, jpeg_compress_struct &cinfo) {
  int quality = kDefaultQuality;
  if (info->destqualityset && info->destquality > 0.0f && info->destquality <= 100.0f)
    quality = int(info->destquality);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int n = 0; n < 4; ++n) {
    if (!(info->destqtableset & (1u << n))) continue;
    unsigned int table[64];
    for (int i = 0; i < 64; ++i) table[i] = unsigned(info->destqtable[n][i]);
    // Values above 255 need 16-bit tables, so the stream may leave baseline.
    jpeg_add_quant_table(&cinfo, n, table, 100, FALSE);
  }
}

void applySampling(int h, int v, jpeg_compress_struct &cinfo) {
  if (cinfo.num_components != 3) return;
  cinfo.comp_info[0].h_samp_factor = h;
  cinfo.comp_info[0].v_samp_factor = v;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

}  // namespace

void jpegSubsampling(const ryx_info *info, uint16_t &horizontal, uint16_t &vertical) {
  int h, v;
  lumaFactors(info, h, v);
  horizontal = uint16_t(h);
  vertical = uint16_t(v);
}

bool jpegEncodeStrip(ryx_info *info, const uint8_t *rows, uint32_t width, uint32_t rowCount, int channels,
                     int h, int v, std::vector<uint8_t> &out) {
  jpeg_compress_struct cinfo;
  JpegFailure failure;
  cinfo.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = jpegExit;
  failure.mgr.emit_message = jpegSilence;
  failure.info = info;
  unsigned char *block = nullptr;
  unsigned long blockSize = 0;
  if (setjmp(failure.escape)) {
    jpeg_destroy_compress(&cinfo);
    free(block);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &block, &blockSize);
  cinfo.image_width = width;
  cinfo.image_height = rowCount;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  applyTables(info, cinfo);
  applySampling(h, v, cinfo);
  cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t(width) * size_t(channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(block, block + blockSize);
  free(block);
  return true;
}

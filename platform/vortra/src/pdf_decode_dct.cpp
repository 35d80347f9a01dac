/* DCT data through libjpeg, from memory: rows in the colours libjpeg gives
 * them (gray, RGB, or CMYK as stored). A JPEG of several scans is held as
 * coefficients before its first row, within the context's bound (and, in
 * Huffman coding, the blocks its data can code), and the decoding stops
 * past the most scans its components can use. */
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

#include "pdf_image_source.h"
#include "uvo_claims.h"

namespace vortra {

namespace {

/* Each scan of a progressive JPEG refines at least one bit of one of the 64
 * coefficients of a component it codes, and a coefficient has 14 bits to
 * refine: more scans than that for every component refine nothing, and
 * each costs a pass over the image. */
const int kScansPerComponent = DCTSIZE2 * 14;

struct DctFailure {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX + 160];
  bool warned;
};

void dctFail(j_common_ptr common) {
  auto *failure = reinterpret_cast<DctFailure *>(common->err);
  common->err->format_message(common, failure->text);
  longjmp(failure->jump, 1);
}

/* Damage libjpeg reads past is named once per image in the log. */
void dctWarn(j_common_ptr common, int level) {
  auto *failure = reinterpret_cast<DctFailure *>(common->err);
  if (level >= 0 || failure->warned) return;
  failure->warned = true;
  char text[JMSG_LENGTH_MAX];
  common->err->format_message(common, text);
  logLine("vortra: WARNING - DCT image: %s\n", text);
}

void stopPastScanLimit(j_common_ptr common) {
  auto *decoder = reinterpret_cast<j_decompress_ptr>(common);
  const int limit = decoder->num_components * kScansPerComponent;
  if (decoder->input_scan_number <= limit) return;
  auto *failure = reinterpret_cast<DctFailure *>(common->err);
  snprintf(failure->text, sizeof failure->text,
           "JPEG data with more scans than the %d its %d components can use", limit, decoder->num_components);
  longjmp(failure->jump, 1);
}

/* Everything libjpeg touches after setjmp lives here, outside the frame
 * that longjmp leaves. */
struct DctJob {
  jpeg_decompress_struct info{};
  DctFailure failure{};
  jpeg_progress_mgr progress{};
  bool created = false;
  ~DctJob() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

/* Bytes of the coefficient arrays libjpeg holds for a JPEG of several
 * scans (each rounded up to whole coding units), 0 for one scan, and the
 * blocks of its smallest component, the fewest the data may code. */
uint64_t heldCoefficients(j_decompress_ptr decoder, uint64_t &fewestBlocks) {
  fewestBlocks = 0;
  if (!jpeg_has_multiple_scans(decoder)) return 0;
  uint64_t held = 0;
  fewestBlocks = UINT64_MAX;
  for (int c = 0; c < decoder->num_components; ++c) {
    const jpeg_component_info &component = decoder->comp_info[c];
    const uint64_t h = component.h_samp_factor, v = component.v_samp_factor;
    fewestBlocks = std::min(fewestBlocks, uint64_t(component.width_in_blocks) * component.height_in_blocks);
    held += (component.width_in_blocks + h - 1) / h * h * ((component.height_in_blocks + v - 1) / v * v) *
            sizeof(JBLOCK);
  }
  return held;
}

/* Decodes into samples up to expected bytes; false with failure.text. */
bool runDct(DctJob &job, const std::string &stored, uint64_t expected, uint64_t limit, std::string &samples) {
  job.info.err = jpeg_std_error(&job.failure.manager);
  job.failure.manager.error_exit = dctFail;
  job.failure.manager.emit_message = dctWarn;
  if (setjmp(job.failure.jump)) return false;
  jpeg_create_decompress(&job.info);
  job.created = true;
  job.progress.progress_monitor = stopPastScanLimit;
  job.info.progress = &job.progress;
  jpeg_mem_src(&job.info, reinterpret_cast<const unsigned char *>(stored.data()),
               static_cast<unsigned long>(stored.size()));
  jpeg_read_header(&job.info, TRUE);
  uint64_t fewestBlocks = 0;
  const uint64_t held = heldCoefficients(&job.info, fewestBlocks);
  if (held > 0 && !uvo_claims::jpegBlocksBacked(fewestBlocks, stored.size(), job.info.arith_code)) {
    snprintf(job.failure.text, sizeof job.failure.text,
             "JPEG data (%llu bytes) too short for the %u x %u pixels its header claims",
             static_cast<unsigned long long>(stored.size()), unsigned(job.info.image_width),
             unsigned(job.info.image_height));
    return false;
  }
  if (held > limit) {
    snprintf(
        job.failure.text, sizeof job.failure.text,
        "JPEG data of several scans held as %llu bytes of coefficients, more than the %llu bytes an image "
        "may hold in memory",
        static_cast<unsigned long long>(held), static_cast<unsigned long long>(limit));
    return false;
  }
  jpeg_start_decompress(&job.info);
  const uint64_t rowBytes = uint64_t(job.info.output_width) * job.info.output_components;
  JSAMPARRAY row = (*job.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job.info), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(rowBytes), 1);
  /* The data past the image's own size is not decoded. */
  while (job.info.output_scanline < job.info.output_height && samples.size() < expected) {
    jpeg_read_scanlines(&job.info, row, 1);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(rowBytes, expected - samples.size()));
    samples.append(reinterpret_cast<const char *>(row[0]), take);
  }
  return true;
}

}  // namespace

std::string decodeDct(const std::string &stored, uint64_t expected, uint64_t limit) {
  DctJob job;
  std::string samples;
  samples.reserve(static_cast<size_t>(expected));
  if (!runDct(job, stored, expected, limit, samples)) throw std::runtime_error(job.failure.text);
  return samples;
}

}  // namespace vortra

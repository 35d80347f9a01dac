/* One call from a scanned page to its enhanced image, 1-bit text layer and
 * text/picture/background map, each written into a buffer of the caller. */
#include "scan/segment_enhance.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "colour/lut.h"
#include "colour/threshold.h"
#include "core/qil_job.h"
#include "scan/text_buffer_out.h"
#include "scan/background.h"
#include "scan/enhance_chain.h"
#include "scan/map_cleanup.h"
#include "scan/text_map.h"
#include "scan/text_smooth.h"

// The page runs through one chain of stages that ends in the caller's map and image buffers, while
// the text layer is first collected in a private block and finished in a second step.
// segmentAndEnhance does this for both sample depths, with Depth supplying what differs and Run
// owning what must be released. Arguments are checked before the chain is built, and the tables
// must exist before the stages that use them. This callback is the sink for the chain's output: it
// appends count bytes at the cursor and returns count, or -1.
int32_t QIL_callbackWriteBuffer(const uint8_t *data, int32_t count, void *context) {
  auto *out = static_cast<QIL_writeBufferContext *>(context);
  if (data == nullptr || out == nullptr || out->start == nullptr) {
    QIL_LOG("QIL_callbackWriteBuffer: ERROR - invalid output buffer\n");
    return -1;
  }
  /* The space left is measured from the bytes already written, so no
   * pointer past the buffer's end is ever formed. */
  const int64_t used = out->cursor - out->start;
  // A block that does not fit is refused whole, with nothing copied and the cursor unmoved: with
  // size 100 and 90 bytes used, a count of 12 exceeds the 10 left. The subtraction comes last,
  // once used is known to lie within 0..size.
  if (count < 0 || used < 0 || used > out->size || int64_t(count) > int64_t(out->size) - used) {
    QIL_LOG("QIL_callbackWriteBuffer: ERROR - output buffer overflow!\n");
    return -1;
  }
  memcpy(out->cursor, data, size_t(count));
  out->cursor += count;
  return count;
}

namespace {

/* Tag-filter coefficients by input resolution. */
constexpr int8_t kTagFilterTo400[6] = {48, 10, -5, -7, -5, 0};
constexpr int8_t kTagFilter600[6] = {48, 17, -12, 1, -8, -2};

// Left undefined on purpose of the two specialisations below: any sample type other than uint8_t
// and uint16_t fails to compile. Each one gives the largest sample value, the names used in log
// messages and the table builder for its depth.
template <typename T>
struct Depth;
template <>
struct Depth<uint8_t> {
  static constexpr uint32_t full = 255;
  static constexpr const char *who = "QIL_segmentAndEnhaceScannedImage";
  static constexpr const char *blockWho = "QIL_segmentAndEnhance";
  static int tables(const char *profile, int32_t order, uint32_t *whites, int32_t b, int32_t k, uint8_t *in,
                    uint8_t *out, double *m, uint8_t *gray, uint32_t channels) {
    return QIL_genColorTables(profile, order, whites, b, k, in, out, m, gray, channels);
  }
};
template <>
struct Depth<uint16_t> {
  static constexpr uint32_t full = 65535;
  static constexpr const char *who = "QIL_segmentAndEnhanceScannedImage16";
  static constexpr const char *blockWho = "QIL_segmentAndEnhance16";
  static int tables(const char *profile, int32_t order, uint32_t *whites, int32_t b, int32_t k, uint16_t *in,
                    uint16_t *out, double *m, uint16_t *gray, uint32_t channels) {
    return QIL_genColorTables16(profile, order, whites, b, k, in, out, m, gray, channels);
  }
};

bool isScanDpi(int32_t dpi) { return dpi == 300 || dpi == 400 || dpi == 600; }

/* A product's size at dpi from the input's, rounded; 64-bit so that no
 * width of the interface's range can overflow. */
int64_t productDim(int32_t inputDim, int32_t dpi, int32_t inputDpi) {
  // Adding 0.5 before the cast rounds halves up: 1001 pixels at 600 dpi become 500.5 + 0.5 = 501
  // at 300 dpi. inputDpi must not be 0, which the resolution checks ensure before the first call.
  return int64_t(double(inputDim) * double(dpi) / double(inputDpi) + 0.5);
}

struct Dims {
  int64_t rows, cols;
};

/* Everything a run owns, released on every way out. */
template <typename T>
struct Run {
  // The process is destroyed before the buffers because its stages were given pointers to them.
  // Members still null need no care, since free accepts null, so a return at any point releases
  // just what exists.
  ProcessADT *process = nullptr;
  uint8_t *textBlock = nullptr;
  T *inputTables = nullptr, *outputTable = nullptr, *grayTable = nullptr;
  ~Run() {
    if (process != nullptr) QIL_destroyProcessADT(&process);
    free(textBlock);
    free(inputTables);
    free(outputTable);
    free(grayTable);
  }
};

// Returns 0, or -1 after a refused argument or a failed step. The chain writes straight into the
// caller's map and image buffers, so a failure while it runs can leave them partly filled.
template <typename T>
int segmentAndEnhance(const QIL_scanImageInfo &info, void *readContext, QIL_ReadFunction readFunction,
                      const char *inputProfile, const char *outputProfile,
                      const QIL_scanEnhanceOptions &options, const QIL_scanOutputBuffer &enhanced,
                      const QIL_scanOutputBuffer &text, const QIL_scanOutputBuffer &map) {
  using D = Depth<T>;
  constexpr uint32_t bits = sizeof(T) * 8;
  // Entries in one lookup table, one for each possible sample value: 256 or 65536.
  constexpr size_t N = size_t(D::full) + 1;
  auto refuse = [](const char *why) {
    QIL_LOG("%s: ERROR - %s\n", D::who, why);
    return -1;
  };
  if (info.width < 1 || info.height < 1) return refuse("invalid input image attributes");
  if (info.channels != 1 && info.channels != 3) return refuse("unsupported number of input channels");
  if (info.colorOrder < 0 || info.colorOrder > 2) return refuse("invalid input color order");
  if (info.bitsPerSample != int32_t(bits) || info.reserved != 0)
    return refuse("unsupported input image attributes");
  if (info.channels == 1 && info.colorOrder != 0) return refuse("invalid input color order for BW/gray");
  if (readFunction == nullptr) return refuse("invalid callback read function");
  if (!isScanDpi(info.xdpi)) return refuse("unsupported input xdpi");
  if (!isScanDpi(info.ydpi)) return refuse("unsupported input ydpi");
  if (!isScanDpi(text.xdpi)) return refuse("unsupported text xdpi");
  if (!isScanDpi(text.ydpi)) return refuse("unsupported text ydpi");
  // With both directions equal, the code below can use xdpi alone for widths and heights.
  if (info.xdpi != info.ydpi || text.xdpi != text.ydpi || enhanced.xdpi != enhanced.ydpi)
    return refuse("xdpi and ydpi must be the same for all images");
  if (enhanced.xdpi > 300 || enhanced.ydpi > 300)
    return refuse("enhanced resolution resolution bigger than 300dpi not supported");
  if (text.xdpi > info.xdpi) return refuse("text resolution cannot be bigger than input image resolution");
  // This does not settle which map resolutions work: setImproveMap accepts 150, 200 and 300, so a
  // value such as 100 passes here and ends in -1 when the chain is built.
  if (map.xdpi != enhanced.xdpi || map.ydpi != enhanced.ydpi)
    return refuse("currently map image and enhanced image must have same dpi");
  const Dims enh = {productDim(info.height, enhanced.xdpi, info.xdpi),
                    productDim(info.width, enhanced.xdpi, info.xdpi)};
  // These need no test for 0. The strongest reduction allowed is 600 to 300 dpi, where a single
  // pixel still gives 0.5 + 0.5 = 1.
  const Dims txt = {productDim(info.height, text.xdpi, info.xdpi),
                    productDim(info.width, text.xdpi, info.xdpi)};
  /* An enhanced resolution so low that the image vanishes has no product
   * to write. */
  if (enh.rows < 1 || enh.cols < 1) return refuse("invalid output image dimensions");
  const int64_t channels = info.channels;
  if (enh.rows * enh.cols * channels * int64_t(sizeof(T)) > int64_t(enhanced.size) ||
      enhanced.buffer == nullptr)
    return refuse("output buffer size too small");
  // The caller's text rows are packed to whole bytes, while the private block pads its rows to 4
  // bytes: 2550 columns take 319 bytes here and 320 in the block.
  const int64_t textPacked = (txt.cols + 7) / 8;
  if (txt.rows * textPacked > int64_t(text.size) || text.buffer == nullptr)
    return refuse("text buffer size too small");
  Run<T> run;
  const int64_t blockBytes = txt.rows * ((txt.cols + 31) / 32) * 4;
  // A block beyond the 32-bit range is never requested; the pointer stays null and the branch
  // below reports it like a failed allocation.
  if (blockBytes <= INT32_MAX) run.textBlock = static_cast<uint8_t *>(malloc(size_t(blockBytes)));
  if (run.textBlock == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes fortextBuf\n", D::blockWho,
            int(std::min<int64_t>(blockBytes, INT32_MAX)));
    return -1;
  }
  if (enh.rows * enh.cols > int64_t(map.size) || map.buffer == nullptr)
    return refuse("map buffer size too small");
  auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if (!within(options.brightness, -100, 100) || !within(options.contrast, -100, 100) ||
      !within(options.textMode, 0, 5) || !within(options.backgroundLevel, 0, 10))
    return refuse("enhancement options out-of-range");
  if (outputProfile != nullptr) return refuse("currently we don't support output profiles");

  // The condition covers both tests, so text mode 0 gives 1 at any resolution. Mode 2 gives 0 with
  // a 150 dpi image or 300 dpi text, and 1 with a 200 dpi image and 600 dpi text. The value goes
  // to the text output stage and later decides how 300 dpi text is finished.
  const int32_t diffuse = options.textMode > 0 && (enhanced.xdpi < 200 || text.xdpi == 300) ? 0 : 1;
  uint32_t whites[3] = {D::full, D::full, D::full};
  uint32_t thresholds[3] = {D::full, D::full, D::full};
  run.process = QIL_createProcessADT();
  if (run.process == nullptr) return -1;
  ProcessADT *p = run.process;
  if (QIL_setDataIn(p, readContext, readFunction, 0, uint32_t(info.height), uint32_t(info.width),
                    uint32_t(info.channels), 1, bits, 0) != 0)
    return -1;
  QIL_setImageResolution(p, info.xdpi, info.ydpi);
  // Level 0 skips the search and leaves the whites at full scale; levels 1..10 are passed on as
  // 0..9. This has to come before the tables and thresholds, which are both computed from the
  // whites.
  if (options.backgroundLevel >= 1 &&
      QIL_findBackground(p, inputProfile, options.backgroundLevel - 1, whites) != 0)
    return -1;
  // Room for three channels is taken even for gray input; the table of channel c starts at entry c
  // * N.
  run.inputTables = static_cast<T *>(calloc(3 * N, sizeof(T)));
  run.outputTable = static_cast<T *>(calloc(N, sizeof(T)));
  run.grayTable = static_cast<T *>(calloc(N, sizeof(T)));
  if (run.inputTables == nullptr || run.outputTable == nullptr || run.grayTable == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forLUTs\n", D::blockWho, int(5 * N * sizeof(T)));
    return -1;
  }
  double matrix[9] = {0};
  if (D::tables(inputProfile, info.colorOrder, whites, options.brightness, options.contrast, run.inputTables,
                run.outputTable, matrix, run.grayTable, uint32_t(info.channels)) != 0)
    return -1;
  // The chain's first stage maps samples through these tables, so the whites are mapped the same
  // way to stay comparable with them. For 8-bit input, a white of 240 in channel 1 is read from
  // entry 256 + 240 = 496. The clamp keeps the index inside the channel's own table. With gray
  // input, the other two thresholds stay at full scale.
  for (int32_t c = 0; c < info.channels; ++c)
    thresholds[c] = run.inputTables[size_t(c) * N + std::min<uint32_t>(whites[c], D::full)];
  QIL_chainTables tables;
  qil_buildChainTables(&tables);
  const int8_t *tagFilter = info.xdpi == 600 ? kTagFilter600 : kTagFilterTo400;
  const uint32_t blockSize = uint32_t(blockBytes);
  QIL_writeBufferContext mapOut = {map.buffer, map.buffer, map.size};
  QIL_writeBufferContext enhancedOut = {enhanced.buffer, enhanced.buffer, enhanced.size};
  // The order of the calls is the order of the stages, and the first failure stops the rest.
  // Segmentation and text tagging work at input resolution; the first rescale brings rows to the
  // text size, which the text block was allocated for, and the second to the size shared by image
  // and map. Map clean-up must follow that second rescale because its window sizes are chosen for
  // the map's resolution. The map is written from the tag plane before the samples go out as the
  // enhanced image.
  if (qil_appendDepthLut(p, run.inputTables, uint32_t(info.channels)) != 0 ||
      qil_appendSegmentationStages(p, uint32_t(info.xdpi), tagFilter, 0, &tables) != 0 ||
      setTextEnhanceAndTag(p, options.textMode, thresholds) != 0 ||
      QIL_setFastRescale(p, uint32_t(txt.rows), uint32_t(txt.cols)) != 0 ||
      (info.channels == 1 ? qil_appendDepthLut(p, run.grayTable, 0) : QIL_setRGBtoRGBMatrix(p, matrix, 3)) !=
          0 ||
      setTextBufferOut(p, run.textBlock, blockSize, 4, diffuse) != 0 ||
      qil_appendDepthLut(p, run.outputTable, 0) != 0 ||
      QIL_setRescale(p, uint32_t(enh.rows), uint32_t(enh.cols)) != 0 ||
      setImproveMap(p, uint32_t(map.xdpi)) != 0 ||
      setTagDataOut(p, &mapOut, QIL_callbackWriteBuffer, 8, 1, uint32_t(enh.cols)) != 0 ||
      QIL_setDataOut(p, &enhancedOut, QIL_callbackWriteBuffer, 0, 1, uint32_t(enh.cols * channels)) != 0)
    return -1;
  if (QIL_doProcess(p) != 0) return -1;
  // The text step may store a second process in run.process, so the first must be gone by then or
  // it would leak.
  QIL_destroyProcessADT(&run.process);

  const uint32_t textCols = uint32_t(txt.cols), textRows = uint32_t(txt.rows);
  // At 400 and 600 dpi the smoothing step reads the padded block and writes the caller's buffer
  // itself. At 300 dpi the block is either copied or despeckled.
  if (text.xdpi != 300) {
    if (QIL_textSmooth(run.textBlock, blockSize, text.buffer, uint32_t(text.size), textCols, textRows) != 0)
      return -1;
  } else if (diffuse) {
    // Drops the padding at the end of each row: for 2550 columns, 319 of every 320 bytes are
    // copied, so the rows lie tightly packed in the caller's buffer.
    const size_t packed = size_t(textPacked), aligned = size_t((txt.cols + 31) / 32) * 4;
    for (size_t r = 0; r < textRows; ++r)
      memcpy(text.buffer + r * packed, run.textBlock + r * aligned, packed);
  } else {
    // Reached with 300 dpi text and a text mode above 0. The finished block becomes the input of a
    // small process of its own, which despeckles it and writes rows of textPacked bytes through
    // the same bounded callback. Run releases this process on return.
    QIL_writeBufferContext textOut = {text.buffer, text.buffer, text.size};
    run.process = QIL_createProcessADT();
    if (run.process == nullptr) return -1;
    p = run.process;
    if (QIL_setBufferIn(p, run.textBlock, blockSize, 0, textRows, textCols, 1, 4, 1, 1, 0) != 0 ||
        QIL_setDespeckle(p, 0, 2) != 0 ||
        QIL_setDataOut(p, &textOut, QIL_callbackWriteBuffer, 0, 1, uint32_t(textPacked)) != 0 ||
        QIL_doProcess(p) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

QIL_API int QIL_segmentAndEnhanceScannedImage(QIL_scanImageInfo info, void *readContext,
                                              QIL_ReadFunction readFunction, void *reserved,
                                              const char *inputProfile, const char *outputProfile,
                                              QIL_scanEnhanceOptions options, QIL_scanOutputBuffer enhanced,
                                              QIL_scanOutputBuffer text, QIL_scanOutputBuffer map) {
  // Callers with 16-bit samples may use this entry too. Any depth other than 8 or 16 goes on to
  // the 8-bit version, whose attribute check refuses it.
  if (info.bitsPerSample == 16)
    return QIL_segmentAndEnhanceScannedImage16(info, readContext, readFunction, reserved, inputProfile,
                                               outputProfile, options, enhanced, text, map);
  return segmentAndEnhance<uint8_t>(info, readContext, readFunction, inputProfile, outputProfile, options,
                                    enhanced, text, map);
}

// Unlike the entry above, this one does not switch depth: 8-bit input is refused with -1. The
// unnamed pointer is ignored.
int QIL_segmentAndEnhanceScannedImage16(QIL_scanImageInfo info, void *readContext,
                                        QIL_ReadFunction readFunction, void *, const char *inputProfile,
                                        const char *outputProfile, QIL_scanEnhanceOptions options,
                                        QIL_scanOutputBuffer enhanced, QIL_scanOutputBuffer text,
                                        QIL_scanOutputBuffer map) {
  return segmentAndEnhance<uint16_t>(info, readContext, readFunction, inputProfile, outputProfile, options,
                                     enhanced, text, map);
}

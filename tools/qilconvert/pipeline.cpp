// The streamline of qilconvert.
#include "pipeline.h"

#include <sys/stat.h>

#include "image_types.h"
#include "uvoqil.h"

namespace qilconvert {

namespace {

/* The input's type: given by --raw, else told by the file's first bytes,
 * else by its extension (the library then reports what it finds). */
int32_t inputTypeOf(const Options &o) {
  if (o.rawInput) return QIL_ImageRaw;
  int32_t type = typeFromContents(o.input);
  return type >= 0 ? type : typeFromExtension(o.input);
}

bool sameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int addOperation(ProcessADT *p, const Operation &op) {
  switch (op.kind) {
    case Operation::Rotate:
      return QIL_setRotate(p, op.value, 1);
    case Operation::FlipHorizontal:
      return QIL_setHorizontalFlip(p);
    case Operation::FlipVertical:
      return QIL_setVerticalFlip(p);
    case Operation::BitDepth:
      return QIL_setBitDepth(p, op.value);
    case Operation::Rescale:
      return QIL_setRescale(p, op.rows, op.cols);
    case Operation::Crop:
      /* Both at most 2^31 - 1, so the last column and row fit. */
      return QIL_setCrop(p, op.x, op.y, op.x + op.cols - 1, op.y + op.rows - 1);
  }
  return -1;
}

bool keepsSixteenBits(const Options &o) {
  for (const Operation &op : o.operations)
    if (op.kind == Operation::BitDepth && op.value == 16) return true;
  return false;
}

/* Appends the input with its modifiers. Returns what failed, or "". */
std::string addInput(ProcessADT *p, const Options &o, int32_t type) {
  const RawGeometry &g = o.raw;
  if (QIL_setFileNameIn(p, o.input.c_str(), (uint32_t)type, g.rows, g.cols, g.channels, 1, g.bitsPerSample,
                        0) != 0)
    return "reading " + o.input;
  if (keepsSixteenBits(o) && QIL_setBitDepthIn(p, 16) != 0) return "keeping 16-bit samples of " + o.input;
  if (o.page > 0 && QIL_setImageToExtract(p, o.page) != 0)
    return "choosing page " + std::to_string(o.page) + " of " + o.input;
  return std::string();
}

/* Appends the output with its modifiers. Returns what failed, or "". */
std::string addOutput(ProcessADT *p, const Options &o) {
  if (QIL_setFileNameOut(p, o.output.c_str(), (uint32_t)o.outputType, 1) != 0)
    return std::string("writing ") + typeName(o.outputType) + " file " + o.output;
  if (o.compression >= 0) QIL_setCompressionType(p, (uint32_t)o.compression);
  if (o.quality >= 0) QIL_setJpegQuality(p, (uint32_t)o.quality, nullptr, nullptr, nullptr, nullptr);
  return std::string();
}

std::string buildAndRun(ProcessADT *p, const Options &o, ConversionResult *result) {
  std::string failure = addInput(p, o, result->inputType);
  if (!failure.empty()) return failure;
  for (const Operation &op : o.operations)
    if (addOperation(p, op) != 0) return "setting up the operations";
  failure = addOutput(p, o);
  if (!failure.empty()) return failure;
  if (QIL_doProcess(p) != 0) return "converting " + o.input + " to " + o.output;
  QIL_getImageInfoOut(p, &result->rows, &result->cols, &result->channels, &result->bitsPerSample, nullptr);
  return std::string();
}

}  // namespace

ConversionResult convert(const Options &o) {
  ConversionResult result;
  result.inputType = inputTypeOf(o);
  if (result.inputType < 0) {
    result.failure = "cannot tell the image type of " + o.input;
    return result;
  }
  if (sameFile(o.input, o.output)) {
    result.failure = "INPUT and OUTPUT are the same file";
    return result;
  }
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) {
    result.failure = "starting libuvoqil";
    return result;
  }
  result.failure = buildAndRun(p, o, &result);
  /* Encoded files are finished when the process record is destroyed. */
  QIL_destroyProcessADT(&p);
  result.ok = result.failure.empty();
  return result;
}

}  // namespace qilconvert

// The streamline of qilconvert.
#include "pipeline.h"

#include <string.h>

#include "image_types.h"
#include "operations.h"
#include "output_choice.h"
#include "uvoqil.h"

namespace qilconvert {

namespace {

/* The input's type: given by --raw, else told by the file's first bytes,
 * else by its extension (the library then reports what it finds). */
int32_t inputTypeOf(const Options &o, const std::string &path) {
  if (o.rawInput) return QIL_ImageRaw;
  int32_t type = typeFromContents(path);
  return type >= 0 ? type : typeFromExtension(path);
}

/* A process record destroyed with its scope; encoded files are finished
 * when it is destroyed. */
class Process {
 public:
  Process() : p_(QIL_createProcessADT()) {}
  ~Process() { close(); }
  void close() {
    if (p_ != nullptr) QIL_destroyProcessADT(&p_);
  }
  ProcessADT *get() const { return p_; }

 private:
  ProcessADT *p_;
};

class Builder {
 public:
  Builder(const Options &o, const std::string &input, int32_t type, LogReport *log)
      : o_(o), input_(input), type_(type), log_(log) {}

  /* Appends the input with its modifiers. Returns what failed, or "". */
  std::string addInput(ProcessADT *p, bool keepSixteenBits, bool keepAlpha) const {
    const RawGeometry &g = o_.raw;
    if (keepAlpha && QIL_setKeepAlphaChannels(p) != 0) return "keeping the alpha channel of " + o_.input;
    if (QIL_setFileNameIn(p, input_.c_str(), (uint32_t)type_, g.rows, g.cols, g.channels, 1, g.bitsPerSample,
                          0) != 0)
      return "reading " + o_.input;
    if (keepSixteenBits && QIL_setBitDepthIn(p, 16) != 0) return "keeping 16-bit samples of " + o_.input;
    if (o_.page > 0 && QIL_setImageToExtract(p, o_.page) != 0)
      return "choosing page " + std::to_string(o_.page) + " of " + o_.input;
    return std::string();
  }

  /* The input as its reader can deliver it, 16 bits and alpha kept. */
  std::string probe(ImageShape *s) const {
    Process p;
    if (p.get() == nullptr) return "starting libuvoqil";
    const RawGeometry &g = o_.raw;
    QIL_setKeepAlphaChannels(p.get());
    if (QIL_setFileNameIn(p.get(), input_.c_str(), (uint32_t)type_, g.rows, g.cols, g.channels, 1,
                          g.bitsPerSample, 0) != 0)
      return "reading " + o_.input;
    /* Refused by readers that deliver 8 bits only; the user did not ask. */
    const size_t mark = log_->mark();
    QIL_setBitDepthIn(p.get(), 16);
    log_->hideFrom(mark);
    if (o_.page > 0 && QIL_setImageToExtract(p.get(), o_.page) != 0)
      return "choosing page " + std::to_string(o_.page) + " of " + o_.input;
    if (QIL_getImageInfoIn(p.get(), &s->rows, &s->cols, &s->channels, &s->bits, nullptr) != 0 || !s->ok())
      return "reading " + o_.input;
    int alpha = QIL_getAlphaCountIn(p.get());
    s->alpha = alpha > 0 && (uint32_t)alpha < s->channels ? (uint32_t)alpha : 0;
    QIL_getImageResolution(p.get(), &s->xdpi, &s->ydpi);
    return std::string();
  }

  /* Appends the operations before `end`. Returns what failed, or "". */
  std::string addOperations(ProcessADT *p, size_t end) {
    LowPassFn lowPass = [this](size_t index, uint32_t rows, uint32_t cols, std::vector<uint8_t> *out) {
      return reduced(index, rows, cols, out);
    };
    for (size_t i = 0; i < end; ++i)
      if (appendOperation(p, prepared_, i, lowPass, &keep_) != 0)
        return "setting up " + prepared_[i].op.spelling;
    return std::string();
  }

  /* The image as it reaches operation `index`, reduced to rows x cols, in
   * a run of its own. */
  bool reduced(size_t index, uint32_t rows, uint32_t cols, std::vector<uint8_t> *out) {
    Process p;
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    bool ok = p.get() != nullptr && addInput(p.get(), plan_.keepSixteenBits, plan_.keepAlpha).empty() &&
              addOperations(p.get(), index).empty() && QIL_setRescale(p.get(), rows, cols) == 0 &&
              QIL_setBufferOut(p.get(), &buffer, &size, QIL_ImageRaw, 1) == 0 && QIL_doProcess(p.get()) == 0;
    p.close();
    if (ok && buffer != nullptr) out->assign(buffer, buffer + size);
    QIL_deleteBuffer(&buffer);
    return ok;
  }

  /* Works out what to keep and checks the operations and the output.
   * Returns "" or a usage error (*usage set) or a failure. */
  std::string plan(bool *usage, std::vector<std::string> *warnings) {
    ImageShape probed, input, output;
    std::string failure = probe(&probed);
    if (!failure.empty()) return failure;
    *usage = true;
    std::string error = chooseWhatToKeep(o_, probed, &plan_, &input);
    if (error.empty()) error = prepareOperations(o_.operations, input, &prepared_, &output);
    if (error.empty()) error = chooseCompression(o_, type_, output, &plan_);
    *warnings = plan_.warnings;
    if (error.empty()) *usage = false;
    return error;
  }

  std::string run(const std::string &output, ConversionResult *result) {
    Process p;
    if (p.get() == nullptr) return "starting libuvoqil";
    std::string failure = addInput(p.get(), plan_.keepSixteenBits, plan_.keepAlpha);
    if (failure.empty()) failure = addOperations(p.get(), prepared_.size());
    if (!failure.empty()) return failure;
    if (QIL_setFileNameOut(p.get(), output.c_str(), (uint32_t)o_.outputType, 1) != 0)
      return std::string("writing ") + typeName(o_.outputType) + " file " + o_.output;
    if (plan_.compression >= 0) QIL_setCompressionType(p.get(), (uint32_t)plan_.compression);
    if (o_.quality >= 0)
      QIL_setJpegQuality(p.get(), (uint32_t)o_.quality, nullptr, nullptr, nullptr, nullptr);
    if (QIL_doProcess(p.get()) != 0) return "converting " + o_.input + " to " + o_.output;
    QIL_getImageInfoOut(p.get(), &result->rows, &result->cols, &result->channels, &result->bitsPerSample,
                        nullptr);
    p.close();
    return std::string();
  }

 private:
  const Options &o_;
  const std::string &input_;
  int32_t type_;
  LogReport *log_;
  OutputPlan plan_;
  std::vector<PreparedOperation> prepared_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> keep_;
};

}  // namespace

ConversionResult convert(const Options &o, const std::string &input, const std::string &output,
                         LogReport *log) {
  ConversionResult result;
  result.inputType = inputTypeOf(o, input);
  if (result.inputType < 0) {
    result.failure = "cannot tell the image type of " + o.input;
    return result;
  }
  Builder builder(o, input, result.inputType, log);
  result.failure = builder.plan(&result.usageError, &result.warnings);
  if (result.failure.empty() || result.usageError) log->clear();
  if (result.failure.empty()) result.failure = builder.run(output, &result);
  result.ok = result.failure.empty();
  return result;
}

}  // namespace qilconvert

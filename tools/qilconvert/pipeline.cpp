// The streamline of qilconvert.
#include "pipeline.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "files.h"
#include "image_types.h"
#include "operations.h"
#include "output_choice.h"
#include "uvo_basics.h"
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

/* The ICC profile header's colour channels: gray, RGB or CMYK; 0 for
 * anything else. */
uint32_t profileChannels(const uint8_t *profile, uint32_t length) {
  if (profile == nullptr || length < 128) return 0;
  const std::string space(reinterpret_cast<const char *>(profile + 16), 4);
  return space == "GRAY" ? 1 : space == "RGB " ? 3 : space == "CMYK" ? 4 : 0;
}

/* A file of the input's own profile that colour conversions start from,
 * a temporary file removed with the object (or by a stop signal). */
class ProfileFile {
 public:
  ProfileFile() = default;
  ~ProfileFile() { removeTemporary(path_); }
  ProfileFile(const ProfileFile &) = delete;
  ProfileFile &operator=(const ProfileFile &) = delete;

  /* Writes the bytes once; "" when they could not be written. */
  const std::string &write(const uint8_t *bytes, uint32_t length) {
    if (path_.empty()) writeTemporaryFile("qilconvert-icc", bytes, length, &path_);
    return path_;
  }

 private:
  std::string path_;
};

class Builder {
 public:
  Builder(const Options &o, const std::string &input, int32_t type, uint32_t page, LogReport *log)
      : o_(o), input_(input), type_(type), page_(page), log_(log) {}

  /* Appends the input with its modifiers. Returns what failed, or "". */
  std::string addInput(ProcessADT *p, bool keepSixteenBits, bool keepAlpha) const {
    const RawGeometry &g = o_.raw;
    if (keepAlpha && QIL_setKeepAlphaChannels(p) != 0) return "keeping the alpha channel of " + o_.input;
    if (QIL_setFileNameIn(p, input_.c_str(), (uint32_t)type_, g.rows, g.cols, g.channels, 1, g.bitsPerSample,
                          0) != 0)
      return "reading " + o_.input;
    if (keepSixteenBits && QIL_setBitDepthIn(p, 16) != 0) return "keeping 16-bit samples of " + o_.input;
    return choosePage(p);
  }

  /* The page the run reads, where one is chosen. */
  std::string choosePage(ProcessADT *p) const {
    if (page_ == 0 || QIL_setImageToExtract(p, page_) == 0) return std::string();
    return "choosing page " + std::to_string(page_) + " of " + o_.input;
  }

  /* What failed when the input could not be read; the library's message
   * that follows names how many pages or images it has. */
  std::string readingFailure() const {
    if (page_ != 0 && type_ == QIL_ImagePdf)
      return "reading image " + std::to_string(page_) + " of " + o_.input +
             " (--page counts the images of a PDF, not its pages)";
    return "reading " + o_.input;
  }

  /* The input as its reader can deliver it, 16 bits and alpha kept, and
   * what it carries beside its pixels. */
  std::string probe(ImageShape *s, InputExtras *extras) const {
    Process p;
    if (p.get() == nullptr) return "starting libuvoqil";
    const RawGeometry &g = o_.raw;
    QIL_setPreserveMetadata(p.get());
    QIL_setKeepAlphaChannels(p.get());
    if (QIL_setFileNameIn(p.get(), input_.c_str(), (uint32_t)type_, g.rows, g.cols, g.channels, 1,
                          g.bitsPerSample, 0) != 0)
      return "reading " + o_.input;
    /* Refused by readers that deliver 8 bits only; the user did not ask. */
    {
      LogReport::OwnCall own(log_);
      QIL_setBitDepthIn(p.get(), 16);
    }
    std::string failure = choosePage(p.get());
    if (!failure.empty()) return failure;
    if (QIL_getImageInfoIn(p.get(), &s->rows, &s->cols, &s->channels, &s->bits, nullptr) != 0 || !s->ok())
      return readingFailure();
    int alpha = QIL_getAlphaCountIn(p.get());
    s->alpha = alpha > 0 && (uint32_t)alpha < s->channels ? (uint32_t)alpha : 0;
    QIL_getImageResolution(p.get(), &s->xdpi, &s->ydpi);
    const uint8_t *profile = nullptr;
    uint32_t length = 0;
    if (QIL_getICCProfileIn(p.get(), &profile, &length) == 0 && profile != nullptr) {
      s->hasProfile = true;
      if (profileChannels(profile, length) == s->colours()) s->profile = profile_.write(profile, length);
    }
    int kinds = QIL_getMetadataKindsIn(p.get());
    extras->metadataKinds = kinds > 0 ? kinds : 0;
    int pages = page_ == 0 ? QIL_getNumberOfImagesIn(p.get()) : 1;
    extras->pages = pages > 1 ? (uint32_t)pages : 1;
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

  /* The depth the input delivers without its alpha channel, or `planned`
   * when that cannot be told. */
  uint32_t bitsWithoutAlpha(uint32_t planned) const {
    Process p;
    uint32_t bits = 0;
    return p.get() != nullptr && addInput(p.get(), plan_.keepSixteenBits, false).empty() &&
                   QIL_getImageInfoIn(p.get(), nullptr, nullptr, nullptr, &bits, nullptr) == 0 && bits != 0
               ? bits
               : planned;
  }

  /* Works out what to keep and checks the operations and the output.
   * Returns "" or a usage error (*usage set) or a failure. */
  std::string plan(bool *usage, std::vector<std::string> *warnings) {
    ImageShape probed, input, output;
    InputExtras extras;
    std::string failure = probe(&probed, &extras);
    if (!failure.empty()) return failure;
    *usage = true;
    std::string error = chooseWhatToKeep(o_, type_, probed, &plan_, &input);
    /* A reader may deliver another depth without the alpha: a 1-bit PNG
     * with a transparent colour comes as 8-bit gray and alpha, and as 1-bit
     * gray without it. */
    auto takeDepthWithoutAlpha = [&]() {
      if (probed.alpha != 0 && !plan_.keepAlpha) input.bits = bitsWithoutAlpha(input.bits);
    };
    takeDepthWithoutAlpha();
    std::vector<Operation> operations = plan_.leading;
    operations.insert(operations.end(), o_.operations.begin(), o_.operations.end());
    std::string alphaStop;
    if (error.empty()) error = prepareOperations(operations, input, &prepared_, &output, &alphaStop);
    /* An operation that cannot carry the alpha channel: the input drops it. */
    if (error.empty() && !alphaStop.empty() && plan_.keepAlpha) {
      error = dropAlphaFor(o_, alphaStop, &plan_, &input);
      takeDepthWithoutAlpha();
      prepared_.clear();
      if (error.empty()) error = prepareOperations(operations, input, &prepared_, &output);
    }
    if (error.empty()) {
      std::vector<PreparedOperation> fitted;
      error = prepareOperations(fitToOutput(o_, output, &plan_), output, &fitted, &output);
      prepared_.insert(prepared_.end(), fitted.begin(), fitted.end());
    }
    if (error.empty()) error = chooseCompression(o_, type_, output, &plan_);
    if (error.empty()) chooseExtras(o_, type_, extras, output, &plan_);
    *warnings = plan_.warnings;
    if (error.empty()) *usage = false;
    return error;
  }

  /* Pages the output receives: every page of the input from 1 to the
   * count, or the one page chosen. */
  uint32_t pages() const { return plan_.pages; }

  /* Writes the page into `output`, a new file, or added to it (append). */
  std::string run(const std::string &output, bool append, ConversionResult *result) {
    Process p;
    if (p.get() == nullptr) return "starting libuvoqil";
    if (plan_.preserveMetadata && QIL_setPreserveMetadata(p.get()) != 0)
      return "keeping the metadata of " + o_.input;
    std::string failure = addInput(p.get(), plan_.keepSixteenBits, plan_.keepAlpha);
    if (failure.empty()) failure = addOperations(p.get(), prepared_.size());
    if (!failure.empty()) return failure;
    const int set = append ? QIL_setFileNameAppend(p.get(), output.c_str(), (uint32_t)o_.outputType, 1)
                           : QIL_setFileNameOut(p.get(), output.c_str(), (uint32_t)o_.outputType, 1);
    if (set != 0) return std::string("writing ") + typeName(o_.outputType) + " file " + o_.output;
    if (plan_.compression >= 0) QIL_setCompressionType(p.get(), (uint32_t)plan_.compression);
    if (o_.quality >= 0)
      QIL_setJpegQuality(p.get(), (uint32_t)o_.quality, nullptr, nullptr, nullptr, nullptr);
    if (QIL_doProcess(p.get()) != 0)
      return "converting " + o_.input +
             (append || plan_.pages > 1 ? " page " + std::to_string(std::max(page_, 1u)) : std::string()) +
             " to " + o_.output;
    QIL_getImageInfoOut(p.get(), &result->rows, &result->cols, &result->channels, &result->bitsPerSample,
                        nullptr);
    p.close();
    return std::string();
  }

 private:
  const Options &o_;
  const std::string &input_;
  int32_t type_;
  uint32_t page_; /* 1-based; 0: the reader's default page */
  mutable ProfileFile profile_;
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
    struct stat st;
    const bool empty = stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    result.failure = "cannot tell the image type of " + o.input + (empty ? ": the file is empty" : "");
    return result;
  }
  std::vector<std::unique_ptr<Builder>> pages;
  pages.push_back(std::make_unique<Builder>(o, input, result.inputType, o.page, log));
  result.failure = pages[0]->plan(&result.usageError, &result.warnings);
  /* Every further page is planned before anything is written, so that a
   * page the output cannot take stops the run before it starts. */
  for (uint32_t page = 2; result.failure.empty() && page <= pages[0]->pages(); ++page) {
    pages.push_back(std::make_unique<Builder>(o, input, result.inputType, page, log));
    std::vector<std::string> warnings;
    result.failure = pages.back()->plan(&result.usageError, &warnings);
    for (const std::string &w : warnings)
      if (std::find(result.warnings.begin(), result.warnings.end(), w) == result.warnings.end())
        result.warnings.push_back(w);
  }
  if (result.failure.empty() || result.usageError) log->clear();
  /* The pages of a multi-page output go into one temporary file beside it,
   * put in place when every page is in: the output is replaced whole or not
   * at all, a stop signal removes the temporary file with the others, and
   * each page is appended where it is instead of the library copying the
   * pages before it once a page. A PDF document is staged the same way: its
   * pages are added to the temporary file, never to the file it replaces. */
  uvo_OutputStaging staging = {};
  const bool staged = result.failure.empty() && pages.size() > 1 &&
                      uvo_StageOutput(output.c_str(), &staging) == UVO_OUTPUT_STAGED;
  const std::string target = staged ? std::string(staging.temp) : output;
  for (size_t i = 0; result.failure.empty() && i < pages.size(); ++i) {
    result.failure = pages[i]->run(target, i > 0, &result);
    if (result.failure.empty()) ++result.pages;
  }
  if (staged && result.failure.empty() && uvo_CommitOutput(&staging) != 0)
    result.failure = "putting " + o.output + " in place: " + strerror(errno);
  if (staged) uvo_DropOutput(&staging);
  result.ok = result.failure.empty();
  return result;
}

}  // namespace qilconvert

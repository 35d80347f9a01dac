// Output choices of qilconvert.
#include "output_choice.h"

#include "image_types.h"
#include "io/formats.h"
#include "uvoqil.h"

namespace qilconvert {

namespace {

bool asksForDepth(const Options &o, int32_t bits) {
  for (const Operation &op : o.operations)
    if (op.kind == Operation::BitDepth && op.value == bits) return true;
  return false;
}

/* Why a compression cannot code the image, or "". */
std::string unfit(int32_t compression, int32_t outputType, const ImageShape &s) {
  const std::string bits = std::to_string(s.bits) + "-bit";
  if ((compression == QIL_CompressG3 || compression == QIL_CompressG4) && s.bits != 1)
    return "codes 1-bit images, and this one has " + bits + " samples";
  if (compression != QIL_CompressJpeg) return std::string();
  if (s.bits == 1) return "codes 8-bit images, and this one is 1-bit";
  if (s.alpha != 0) return "holds no alpha channel (give --alpha drop)";
  if (s.channels != 1 && s.channels != 3)
    return "codes gray and RGB images, not " + std::to_string(s.channels) + " channels";
  if (s.bits == 16 && outputType == QIL_ImageTiff)
    return "in TIFF holds 8-bit samples, and this one has 16-bit samples";
  return std::string();
}

/* Whether the output holds the image's alpha channel: gray or RGB with
 * alpha where the format keeps alpha; CMYK with alpha where it has a layout
 * for it, or where CMYK becomes RGB on the way (fitToOutput). */
bool holdsAlphaOf(const QIL_Format *format, const ImageShape &s) {
  if (format == nullptr || !format->has(QIL_Format::KeepsAlpha)) return false;
  if (s.colours() != 4) return true;
  return format->cmykAlphaLayout != 0 ||
         (format->family == QIL_FormatFamily::Coded && format->cmykLayout == 0);
}

Operation ownOperation(Operation::Kind kind, const std::string &spelling) {
  Operation op;
  op.kind = kind;
  op.spelling = spelling;
  return op;
}

}  // namespace

std::string chooseWhatToKeep(const Options &o, int32_t inputType, const ImageShape &probed, OutputPlan *plan,
                             ImageShape *input) {
  const char *out = typeName(o.outputType);
  const QIL_Format *format = qil_format((uint32_t)o.outputType);
  *input = probed;
  std::vector<std::string> dropped; /* what the output cannot hold */
  if (probed.bits == 16) {
    const bool holds = holdsSixteenBits(o.outputType);
    plan->keepSixteenBits = holds && !asksForDepth(o, 8);
    if (!holds && !asksForDepth(o, 8)) dropped.push_back("its 16-bit samples are reduced to 8 bits");
    /* Raw rows come at the depth the caller gave: reduced by the first
     * operation instead of by the reader. */
    if (!plan->keepSixteenBits && qil_hasRawRows((uint32_t)inputType)) {
      Operation reduce = ownOperation(Operation::BitDepth, "(16-bit raw samples to 8 bits)");
      reduce.value = 8;
      plan->leading.push_back(reduce);
    } else if (!plan->keepSixteenBits) {
      input->bits = 8;
    }
  }
  if (asksForDepth(o, 16)) plan->keepSixteenBits = true;
  const bool holdsAlpha = holdsAlphaOf(format, probed);
  if (o.alpha == AlphaChoice::Keep && !holdsAlpha)
    return std::string("--alpha keep: ") + out + " output has no alpha channel";
  if (probed.alpha != 0) {
    plan->keepAlpha = holdsAlpha && o.alpha != AlphaChoice::Drop;
    if (!holdsAlpha && o.alpha == AlphaChoice::Default) dropped.push_back("its alpha channel is dropped");
    if (!plan->keepAlpha) {
      input->channels -= probed.alpha;
      input->alpha = 0;
    }
  }
  if (!dropped.empty())
    plan->warnings.push_back(std::string(out) + " output cannot hold all of the input: " + dropped[0] +
                             (dropped.size() > 1 ? " and " + dropped[1] : std::string()));
  return std::string();
}

void chooseExtras(const Options &o, int32_t inputType, const InputExtras &extras, const ImageShape &output,
                  OutputPlan *plan) {
  const char *out = typeName(o.outputType);
  const QIL_Format *format = qil_format((uint32_t)o.outputType);
  const uint8_t keeps = format != nullptr ? format->keeps : 0;
  /* EXIF and XMP go through the output's writer. A file going whole into
   * an output of another kind keeps its stored data only without them,
   * which matters more, but for a JPEG wrapped into a TIFF, whose EXIF
   * block and XMP packet go with it (and through the writer when the
   * library stands the image upright instead). */
  const QIL_WholeFile from = qil_wholeFileRole((uint32_t)inputType);
  const bool wrapped = o.operations.empty() && from != QIL_WholeFile::None &&
                       from != qil_wholeFileRole((uint32_t)o.outputType);
  const int carried = wrapped ? keeps & (QIL_KeepsExif | QIL_KeepsXmp) : keeps;
  plan->preserveMetadata = (carried & (QIL_KeepsExif | QIL_KeepsXmp)) != 0 &&
                           (extras.metadataKinds & (QIL_MetadataExif | QIL_MetadataXmp)) != 0;
  std::vector<std::string> dropped;
  if (output.hasProfile && (keeps & QIL_KeepsIcc) == 0) dropped.push_back("ICC profile");
  if ((extras.metadataKinds & QIL_MetadataExif) != 0 && (carried & QIL_KeepsExif) == 0)
    dropped.push_back("EXIF data");
  if ((extras.metadataKinds & QIL_MetadataXmp) != 0 && (carried & QIL_KeepsXmp) == 0)
    dropped.push_back("XMP data");
  if (!dropped.empty()) {
    std::string list;
    for (size_t i = 0; i < dropped.size(); ++i)
      list += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
    plan->warnings.push_back(std::string(out) + " output cannot hold the input's " + list +
                             (dropped.size() > 1 ? ": they are dropped" : ": it is dropped"));
  }
  plan->pages = 1;
  if (o.page != 0 || extras.pages <= 1) return;
  if ((keeps & QIL_KeepsPages) != 0) {
    plan->pages = extras.pages;
    return;
  }
  plan->warnings.push_back(std::string(out) + " output holds one page: the first of the input's " +
                           std::to_string(extras.pages) + " pages is written (--page N chooses another)");
}

std::string dropAlphaFor(const Options &o, const std::string &stopper, OutputPlan *plan, ImageShape *input) {
  if (!plan->keepAlpha || input->alpha == 0) return std::string();
  if (o.alpha == AlphaChoice::Keep) return "--alpha keep: " + stopper + " cannot carry the alpha channel";
  plan->keepAlpha = false;
  input->channels -= input->alpha;
  input->alpha = 0;
  plan->warnings.push_back(stopper + " cannot carry the alpha channel: it is dropped");
  return std::string();
}

std::vector<Operation> fitToOutput(const Options &o, const ImageShape &output, OutputPlan *plan) {
  std::vector<Operation> steps;
  const QIL_Format *format = qil_format((uint32_t)o.outputType);
  if (format == nullptr || format->family != QIL_FormatFamily::Coded) return steps;
  if (output.bits == 1 && format->outputDepths != 0 && (format->outputDepths & QIL_Depth1) == 0)
    steps.push_back(ownOperation(Operation::Gray, "(1-bit to 8-bit gray)"));
  if (output.bits != 1 && output.colours() == 4 && format->cmykLayout == 0) {
    Operation toRgb = ownOperation(Operation::Profile, "(CMYK to sRGB)");
    toRgb.path = kSystemCmykProfile;
    toRgb.path2 = kSystemSrgbProfile;
    steps.push_back(toRgb);
    plan->warnings.push_back(std::string(typeName(o.outputType)) +
                             " output holds no CMYK: converted to sRGB from " + kSystemCmykProfile);
  }
  return steps;
}

std::string chooseCompression(const Options &o, int32_t inputType, const ImageShape &output,
                              OutputPlan *plan) {
  const std::string out = typeName(o.outputType);
  if (output.bits == 16 && !holdsSixteenBits(o.outputType))
    return out + " holds 8-bit samples, not 16: --bit-depth 16 cannot be written to it";
  const std::string offered = offeredCompressions(o.outputType);
  if (o.compression >= 0) {
    const std::string asked = std::string("--compression ") + compressionName(o.compression);
    if (offered.empty()) return asked + ": " + out + " output offers no choice of compression";
    if (!offersCompression(o.outputType, o.compression))
      return asked + ": " + out + " output offers " + offered;
    const std::string why = unfit(o.compression, o.outputType, output);
    if (!why.empty()) {
      std::string fitting;
      for (int32_t c :
           {QIL_CompressNone, QIL_CompressG3, QIL_CompressG4, QIL_CompressJpeg, QIL_CompressFlate})
        if (offersCompression(o.outputType, c) && unfit(c, o.outputType, output).empty())
          fitting += std::string(fitting.empty() ? "" : ", ") + compressionName(c);
      return asked + " " + why + ": for this image " + out + " output offers " + fitting;
    }
    plan->compression = o.compression;
    return std::string();
  }
  if (offered.empty()) return std::string();
  /* A JPEG file going whole into TIFF or PDF stays as it is where the
   * output holds its data (CMYK in TIFF is stored losslessly instead). */
  const QIL_WholeFile to = qil_wholeFileRole((uint32_t)o.outputType);
  if (qil_wholeFileRole((uint32_t)inputType) == QIL_WholeFile::JpegStream && o.operations.empty() &&
      offersCompression(o.outputType, QIL_CompressJpeg) && output.bits == 8 && output.alpha == 0 &&
      qil_storesJpegData((uint32_t)o.outputType, output.channels)) {
    plan->compression = QIL_CompressJpeg;
    return std::string();
  }
  /* A TIFF page going whole into TIFF or PDF gets the library's default,
   * which keeps the page's stored data where the output can hold it (JPEG
   * stays JPEG, fax stays fax) and stores the rest losslessly; a 1-bit page
   * that is not G4 would go into a PDF as raw samples, so G4 is asked. */
  if (qil_wholeFileRole((uint32_t)inputType) == QIL_WholeFile::TiffPages && o.operations.empty() &&
      (to == QIL_WholeFile::TiffPages || to == QIL_WholeFile::PdfDocument)) {
    if (to == QIL_WholeFile::PdfDocument && output.bits == 1) plan->compression = QIL_CompressG4;
    return std::string();
  }
  /* 1-bit images get the library's default, fax coding where the output
   * has it; deeper ones are stored losslessly, compressed where the output
   * compresses without loss. */
  if (output.bits != 1 && offersCompression(o.outputType, QIL_CompressFlate))
    plan->compression = QIL_CompressFlate;
  return std::string();
}

}  // namespace qilconvert

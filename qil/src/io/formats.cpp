/* The format table and its look-ups. */
#include "io/formats.h"

#include <string.h>
#include <strings.h>

#include "ryx_codes.h"

namespace {

using F = QIL_FormatFamily;
using Ink = QIL_InkRule;
using Rule = QIL_ChannelRule;
using T = QIL_Format; /* T::Appendable and the other traits */

// The value is 1 | 2 = 3. PNG, JPEG 2000, PSD, PDF and camera raw use plain QIL_InFile instead, so
// asking qil_readsFrom about a memory buffer gives false for them.
constexpr uint8_t kFileBuffer = QIL_InFile | QIL_InBuffer;
// Despite its name this is 1 | 2 | 4 = 7 and leaves out the band bit. A row that can also write
// band files adds kBand, as JPEG does, for 15.
constexpr uint8_t kAllOut = QIL_OutFile | QIL_OutBuffer | QIL_OutFunction;
// This has the same value, 3, as kFileBuffer, because the input and output bits are numbered
// alike. The compiler cannot tell the two apart, so take care which of readFrom and writeTo gets
// which.
constexpr uint8_t kFileBufferOut = QIL_OutFile | QIL_OutBuffer;
// Where it stands alone, as for run-length raw and JPEG XR, the type can be written only as a band
// file, and QIL_setFileOut refuses it.
constexpr uint8_t kBand = QIL_OutBand;

// The refusal messages go with outputDepths: a row with a depth mask names one, and a row with 0
// there has nullptr. Keep the two fields in step when a format gains or loses a depth.
const char kNoJpeg1Bit[] = "QIL_outputGetAttribute: ERROR - cannot JPEG 1-bit images\n";
const char kG4Only1Bit[] =
    "QIL_outputGetAttribute: ERROR - CCITT Group 4 compression onlyworks for 1-bit images\n";
const char kNoJpeg2000OneBit[] = "QIL_outputGetAttribute: ERROR - cannot JPEG2000 1-bit images\n";

// clang-format off
// The compressions callers choose among for the outputs that offer a choice.
constexpr uint8_t kTiffCompressions = QIL_CompressBit(QIL_CompressNone) | QIL_CompressBit(QIL_CompressG3) |
                                      QIL_CompressBit(QIL_CompressG4) | QIL_CompressBit(QIL_CompressJpeg) |
                                      QIL_CompressBit(QIL_CompressFlate);
// Each compression is one bit of a uint8_t, so a QIL_CompressType numbered 8 or above would be cut
// off to 0 and silently never offered. Group 3 is offered for TIFF but not here.
constexpr uint8_t kPdfCompressions = QIL_CompressBit(QIL_CompressNone) | QIL_CompressBit(QIL_CompressG4) |
                                     QIL_CompressBit(QIL_CompressJpeg) | QIL_CompressBit(QIL_CompressFlate);
constexpr uint8_t kPostScriptCompressions = QIL_CompressBit(QIL_CompressNone) | QIL_CompressBit(QIL_CompressFlate);
// What the outputs that keep more than pixels keep of their input.
constexpr uint8_t kJpegKeeps = QIL_KeepsIcc | QIL_KeepsExif | QIL_KeepsXmp;
// All four bits are set, 1 | 2 | 4 | 8 = 15.
constexpr uint8_t kTiffKeeps = QIL_KeepsIcc | QIL_KeepsExif | QIL_KeepsXmp | QIL_KeepsPages;
// The value is 1 | 8 = 9: EXIF and XMP are not kept, so they fall to the converter's warning.
constexpr uint8_t kPdfKeeps = QIL_KeepsIcc | QIL_KeepsPages;
// A PostScript file is written whole from one document: a later run
// cannot add pages to it.
constexpr uint8_t kPostScriptKeeps = QIL_KeepsIcc;

// The rows are filled in by position, so their values must follow the field order of QIL_Format
// exactly; many neighbours are small integers, and two swapped ones would still compile. Signature
// lengths are written out because several signatures contain zero bytes: strlen would stop after
// "8BPS" and could not tell PSD from PSB, which differ in the sixth byte. Signature slots a row
// leaves out become null with length 0.
const QIL_Format kFormats[] = {
  // type, name, family, code, ASCII85 code, read from, write to, output depths, depth refusal,
  //   traits (T::...; 0: none),
  //   compressions, what is kept beside the pixels, CMYK layouts (4 channels, 1-bit, CMYK with alpha),
  //   ink, extensions, signatures, whole-file shortcut role, channel rule,
  //   where the resolution is read from (in which unit), how it is written
  {QIL_ImageRaw, "raw", F::Raw, ryxRAW, 0, QIL_InFile | QIL_InBuffer | QIL_InFunction, kAllOut | kBand, 0, nullptr,
   0,
   0, 0, 0, 0, 0, Ink::FromFile,
   "", {}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImageJpeg, "JPEG", F::Coded, ryxJPEG, ryxJPEGASC85, kFileBuffer, kAllOut | kBand, QIL_Depth8, kNoJpeg1Bit,
   T::Metadata,
   0, kJpegKeeps, ryxRAWCMYK, ryxRAWCMYK, 0, Ink::FromCaller,
   "jpg jpeg", {{"\xFF\xD8\xFF", 3}}, QIL_WholeFile::JpegStream, Rule::AsDelivered,
   "JFIF density, per inch or per cm; else EXIF, per inch or per cm", QIL_ResolutionOut::PerInch},
  {QIL_ImageTiff, "TIFF", F::Coded, ryxTIFF, 0, kFileBuffer, kFileBufferOut, 0, nullptr,
   T::Appendable | T::ReadsPages | T::RecordsOrientation | T::HeaderGivesDepth | T::WritesSixteenBits |
       T::Metadata | T::KeepsAlpha,
   kTiffCompressions, kTiffKeeps, ryxRAWCMYK, ryxRAWCMYK1, ryxRAWCMYKALPHA, Ink::FromFile,
   "tif tiff", {{"II*\0", 4}, {"MM\0*", 4}, {"II+\0", 4}, {"MM\0+", 4}}, QIL_WholeFile::TiffPages, Rule::AsDelivered,
   "resolution tags, per inch or per cm", QIL_ResolutionOut::PerInch},
  {QIL_ImageCcittG4, "CCITT G4", F::Fax, ryxG4, ryxG4ASC85, kFileBuffer, kAllOut, QIL_Depth1, kG4Only1Bit,
   0,
   0, 0, 0, 0, 0, Ink::WhiteIsZero,
   "", {}, QIL_WholeFile::G4Stream, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImageBmp, "BMP", F::Coded, ryxBMP, 0, kFileBuffer, kFileBufferOut, 0, nullptr,
   0,
   0, 0, 0, 0, 0, Ink::FromCallerInBuffer,
   "bmp", {{"BM", 2}}, QIL_WholeFile::None, Rule::AsDelivered,
   "header, pixels per metre", QIL_ResolutionOut::PerMetre},
  {QIL_ImagePng, "PNG", F::Coded, ryxPNG, 0, QIL_InFile, QIL_OutFile, 0, nullptr,
   T::HeaderGivesDepth | T::WritesSixteenBits | T::KeepsAlpha | T::ReadsIcc,
   0, 0, 0, 0, 0, Ink::BlackIsZero,
   "png", {{"\x89PNG\r\n\x1A\n", 8}}, QIL_WholeFile::None, Rule::AsDelivered,
   "pHYs chunk, pixels per metre", QIL_ResolutionOut::PerMetreWhenKnown},
  {QIL_ImageJp2, "JPEG 2000 (JP2)", F::Coded, ryxJP2, 0, QIL_InFile, kAllOut | kBand, QIL_Depth8 | QIL_Depth16,
   kNoJpeg2000OneBit,
   T::HeaderGivesDepth | T::WritesSixteenBits | T::ReadsIcc,
   0, 0, ryxRAWCMYK, ryxRAWCMYK, 0, Ink::FromFile,
   "jp2", {{"\0\0\0\x0CjP  \r\n\x87\n", 12}}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImageJ2k, "JPEG 2000 code stream", F::Coded, ryxJ2K, 0, QIL_InFile, kAllOut | kBand, QIL_Depth8 | QIL_Depth16,
   kNoJpeg2000OneBit,
   T::HeaderGivesDepth | T::WritesSixteenBits,
   0, 0, ryxRAWCMYK, ryxRAWCMYK, 0, Ink::FromFile,
   "j2k", {{"\xFF\x4F\xFF\x51", 4}}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImagePsd, "PSD", F::Coded, ryxPSD, 0, QIL_InFile, 0, 0, nullptr,
   T::HeaderGivesDepth | T::ReadsIcc,
   0, 0, 0, 0, 0, Ink::FromFile,
   "psd", {{"8BPS\0\x01", 6}}, QIL_WholeFile::None, Rule::LayeredComposite,
   "resolution resource, per inch", QIL_ResolutionOut::None},
  {QIL_ImagePostScript, "PostScript", F::PdfLibrary, 0, 0, 0, QIL_OutFile, 0, nullptr,
   T::Appendable | T::RecordsOrientation,
   kPostScriptCompressions, kPostScriptKeeps, 0, 0, 0, Ink::FromFile,
   "ps", {}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::PageSize},
  {QIL_ImagePdf, "PDF", F::PdfLibrary, 0, 0, QIL_InFile, QIL_OutFile, 0, nullptr,
   T::Appendable | T::ReadsPages | T::RecordsOrientation | T::HeaderGivesDepth | T::WritesSixteenBits |
       T::ReadsIcc,
   kPdfCompressions, kPdfKeeps, 0, 0, 0, Ink::FromFile,
   "pdf", {{"%PDF-", 5}}, QIL_WholeFile::PdfDocument, Rule::AsDelivered,
   "the image's size on its page", QIL_ResolutionOut::PageSize},
  {QIL_ImageCameraRaw, "camera raw", F::Coded, ryxDCRAW, 0, QIL_InFile, 0, 0, nullptr,
   0,
   0, 0, 0, 0, 0, Ink::FromFile,
   "", {}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImageCompressedRaw, "LZW raw", F::CompressedRaw, ryxLZW, 0, kFileBuffer, kFileBufferOut | kBand, 0, nullptr,
   T::TakesAnyChannels,
   0, 0, ryxRAWCMYK, ryxRAWCMYK, 0, Ink::FromCaller,
   "", {}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImageFlateRaw, "Flate raw", F::CompressedRaw, ryxFLATE, 0, kFileBuffer, kFileBufferOut | kBand, 0, nullptr,
   T::TakesAnyChannels,
   0, 0, ryxRAWCMYK, ryxRAWCMYK, 0, Ink::FromCaller,
   "", {}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImageCompressedRaw2, "run-length raw", F::CompressedRaw, ryxRLE, 0, kFileBuffer, kBand, 0, nullptr,
   T::TakesAnyChannels,
   0, 0, ryxRAWCMYK, ryxRAWCMYK, 0, Ink::FromCaller,
   "", {}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImageCcittG3, "CCITT G3", F::Fax, ryxG3, 0, kFileBuffer, kFileBufferOut, 0, nullptr,
   0,
   0, 0, 0, 0, 0, Ink::WhiteIsZero,
   "", {}, QIL_WholeFile::None, Rule::AsDelivered,
   "", QIL_ResolutionOut::None},
  {QIL_ImagePsb, "PSB", F::Coded, ryxPSB, 0, QIL_InFile, 0, 0, nullptr,
   T::HeaderGivesDepth | T::ReadsIcc,
   0, 0, 0, 0, 0, Ink::FromFile,
   "psb", {{"8BPS\0\x02", 6}}, QIL_WholeFile::None, Rule::LayeredComposite,
   "resolution resource, per inch", QIL_ResolutionOut::None},
  {QIL_ImageJpegXr, "JPEG XR", F::Coded, ryxWMP, 0, QIL_InFile, kBand, 0, nullptr,
   T::HeaderGivesDepth | T::WritesSixteenBits | T::KeepsAlpha | T::ReadsIcc,
   0, 0, ryxRAWCMYK, 0, 0, Ink::FromFile,
   "jxr wdp", {{"II\xBC", 3}}, QIL_WholeFile::None, Rule::AsDelivered,
   "per inch; 96 when the stream states none", QIL_ResolutionOut::PerInch},
};
// clang-format on

constexpr size_t kCount = sizeof kFormats / sizeof kFormats[0];

/* Whether the space-separated list holds word (any case). */
bool listHolds(const char *list, const char *word) {
  // The length is compared before the letters, so that a mere prefix does not match: "jp" is not
  // found in "jpg jpeg". For "JPEG" the first entry has length 3, not 4, and is passed over; the
  // second has length 4 and matches without regard to case.
  const size_t n = strlen(word);
  if (n == 0) return false;
  for (const char *p = list; *p != '\0';) {
    const char *end = strchr(p, ' ');
    // The last entry has no space after it, so its length runs to the end of the string.
    const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len == n && strncasecmp(p, word, n) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

}  // namespace

// The search compares the type field and does not use the number as an index, so a row's place in
// the table does not matter here. The result points into the constant table: it stays valid for
// the whole run and is not to be freed.
const QIL_Format *qil_format(uint32_t type) {
  for (const QIL_Format &f : kFormats)
    if (f.type == type) return &f;
  return nullptr;
}

// The count comes from the size of the array, so a new row is included by itself. The pointer
// count is written without a test and must not be null.
const QIL_Format *qil_formats(size_t *count) {
  *count = kCount;
  return kFormats;
}

// Types with an empty extension list, such as raw, fax and camera raw, can never be the answer.
// The first row that matches wins, so an extension should stand in one row only.
int32_t qil_formatFromExtension(const char *extension) {
  if (extension == nullptr) return -1;
  for (const QIL_Format &f : kFormats)
    if (listHolds(f.extensions, extension)) return static_cast<int32_t>(f.type);
  return -1;
}

// The null test skips unused signature slots. Without it their length of 0 would fit any input,
// and raw, the first row, would be taken for every file. A head shorter than a signature cannot
// match it, so a caller should supply at least 12 bytes, the longest one here (JP2).
int32_t qil_formatFromSignature(const uint8_t *head, size_t length) {
  for (const QIL_Format &f : kFormats)
    for (const QIL_FormatSignature &s : f.signatures)
      if (s.bytes != nullptr && length >= s.length && memcmp(head, s.bytes, s.length) == 0)
        return static_cast<int32_t>(f.type);
  return -1;
}

bool qil_formatHas(uint32_t type, QIL_Format::Trait trait) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && f->has(trait);
}

// QIL_setBitDepthIn relies on this to accept 16 bits for raw rows only when the caller already
// described them as 16-bit.
bool qil_hasRawRows(uint32_t type) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && (f->family == F::Raw || f->family == F::CompressedRaw);
}

bool qil_isCompressedRaw(uint32_t type) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && f->family == F::CompressedRaw;
}

// True for PostScript as well as PDF. The file output uses it to leave out its own temporary file
// for these types.
bool qil_isPdfLibraryType(uint32_t type) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && f->family == F::PdfLibrary;
}

// Camera raw is not among them in spite of its name: its family is Coded.
bool qil_takesCallerGeometry(uint32_t type) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && (f->family == F::Raw || f->family == F::CompressedRaw || f->family == F::Fax);
}

// Plain raw is left out though it has no header either, so this is not interchangeable with
// qil_takesCallerGeometry.
bool qil_isHeaderless(uint32_t type) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && (f->family == F::CompressedRaw || f->family == F::Fax);
}

bool qil_isFaxStream(uint32_t type) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && f->family == F::Fax;
}

// Every kind asked for must be present, not just one. CCITT G4 has 3, so asking for file and
// function together (5) leaves 3 & 5 = 1 and gives false. With kinds 0 any known type gives true.
bool qil_readsFrom(uint32_t type, uint8_t kinds) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && (f->readFrom & kinds) == kinds;
}

// None is also the role of known types such as BMP, so it does not show that a number is unknown.
QIL_WholeFile qil_wholeFileRole(uint32_t type) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr ? f->wholeFile : QIL_WholeFile::None;
}

// As with qil_readsFrom, all the kinds must be present. PSD, PSB and camera raw have 0 here and
// are refused for every output.
bool qil_writesTo(uint32_t type, uint8_t kinds) {
  const QIL_Format *f = qil_format(type);
  return f != nullptr && (f->writeTo & kinds) == kinds;
}

// Only the channel count is seen: four channels are taken to be CMYK, and the sample depth is not
// tested. A caller must rule out RGB with alpha and other depths itself.
bool qil_storesJpegData(uint32_t type, uint32_t channels) {
  switch (qil_wholeFileRole(type)) {
    case QIL_WholeFile::JpegStream:
    case QIL_WholeFile::PdfDocument:
      return channels == 1 || channels == 3 || channels == 4;
    case QIL_WholeFile::TiffPages:
      /* A TIFF page's JPEG compression codes gray and RGB only. */
      return channels == 1 || channels == 3;
    // PostScript ends here too, since its whole-file role is None although it shares the PDF
    // family.
    default:
      return false;
  }
}

// Image types by name, extension and signature, read from the library's
// format table.
#include "image_types.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <strings.h>
#include "uvoqil.h"

#include "io/formats.h"
#include "ryxcore.h"

namespace qilconvert {

namespace {

// Answers questions about image types from the library's format table, and prints that table as
// two listings. A type is a number and a negative one means no type, so the functions that take
// one test the sign before asking qil_format and then allow for a null result. An input file is
// told by its signature first, and the camera-raw module is tried only when that leaves doubt. A
// listing is an array of columns, each pairing a heading with a function that turns a table row
// into a cell, and one template prints either listing. Nothing is remembered between calls.
const uint16_t kDngVersionTag = 50706;

// Assembles the value byte by byte, so neither the host's byte order nor alignment matters: the
// bytes 01 02 give 513 when little is set and 258 when it is not. At most 4 bytes fit the result.
uint32_t readUnsigned(const uint8_t *p, int bytes, bool little) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[little ? i : bytes - 1 - i]) << (8 * i);
  return v;
}

/* Whether the first directory of a TIFF file carries a DNG version: a
 * camera's raw data in a TIFF container, which the TIFF reader would take
 * for a plain image (or its small preview). */
bool firstDirectoryIsDng(FILE *f, const uint8_t *head) {
  // A TIFF file starts with "II" when its numbers are little-endian and "MM" when big-endian; the
  // caller has matched the signature already, so one byte decides.
  const bool little = head[0] == 'I';
  // Bytes 4 to 7 of the header give the first directory's offset from the start of the file, so
  // head must hold at least 8 bytes.
  const uint32_t offset = readUnsigned(head + 4, 4, little);
  uint8_t count[2];
  // The seek is absolute because the caller has already read past the header. A failed seek or a
  // short read answers "not DNG", which leaves a truncated file a plain TIFF.
  if (fseek(f, long(offset), SEEK_SET) != 0 || fread(count, 1, 2, f) != 2) return false;
  const uint32_t entries = readUnsigned(count, 2, little);
  // Each directory entry takes 12 bytes and starts with its two-byte tag. A count larger than the
  // file can hold does no harm to the loop: the first short read ends it.
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t entry[12];
    if (fread(entry, 1, sizeof entry, f) != sizeof entry) return false;
    if (readUnsigned(entry, 2, little) == kDngVersionTag) return true;
  }
  return false;
}

/* Whether the camera-raw module (LibRaw underneath, which knows its own
 * formats by their contents) can decode the file. */
bool cameraRawDecodes(const std::string &path) {
  ryx_info *info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info == nullptr) return false;
  ryxUseDefaultHandlers(info);
  int32_t decodable = 0, layout = 0;
  uint32_t width = 0, height = 0;
  // The chain stops at the first call that fails, so decodable is looked at only after the query
  // has succeeded. The sizes and the layout are not used; the query just takes places for them.
  // The handle is destroyed on either outcome.
  const bool decodes = ryxSetSourceType(info, qil_format(QIL_ImageCameraRaw)->ryxCode) &&
                       ryxSetSourceFile(info, path.c_str()) &&
                       ryxQuickGetImageInfo(info, &decodable, &width, &height, &layout) && decodable == 1;
  ryxDestroyInfo(&info);
  return decodes;
}

/* A type qilconvert can write: a file output with a name of its own. */
bool writableByName(int32_t type) {
  // The sign is tested before the cast, since -1 would become 4294967295 as an unsigned number.
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  return f != nullptr && (f->writeTo & QIL_OutFile) != 0 && f->extensions[0] != '\0';
}

}  // namespace

// Looks the name up as if it were an extension, so a type name is whatever the table accepts as
// one. A type that can be read but not written gives -1, just like an unknown name.
int32_t outputTypeFromName(const std::string &name) {
  int32_t type = qil_formatFromExtension(name.c_str());
  return writableByName(type) ? type : -1;
}

int32_t typeFromExtension(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // The dot has to stand in the last path component: in "scans.v2/page" the dot at 5 comes before
  // the slash at 8, so the path has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return -1;
  return qil_formatFromExtension(path.substr(dot + 1).c_str());
}

bool isWritableType(int32_t type) { return writableByName(type); }

// Settles the type in up to three steps: the signature, then for a TIFF the search for a DNG tag,
// then a trial by the camera-raw module for a DNG or for a file no signature matched.
int32_t typeFromContents(const std::string &path) {
  // Filled with zeros so that a file shorter than 16 bytes leaves nothing undefined; got tells the
  // signature lookup how many bytes are real.
  uint8_t head[16] = {0};
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  const size_t got = fread(head, 1, sizeof head, f);
  const int32_t type = qil_formatFromSignature(head, got);
  // Has to run before fclose, as it goes on reading from the same stream.
  const bool dng = type == QIL_ImageTiff && firstDirectoryIsDng(f, head);
  fclose(f);
  /* Camera raw formats share no signature: their module is asked when
   * nothing else matches, and for DNG files. */
  if ((type < 0 || dng) && cameraRawDecodes(path)) return QIL_ImageCameraRaw;
  // A DNG file the camera-raw module cannot decode remains a TIFF here, and a file nothing
  // recognised remains negative.
  return type;
}

// Gives "unknown" rather than null, so the result can go straight into a message.
const char *typeName(int32_t type) {
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  return f != nullptr ? f->name : "unknown";
}

}  // namespace qilconvert

namespace qilconvert {

namespace {

/* Names of --compression. */
struct NamedCode {
  const char *name;
  int32_t code; /* QIL_CompressType, or -1 for a name no output writes */
};

// Order matters where a code appears twice: compressionName returns the first match, so "flate" is
// what gets printed and "deflate" is only understood as input.
const NamedCode kCompressions[] = {{"none", QIL_CompressNone},
                                   {"g3", QIL_CompressG3},
                                   {"g4", QIL_CompressG4},
                                   {"jpeg", QIL_CompressJpeg},
                                   {"flate", QIL_CompressFlate},
                                   {"deflate", QIL_CompressFlate},
                                   {"default", QIL_CompressDefault},
                                   {"lzw", -1},
                                   {"packbits", -1}};

/* What --compression offers a type, in QIL_CompressType order, from the
 * format table. */
std::vector<int32_t> compressionsOf(int32_t type) {
  std::vector<int32_t> offered;
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  if (f == nullptr) return offered;
  // Stops short of QIL_CompressDefault, which is therefore never in the list and needs its own
  // test in offersCompression. The loop relies on the compression codes being consecutive, with
  // the default after them.
  for (int32_t c = QIL_CompressNone; c < QIL_CompressDefault; ++c)
    if (f->compressions & QIL_CompressBit(c)) offered.push_back(c);
  return offered;
}

// Bit i of the mask selects name i, so the arrays must follow the order of the library's flag
// bits: a mask of 5 (binary 101) gives "file, function". Only outputs have a fourth name, "band".
std::string kinds(uint8_t mask, bool output) {
  static const char *const kIn[] = {"file", "buffer", "function"};
  static const char *const kOut[] = {"file", "buffer", "function", "band"};
  std::string text;
  for (int bit = 0; bit < (output ? 4 : 3); ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ", ";
    text += output ? kOut[bit] : kIn[bit];
  }
  return text.empty() ? "-" : text;
}

std::string depths(const QIL_Format &f) {
  if (f.writeTo == 0) return "-";
  // A writable type with no depth list of its own is taken to write 1 and 8 bits, and its
  // sixteen-bit flag, read through holdsSixteenBits, decides about 16.
  if (f.outputDepths == 0) return holdsSixteenBits((int32_t)f.type) ? "1, 8, 16" : "1, 8";
  std::string text;
  if (f.outputDepths & QIL_Depth1) text += ", 1";
  if (f.outputDepths & QIL_Depth8) text += ", 8";
  if (f.outputDepths & QIL_Depth16) text += ", 16";
  // Drops the leading ", ", so ", 8, 16" becomes "8, 16". At least one of the three bits must be
  // set, because substr(2) throws on an empty string.
  return text.substr(2);
}

/* The extensions as ".tif .tiff", or "-". */
std::string dottedExtensions(const QIL_Format &f) {
  std::string text;
  const std::string list = f.extensions;
  for (size_t start = 0; start < list.size();) {
    size_t space = list.find(' ', start);
    // The last extension has no space after it, so it runs to the end of the list: "tif tiff" is
    // cut at 3 and then at 8, and start becomes 9, which ends the loop.
    if (space == std::string::npos) space = list.size();
    text += std::string(text.empty() ? "." : " .") + list.substr(start, space - start);
    start = space + 1;
  }
  return text.empty() ? "-" : text;
}

/* How qilconvert tells that an input file is of the type; "" when it
 * cannot read the type at all. */
std::string howFound(const QIL_Format &f) {
  // An empty result is also what listFormats goes by when it leaves out a type qilconvert can
  // neither read nor write.
  if ((f.readFrom & QIL_InFile) == 0) return std::string();
  if (f.type == QIL_ImageRaw) return "--raw";
  if (f.type == QIL_ImageCameraRaw) return "contents";
  // Looks at the first signature slot only, so the table has to fill its slots from the front. Raw
  // and camera raw are answered above, as neither is recognised by a signature.
  if (f.signatures[0].bytes != nullptr) return f.extensions[0] != '\0' ? "contents, extension" : "contents";
  return f.extensions[0] != '\0' ? "extension" : std::string();
}

std::string alphaWritten(const QIL_Format &f) {
  if (f.writeTo == 0) return "-";
  // Keeping alpha wins over taking any channels when a type has both flags.
  if (f.has(QIL_Format::KeepsAlpha)) return "kept";
  return f.has(QIL_Format::TakesAnyChannels) ? "as a channel" : "dropped";
}

std::string pages(const QIL_Format &f) {
  if (f.channelRule == QIL_ChannelRule::LayeredComposite) return "the composite";
  // The test for both flags has to come before the two single ones, or a type that is read by page
  // and appendable would show only half of what it does.
  if (f.has(QIL_Format::ReadsPages) && f.has(QIL_Format::Appendable)) return "any page read; appended";
  if (f.has(QIL_Format::ReadsPages)) return "any page read";
  if (f.has(QIL_Format::Appendable)) return "appended";
  return "one";
}

/* What an output keeps of its input beside the pixels. */
std::string keptBeside(const QIL_Format &f) {
  if (f.writeTo == 0) return "-";
  std::string text;
  // The order of the pairs is the order in the cell: a type that keeps pages and ICC profiles
  // reads "ICC, every page".
  for (const auto &kept : {std::make_pair(QIL_KeepsIcc, "ICC"), std::make_pair(QIL_KeepsExif, "EXIF"),
                           std::make_pair(QIL_KeepsXmp, "XMP"), std::make_pair(QIL_KeepsPages, "every page")})
    if (f.keeps & kept.first) text += std::string(text.empty() ? "" : ", ") + kept.second;
  return text.empty() ? "-" : text;
}

std::string compressionCell(const QIL_Format &f) {
  const std::string offered = offeredCompressions((int32_t)f.type);
  return offered.empty() ? "-" : offered;
}

std::string yesOrDash(bool yes) { return yes ? "yes" : "-"; }

/* One column of a listing: its heading and its cell for a type. */
struct Column {
  const char *heading;
  // A plain function pointer, so a cell function can be a free function or a lambda without
  // captures, and has only the format record to work from.
  std::string (*cell)(const QIL_Format &);
};

/* What the command line reads and writes, type by type. */
const Column kUserColumns[] = {
    {"type", [](const QIL_Format &f) { return std::string(f.name); }},
    {"extensions", dottedExtensions},
    {"read by", [](const QIL_Format &f) { return howFound(f).empty() ? std::string("-") : howFound(f); }},
    {"16-bit read",
     [](const QIL_Format &f) {
       // A type qilconvert cannot read shows "-" here even if the table says its header gives the
       // depth.
       return howFound(f).empty() ? std::string("-") : yesOrDash(f.has(QIL_Format::HeaderGivesDepth));
     }},
    {"depths written", [](const QIL_Format &f) { return isWritableType((int32_t)f.type) ? depths(f) : "-"; }},
    {"alpha", [](const QIL_Format &f) { return isWritableType((int32_t)f.type) ? alphaWritten(f) : "-"; }},
    {"keeps", [](const QIL_Format &f) { return isWritableType((int32_t)f.type) ? keptBeside(f) : "-"; }},
    {"--compression", compressionCell},
};

/* Every column of the format table, as the library sees it. */
/* The first bytes that name the type, in hexadecimal, "or" between two
 * signatures; "-" for a type without one. */
std::string signatureBytes(const QIL_Format &f) {
  std::string text;
  for (const QIL_FormatSignature &s : f.signatures) {
    if (s.bytes == nullptr) continue;
    if (!text.empty()) text += " or ";
    // Goes by the stored length instead of looking for a terminator, so zero bytes inside a
    // signature are printed too.
    for (size_t i = 0; i < s.length; ++i) {
      // Room for the longest piece, a space and two digits, with its terminator.
      char hex[4];
      // The cast to uint8_t comes first because char may be signed: the byte FF would otherwise
      // widen to FFFFFFFF and no longer fit two digits.
      snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X",
               static_cast<unsigned>(static_cast<uint8_t>(s.bytes[i])));
      text += hex;
    }
  }
  return text.empty() ? "-" : text;
}

std::string resolutionRead(const QIL_Format &f) {
  // "-" means the type is not read at all, "none" that it is read but the table names no source
  // for a resolution.
  return f.readFrom == 0 ? "-" : f.resolutionIn[0] != '\0' ? f.resolutionIn : "none";
}

std::string resolutionWritten(const QIL_Format &f) {
  if (f.writeTo == 0) return "-";
  switch (f.resolutionOut) {
    case QIL_ResolutionOut::None:
      return "none";
    case QIL_ResolutionOut::PerInch:
      return "per inch; 600 when none";
    case QIL_ResolutionOut::PerMetre:
      return "pixels per metre; 600 dpi when none";
    case QIL_ResolutionOut::PerMetreWhenKnown:
      return "pixels per metre; none when none";
    case QIL_ResolutionOut::PageSize:
      return "sizes the page; 600 dpi when none";
  }
  // Reached only by a value outside the cases above. With no default in the switch, a compiler
  // that checks enumerations can point out a rule added without its text.
  return "?";
}

const Column kLibraryColumns[] = {
    {"type", [](const QIL_Format &f) { return std::string(f.name); }},
    {"number", [](const QIL_Format &f) { return std::to_string(f.type); }},
    {"extensions", dottedExtensions},
    {"signature", signatureBytes},
    {"through",
     [](const QIL_Format &f) {
       switch (f.family) {
         case QIL_FormatFamily::Raw:
           return std::string("raw rows");
         case QIL_FormatFamily::CompressedRaw:
           return std::string("filter module");
         case QIL_FormatFamily::Fax:
           return std::string("fax stream");
         case QIL_FormatFamily::Coded:
           return std::string("format module");
         case QIL_FormatFamily::PdfLibrary:
           return std::string("PDF library");
       }
       return std::string("?");
     }},
    {"read from", [](const QIL_Format &f) { return kinds(f.readFrom, false); }},
    {"16-bit input",
     [](const QIL_Format &f) { return f.readFrom ? yesOrDash(f.has(QIL_Format::HeaderGivesDepth)) : "-"; }},
    {"written to", [](const QIL_Format &f) { return kinds(f.writeTo, true); }},
    {"depths written", depths},
    {"CMYK written", [](const QIL_Format &f) { return f.writeTo ? yesOrDash(f.cmykLayout != 0) : "-"; }},
    {"alpha written", alphaWritten},
    {"metadata",
     [](const QIL_Format &f) {
       // Tested first because it covers both directions; ReadsIcc alone stands for the narrower
       // case.
       if (f.has(QIL_Format::Metadata)) return std::string("read, written");
       return f.has(QIL_Format::ReadsIcc) ? std::string("ICC profile read") : std::string("-");
     }},
    {"orientation",
     [](const QIL_Format &f) {
       return f.has(QIL_Format::RecordsOrientation) ? std::string("recorded") : std::string("-");
     }},
    {"pages", pages},
    {"kept beside the pixels", keptBeside},
    {"white is 0",
     [](const QIL_Format &f) {
       switch (f.ink) {
         case QIL_InkRule::FromFile:
           return std::string("as the file says");
         case QIL_InkRule::FromCaller:
           return std::string("as the caller says");
         case QIL_InkRule::FromCallerInBuffer:
           return std::string("as the caller says in a buffer");
         case QIL_InkRule::WhiteIsZero:
           return std::string("always");
         case QIL_InkRule::BlackIsZero:
           return std::string("never");
       }
       return std::string("?");
     }},
    {"without decoding",
     [](const QIL_Format &f) {
       switch (f.wholeFile) {
         case QIL_WholeFile::None:
           return std::string("-");
         case QIL_WholeFile::JpegStream:
           return std::string("copied, turned, wrapped");
         case QIL_WholeFile::G4Stream:
           return std::string("copied, wrapped");
         case QIL_WholeFile::TiffPages:
           return std::string("pages copied, wrapped");
         case QIL_WholeFile::PdfDocument:
           return std::string("images moved");
       }
       return std::string("?");
     }},
    {"compressions", compressionCell},
    {"resolution read", resolutionRead},
    {"resolution written", resolutionWritten},
};

/* Prints the rows of the types `shown` takes under the columns: a Markdown
 * table, or columns aligned with spaces. */
template <size_t N>
void printTable(FILE *out, const Column (&columns)[N], bool markdown, bool (*shown)(const QIL_Format &)) {
  size_t count = 0;
  const QIL_Format *formats = qil_formats(&count);
  // Starts with one row for the headings. All cells are made before anything is printed, since a
  // column's width depends on every row.
  std::vector<std::vector<std::string>> rows(1);
  for (const Column &c : columns) rows[0].push_back(c.heading);
  for (size_t i = 0; i < count; ++i) {
    if (!shown(formats[i])) continue;
    rows.emplace_back();
    for (const Column &c : columns) rows.back().push_back(c.cell(formats[i]));
  }
  // N comes from the length of the column array, so a new column needs no change here. Widths are
  // counted in bytes.
  size_t widths[N] = {};
  for (const auto &row : rows)
    for (size_t c = 0; c < N; ++c) widths[c] = std::max(widths[c], row[c].size());
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    // Aligned output pads each cell but the last to its column's width plus two: in a column 10
    // wide, a cell of 4 bytes is followed by 8 spaces. The width is the column's maximum, so the
    // subtraction cannot wrap.
    for (size_t c = 0; c < N; ++c) {
      if (markdown)
        line += "| " + rows[r][c] + " ";
      else
        line += rows[r][c] + (c + 1 < N ? std::string(widths[c] + 2 - rows[r][c].size(), ' ') : "");
    }
    fprintf(out, "%s%s\n", line.c_str(), markdown ? "|" : "");
    if (markdown && r == 0) {
      // Markdown takes the lines for a table only if a delimiter row with one cell per column
      // follows the heading.
      for (size_t c = 0; c < N; ++c) fputs("|---", out);
      fputs("|\n", out);
    }
  }
}

}  // namespace

// Meant for real codes: -1 would match the first name that no output writes.
const char *compressionName(int32_t compression) {
  for (const NamedCode &c : kCompressions)
    if (c.code == compression) return c.name;
  return "?";
}

int32_t compressionFromName(const std::string &name) {
  // Turns the table's -1 into kNotOffered, because -1 is this function's answer for an unknown
  // name: "LZW" gives -2 and "zip" gives -1.
  for (const NamedCode &c : kCompressions)
    if (strcasecmp(name.c_str(), c.name) == 0) return c.code < 0 ? kNotOffered : c.code;
  return -1;
}

bool holdsSixteenBits(int32_t type) {
  const QIL_Format *f = type >= 0 ? qil_format(static_cast<uint32_t>(type)) : nullptr;
  if (f == nullptr) return false;
  // A depth list, where there is one, decides alone; the flag below counts only for types without
  // a list.
  if (f->outputDepths != 0) return (f->outputDepths & QIL_Depth16) != 0;
  return f->has(QIL_Format::WritesSixteenBits);
}

bool offersCompression(int32_t type, int32_t compression) {
  // The default is accepted as soon as the type offers any choice, and refused for a type that has
  // none.
  if (compression == QIL_CompressDefault) return !compressionsOf(type).empty();
  for (int32_t c : compressionsOf(type))
    if (c == compression) return true;
  return false;
}

std::string offeredCompressions(int32_t type) {
  std::string text;
  for (int32_t c : compressionsOf(type)) text += std::string(text.empty() ? "" : ", ") + compressionName(c);
  return text;
}

std::string writableExtensions() {
  size_t count = 0;
  const QIL_Format *formats = qil_formats(&count);
  std::string text;
  // A writable type has at least one extension, so dottedExtensions cannot put its "-" into this
  // list.
  for (size_t i = 0; i < count; ++i)
    if (isWritableType((int32_t)formats[i].type))
      text += (text.empty() ? "" : " ") + dottedExtensions(formats[i]);
  return text;
}

void listFormats(FILE *out) {
  // Takes a type that qilconvert can read or write, so a row may have "-" on one side. Types only
  // the library reaches are left to the other listing.
  printTable(out, kUserColumns, false,
             [](const QIL_Format &f) { return !howFound(f).empty() || isWritableType((int32_t)f.type); });
  fputs(
      "\n"
      "read by: how an input is recognised (its first bytes, its extension, or\n"
      "--raw for headerless samples). 16-bit read: 16-bit samples are read as such\n"
      "and stay 16-bit where the output holds them (else 8-bit, see --bit-depth).\n"
      "alpha: what an output does with an alpha channel. The library reads and\n"
      "writes more (headerless fax and compressed streams, memory buffers, tile\n"
      "bands): qilconvert --list-formats=all lists every column of its table.\n",
      out);
}

void listLibraryFormats(FILE *out) {
  printTable(out, kLibraryColumns, true, [](const QIL_Format &) { return true; });
}

}  // namespace qilconvert

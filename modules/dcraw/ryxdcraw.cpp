// Camera-raw module (format code 20): decodes nothing itself. The raw file
// goes to the converter library libuvodcraw, entered like the dcraw program
// (in this process: the record's converter name is only its first argument),
// which writes a TIFF file; the record is then re-pointed at that temporary
// TIFF (format 4) and the host's TIFF support, or the TIFF module loaded by
// name for a whole frame, does the rest. A quick identification runs the
// converter's identify mode and reads a few lines of its report.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>

#include "ryx_info.h"
#include "ryxcore.h"
#include "ryx_module_assert.h"
#include "uvo_basics.h"
#include "uvodcraw.h"
#include "ryx_module.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxdcraw")

namespace {

const int kTempAttempts = 3;
const size_t kPiece = 4096;
const char *const kDefaultConverterName = "dcraw";

typedef int (*TiffVersionFn)(ryx_info *, int32_t, int32_t, int32_t);
typedef int (*TiffToFrameFn)(ryx_info *);

// A new empty temporary file "ryx" + six characters in $TMPDIR (else /tmp),
// mode 0600, entered in the process's table of temporary files, opened for writing; NULL after three failed
// attempts (and when its name cannot be allocated).
FILE *createTempFileOrThrow(std::string &name) {
  const char *dir = getenv("TMPDIR");
  const std::string base = std::string(dir && *dir ? dir : "/tmp") + "/ryxXXXXXX";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string candidate = base;
    const int fd = uvo_TempFileMake(&candidate[0]);
    if (fd < 0) continue;
    FILE *fp = fdopen(fd, "wb");
    if (!fp) {
      close(fd);
      uvo_TempFileRemove(candidate.c_str());
      continue;
    }
    // Moved, not copied: a copy could fail to allocate after the file is
    // open and leave both the stream and the file behind.
    name = std::move(candidate);
    return fp;
  }
  return nullptr;
}

FILE *createTempFile(std::string &name) {
  try {
    return createTempFileOrThrow(name);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// Runs the converter with the vector name, a, b, -M and the record's memory
// limit, the -y file, the input.
int runConverter(ryx_info *info, const char *mode1, const char *mode2, const std::string &output,
                 const char *input) {
  const char *name = info->dcrawexecutable ? info->dcrawexecutable : kDefaultConverterName;
  const std::string limit = std::to_string(ryxGetImageMemoryLimit(info));
  char *argv[] = {
      const_cast<char *>(name),           const_cast<char *>(mode1),         const_cast<char *>(mode2),
      const_cast<char *>("-M"),           const_cast<char *>(limit.c_str()), const_cast<char *>("-y"),
      const_cast<char *>(output.c_str()), const_cast<char *>(input),         nullptr};
  const int argc = int(sizeof argv / sizeof argv[0]) - 1;
  if (info->usehandlers2) return dcrawmain2(info->errorfn2, info->messagefn2, info->handlerptr, argc, argv);
  return dcrawmain(info->errorfn, info->messagefn, argc, argv);
}

// Copies the rest of a stream into out; false after ryxError.
bool copyStream(ryx_info *info, FILE *in, FILE *out) {
  char piece[kPiece];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, in)) > 0)
    if (fwrite(piece, 1, n, out) != n) {
      ryxError(info, "File I/O error");
      return false;
    }
  if (ferror(in)) {
    ryxError(info, "File I/O error");
    return false;
  }
  return true;
}

bool copyFunction(ryx_info *info, FILE *out) {
  uint8_t piece[kPiece];
  for (;;) {
    const int32_t n = info->srcfn(piece, int32_t(sizeof piece), info->srcfnptr);
    if (n == 0) return true;
    if (n < 0 || size_t(n) > sizeof piece) {
      ryxError(info, "I/O error");
      return false;
    }
    if (fwrite(piece, 1, size_t(n), out) != size_t(n)) {
      ryxError(info, "File I/O error");
      return false;
    }
  }
}

// Writes the source to a temporary copy; false after ryxError (no copy is
// left then).
bool copySource(ryx_info *info, std::string &copy) {
  ryxWarning(info, "Will transfer source to temporary file");
  FILE *out = createTempFile(copy);
  if (!out) {
    ryxError(info, "Error in creating temp file");
    return false;
  }
  bool ok;
  switch (info->src) {
    case ryxFILE:
      // The data starts at srcoffset: where the caller's stream stood when
      // it was handed over, or the offset set for a named file.
      ok = fseeko(info->srcfp, info->srcoffset > 0 ? info->srcoffset : 0, SEEK_SET) == 0;
      if (!ok) ryxError(info, "File I/O error");
      ok = ok && copyStream(info, info->srcfp, out);
      break;
    case ryxFUNCTION:
      ok = copyFunction(info, out);
      break;
    default:  // ryxBUFFER
      ok = fwrite(info->srcbuffer, 1, info->srcsize, out) == info->srcsize;
      if (!ok) ryxError(info, "File I/O error");
      break;
  }
  if (fclose(out) != 0 && ok) {
    ryxError(info, "File I/O error");
    ok = false;
  }
  if (!ok) {
    uvo_TempFileRemove(copy.c_str());
    copy.clear();
  }
  return ok;
}

// Converts the source to a temporary TIFF and re-points the record at it.
bool convertSource(ryx_info *info) {
  RYX_ASSERT(info->srctype == ryxDCRAW);
  std::string copy;  // a temporary copy of the source, deleted at the end
  std::string input;
  switch (info->src) {
    case ryxFILE:
      if (!(info->fpflags & 2) && info->srcoffset <= 0 && info->srcfilename) {
        // The converter reads the named file itself.
        if (info->srcfp) fclose(info->srcfp);
        info->srcfp = nullptr;
        input = info->srcfilename;
        break;
      }
      if (!info->srcfp) {
        ryxError(info, "Unsupported source object");
        return false;
      }
      if (!copySource(info, copy)) return false;
      input = copy;
      break;
    case ryxFUNCTION:
    case ryxBUFFER:
      if (!copySource(info, copy)) return false;
      input = copy;
      break;
    default:
      ryxError(info, "Unsupported source object");
      return false;
  }

  bool ok = false;
  std::string output;
  FILE *created = createTempFile(output);
  if (!created) {
    ryxError(info, "Error in creating temp file");
  } else {
    fclose(created);
    if (runConverter(info, "-w", "-T", output, input.c_str()) != 0) {
      ryxError(info, "Error in dcraw processing");
    } else if (FILE *check = fopen(output.c_str(), "rb")) {
      fclose(check);
      ok = ryxSetSourceFile(info, output.c_str()) && ryxSetSourceType(info, ryxTIFF);
    } else {
      ryxError(info, "Error dcraw conversion");
    }
    if (ok)
      info->srcistemp = 1;
    else
      uvo_TempFileRemove(output.c_str());
  }
  if (!copy.empty()) uvo_TempFileRemove(copy.c_str());
  return ok;
}

int getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  return convertSource(info) ? ryxGetImageInfo(info) : 0;
}

int32_t readRow(ryx_info *info, uint8_t *dest, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state != ryxDEFAULTSTATE || !convertSource(info)) return 0;
  // The host's read fills the whole span or fails; the host counts the
  // bytes a module delivers.
  return ryxReadNextScanLine(info, dest, size) ? size : 0;
}

int toFrameBuffer(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (!convertSource(info)) return 0;
  void *tiff = info->modules ? info->modules->tiffhandle : nullptr;
  if (!tiff) {
    tiff = dlopenwr("libryxtiff", 0);
    if (!tiff) {
      ryxError(info, "Could not load libryxtiff");
      return 0;
    }
    if (info->modules) info->modules->tiffhandle = tiff;
  }
  auto version = reinterpret_cast<TiffVersionFn>(dlsymwr(tiff, "ryxGetTiffVersion"));
  if (!version) {
    ryxError(info, "Symbol ryxGetTiffVersion missing");
    return 0;
  }
  if (!version(info, 1, 1, 13)) return 0;
  auto toFrame = reinterpret_cast<TiffToFrameFn>(dlsymwr(tiff, "ryxTIFFToFrameBuffer"));
  if (!toFrame) {
    ryxError(info, "Symbol ryxTIFFToFrameBuffer missing");
    return 0;
  }
  return toFrame(info);
}

// One line of the identification report; false for a malformed line the
// module relies on.
bool takeReportLine(const char *line, int32_t *decodable, uint32_t *width, uint32_t *height,
                    int32_t *colorspace) {
  static const char kDecodable[] = "Decodable with dcraw: yes";
  static const char kOutputSize[] = "Output size: ";
  static const char kRawColors[] = "Raw colors: ";
  if (strncmp(line, kDecodable, sizeof kDecodable - 1) == 0) {
    if (decodable) *decodable = 1;
  } else if (strncmp(line, kOutputSize, sizeof kOutputSize - 1) == 0) {
    unsigned w, h;
    if (sscanf(line + sizeof kOutputSize - 1, "%u x %u", &w, &h) != 2) return false;
    if (width) *width = w;
    if (height) *height = h;
  } else if (strncmp(line, kRawColors, sizeof kRawColors - 1) == 0) {
    int colors;
    if (sscanf(line + sizeof kRawColors - 1, "%d", &colors) != 1) return false;
    if (colorspace && colors == 1) *colorspace = ryxRAWGRAY;
    if (colorspace && colors == 3) *colorspace = ryxRAWRGB;
  }
  return true;
}

int quickInfo(ryx_info *info, int32_t *decodable, uint32_t *width, uint32_t *height, int32_t *colorspace) {
  RYX_ASSERT(info != NULL);
  if (info->src != ryxFILE || (info->fpflags & 2) || !info->srcfilename) {
    ryxError(info, "Source must be a file name");
    return 0;
  }
  if (decodable) *decodable = 0;
  if (info->srcfp) fclose(info->srcfp);
  info->srcfp = nullptr;
  std::string report;
  FILE *created = createTempFile(report);
  if (!created) {
    ryxError(info, "Error in creating temp file");
    return 0;
  }
  fclose(created);
  int ok = 0;
  FILE *fp = nullptr;
  if (runConverter(info, "-i", "-v", report, info->srcfilename) != 0 || !(fp = fopen(report.c_str(), "r"))) {
    ryxError(info, "Error in dcraw processing");
  } else {
    ok = 1;
    char line[256];
    while (ok && fgets(line, sizeof line, fp))
      if (!takeReportLine(line, decodable, width, height, colorspace)) {
        ryxError(info, "Error in dcraw processing");
        ok = 0;
      }
    fclose(fp);
  }
  uvo_TempFileRemove(report.c_str());
  return ok;
}

// The module opens nothing of its own: the converted image is read through
// the host, so a record it serves is left in its default state.
void destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
}

}  // namespace

RYX_EXPORT_GET_INFO(DCRaw, getInfo);
RYX_EXPORT_READ_LINE(DCRaw, readRow);
RYX_EXPORT_TO_FRAME(DCRaw, toFrameBuffer);
RYX_EXPORT_DESTROY(DCRaw, destroy);
RYX_EXPORT_QUICK_INFO(DCRaw, quickInfo);
RYX_MODULE_VERSION_TEST(Dcraw, 1, "ryxdcraw")
RYX_MODULE_VERSION_ALIAS(DCraw, Dcraw)

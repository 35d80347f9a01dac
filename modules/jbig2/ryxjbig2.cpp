// JBIG2 module: the size and the image of a JBIG2 file learned from the
// decoder program, run twice at most:
//   jbig2dec -r -M BYTES -- FILE               prints "WxH\n"
//   jbig2dec -t raw -o - -M BYTES -- FILE      writes the packed rows, 1 for black
// BYTES is the record's memory limit.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "ryxcore.h"
#include "ryxjbig2_internal.h"
#include "ryx_module.h"

namespace {

// The size line holds fewer than this many bytes.
constexpr size_t kSizeText = 50;
// The largest frame taken from the decoder: the bitmap of the largest real
// page, A0 at 1200 dpi (39732 x 56173 pixels, 279 011 291 bytes). The
// build's decoder refuses larger pages itself; a decoder set by the caller
// may not, and a JBIG2 file of a few bytes can claim any size.
constexpr uint64_t kMostFrameBytes = uint64_t(288) << 20;

// The source's file, deleted at the end of scope when it is a temporary
// copy, unless kept.
class SourceFile {
 public:
  explicit SourceFile(ryx_info *info) : info_(info) {}
  ~SourceFile() { jbig2DropTempFile(info_, name_, temporary_); }
  SourceFile(const SourceFile &) = delete;
  SourceFile &operator=(const SourceFile &) = delete;
  bool prepare() { return jbig2SourceToFile(info_, name_, temporary_); }
  const std::string &name() const { return name_; }

 private:
  ryx_info *info_;
  std::string name_;
  bool temporary_ = false;
};

// Waits for the child of a pipe and judges its exit code.
bool finishChild(ryx_info *info, FILE *pipe) {
  int code = jbig2Pclose(pipe);
  if (code == -1) {
    ryxError(info, "pclose() failed");
    return false;
  }
  if (code != 0) {
    ryxError(info, "Program execution failed");
    return false;
  }
  return true;
}

// The record's bound of what is held whole, which the decoder program keeps
// to: the page and any region of it.
std::string memoryLimitOf(const ryx_info *info) { return std::to_string(ryxGetImageMemoryLimit(info)); }

// Runs the size command on the prepared file and stores the size.
bool jbig2ReadSize(ryx_info *info, const std::string &decoder, const SourceFile &file) {
  FILE *pipe = jbig2Popen({decoder, "-r", "-M", memoryLimitOf(info), "--", file.name()}, "r");
  if (!pipe) {
    ryxError(info, "popen() failed");
    return false;
  }
  char text[kSizeText];
  size_t length = 0;
  int c;
  while ((c = fgetc(pipe)) != EOF) {
    if (length + 1 >= kSizeText) break;
    text[length++] = char(c);
  }
  if (c != EOF || ferror(pipe)) {
    jbig2Pclose(pipe);
    ryxError(info, "Stream error");
    return false;
  }
  text[length] = '\0';
  if (!finishChild(info, pipe)) return false;
  unsigned width = 0, height = 0;
  if (sscanf(text, "%ux%u\n", &width, &height) != 2 || width == 0 || height == 0 || width > INT32_MAX ||
      height > INT32_MAX) {
    ryxError(info, "sscanf() failed");
    return false;
  }
  info->srcwidth = int32_t(width);
  info->srcheight = int32_t(height);
  info->srcbitspersample = 1;
  info->srccolorspace = ryxCSBILEVELBLACK1;
  return true;
}

// Reads exactly the frame's bytes from the image command, then the end.
bool jbig2ReadImage(ryx_info *info, const std::string &decoder, const SourceFile &file) {
  FILE *pipe =
      jbig2Popen({decoder, "-t", "raw", "-o", "-", "-M", memoryLimitOf(info), "--", file.name()}, "r");
  if (!pipe) {
    ryxError(info, "popen() failed");
    return false;
  }
  size_t got = fread(info->fbuffer, 1, info->fbuffersize, pipe);
  bool whole = got == info->fbuffersize && fgetc(pipe) == EOF && !ferror(pipe);
  if (!whole) {
    jbig2Pclose(pipe);
    ryxError(info, "Stream error");
    return false;
  }
  return finishChild(info, pipe);
}

int getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  std::string decoder;
  if (!jbig2FindDecoder(info, decoder)) return 0;
  SourceFile file(info);
  if (!file.prepare()) return 0;
  return jbig2ReadSize(info, decoder, file) ? 1 : 0;
}

int toFrame(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
  std::string decoder;
  if (!jbig2FindDecoder(info, decoder)) return 0;
  SourceFile file(info);
  if (!file.prepare()) return 0;
  if (info->srcwidth == 0 && info->srcheight == 0 && !jbig2ReadSize(info, decoder, file)) return 0;

  ryxResetFrameBuffer(info);
  info->fbufwidth = info->srcwidth;
  info->fbufheight = info->srcheight;
  info->fbufblackis1 = 1;
  info->fbufcolorspace = ryxRAWBILEVEL;
  // A size the record cannot hold, or beyond the largest real page, fails
  // as a failed allocation does.
  if (info->srcwidth <= 0 || info->srcheight <= 0) return 0;
  const uint64_t size = (uint64_t(info->srcwidth) + 7) / 8 * uint64_t(info->srcheight);
  if (size > kMostFrameBytes) return 0;
  info->fbuffer = static_cast<uint8_t *>(info->allocfn(size_t(size)));
  if (!info->fbuffer) {
    ryxResetFrameBuffer(info);
    return 0;
  }
  info->fbuffersize = uint32_t(size);
  // The frame is freed here when the read fails, a failed allocation of the
  // command line included.
  bool read = false;
  try {
    read = jbig2ReadImage(info, decoder, file);
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
  }
  if (!read) {
    info->freefn(info->fbuffer);
    ryxResetFrameBuffer(info);
    return 0;
  }
  return 1;
}

void destroy(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
}

}  // namespace

RYX_EXPORT_GET_INFO(JBIG2, getInfo);
RYX_EXPORT_TO_FRAME(JBIG2, toFrame);
RYX_EXPORT_DESTROY(JBIG2, destroy);
RYX_MODULE_VERSION_TEST(JBIG2, 1, "ryxjbig2")

// The converter's two uses on LibRaw: a raw file developed to a TIFF file
// (LibRaw's dcraw-compatible processing and writer), and the identification
// report.
#include <stdio.h>

#include <libraw/libraw.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "dcraw_internal.h"

namespace dcraw {

namespace {

// LibRaw's TIFF writer dates its header with localtime(), whose result lives
// in one static buffer of the C library: writers take turns, while the
// developing before them runs on as many threads as call it.
std::mutex writerLock;

// LibRaw's notes on damaged data go to the message handler instead of the
// standard error stream.
void dataError(void *user, const char *file, const int offset) {
  const auto *report = static_cast<const Reporter *>(user);
  report->message(std::string("dcraw: ") + (file ? file : "") + ": data corrupted at " +
                  std::to_string(offset));
}

std::unique_ptr<LibRaw> openRaw(const Reporter &report) {
  std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(0));
  if (!raw) {
    report.error("dcraw: out of memory", LIBRAW_UNSUFFICIENT_MEMORY);
    return nullptr;
  }
  raw->set_dataerror_handler(dataError, const_cast<Reporter *>(&report));
  return raw;
}

bool failed(const Reporter &report, const Options &options, int result) {
  if (result == LIBRAW_SUCCESS) return false;
  report.error("dcraw: " + options.input + ": " + libraw_strerror(result), result);
  return true;
}

// Results that say the file is no raw image LibRaw can read, as opposed to a
// file that cannot be read at all.
bool notRaw(int result) {
  return result == LIBRAW_FILE_UNSUPPORTED || result == LIBRAW_NOT_IMPLEMENTED ||
         result == LIBRAW_DATA_ERROR || result == LIBRAW_TOO_BIG;
}

}  // namespace

int convert(const Reporter &report, const Options &options) {
  std::unique_ptr<LibRaw> raw = openRaw(report);
  if (!raw) return 1;
  raw->imgdata.params.use_camera_wb = options.cameraWhiteBalance ? 1 : 0;
  raw->imgdata.params.output_tiff = options.tiff ? 1 : 0;
  if (failed(report, options, raw->open_file(options.input.c_str())) ||
      failed(report, options, raw->unpack()) || failed(report, options, raw->dcraw_process()))
    return 1;
  int written;
  {
    std::lock_guard<std::mutex> hold(writerLock);
    written = raw->dcraw_ppm_tiff_writer(options.output.c_str());
  }
  if (written != LIBRAW_SUCCESS) {
    report.error("dcraw: " + options.output + ": cannot write the image", written);
    return 1;
  }
  return 0;
}

int identify(const Reporter &report, const Options &options) {
  std::unique_ptr<LibRaw> raw = openRaw(report);
  if (!raw) return 1;
  const int opened = raw->open_file(options.input.c_str());
  if (opened != LIBRAW_SUCCESS && !notRaw(opened)) {
    failed(report, options, opened);
    return 1;
  }
  FILE *out = fopen(options.output.c_str(), "w");
  if (!out) {
    report.error("dcraw: " + options.output + ": cannot write the report");
    return 1;
  }
  fprintf(out, "\nFilename: %s\n", options.input.c_str());
  if (opened != LIBRAW_SUCCESS) {
    fprintf(out, "Decodable with dcraw: no\n");
  } else {
    const libraw_iparams_t &id = raw->imgdata.idata;
    fprintf(out, "Camera: %s %s\n", id.make, id.model);
    fprintf(out, "Decodable with dcraw: yes\n");
    if (options.verbose) {
      fprintf(out, "Image size:  %4d x %d\n", raw->imgdata.sizes.width, raw->imgdata.sizes.height);
      // The size of the developed image: turned and stretched as it will be.
      raw->adjust_sizes_info_only();
      fprintf(out, "Output size: %4d x %d\n", raw->imgdata.sizes.iwidth, raw->imgdata.sizes.iheight);
      fprintf(out, "Raw colors: %d\n", id.colors);
    }
  }
  if (fclose(out) != 0) {
    report.error("dcraw: " + options.output + ": cannot write the report");
    return 1;
  }
  return 0;
}

}  // namespace dcraw

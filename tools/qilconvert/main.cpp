// qilconvert: converts one image file into another with libuvoqil.
//
//   qilconvert [options] INPUT OUTPUT
//
// Options are read in options.cpp; operations are mapped onto the library
// in operations.cpp; what the output keeps is chosen in output_choice.cpp;
// the streamline is built in pipeline.cpp; temporary files and stop
// signals are handled in files.cpp; and the library's log is turned into
// progress and messages in log_report.cpp.
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "image_types.h"
#include "log_report.h"
#include "options.h"
#include "pipeline.h"
#include "uvoqil.h"

namespace {

const char kVersion[] = "1.1.0";

bool sameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool isRegularFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

off_t fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int usageError(const std::string &error) {
  fprintf(stderr, "qilconvert: %s\n%sTry 'qilconvert --help' for more.\n", error.c_str(),
          qilconvert::usageText());
  return 2;
}

// The converter allocates and frees blocks of a few hundred kilobytes for
// every image it passes (decoded image data, strips, pages on their way to
// the output). glibc would map each such block anew and hand it back when
// freed, so that every image pays for faulting its memory in again: for a
// document of hundreds of small images that costs more than their decoding.
// Blocks up to 4 MiB therefore come from the heap, which keeps up to 16 MiB
// it no longer uses.
void keepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

int failed(const std::string &failure) {
  fprintf(stderr, "qilconvert: failed: %s\n", failure.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qilconvert;
  keepFreedMemoryForReuse();
  Options options;
  std::string error;
  switch (parseOptions(argc, argv, &options, &error)) {
    case ParseOutcome::Help:
      printf("%s\n%s", usageText(), helpText().c_str());
      return 0;
    case ParseOutcome::Version:
      printf("qilconvert %s (libuvoqil %d.%d.%d)\n", kVersion, QIL_getMajorVersion(), QIL_getMinorVersion(),
             QIL_getBugfixVersion());
      return 0;
    case ParseOutcome::ListFormats:
      listFormats(stdout);
      return 0;
    case ParseOutcome::ListLibraryFormats:
      listLibraryFormats(stdout);
      return 0;
    case ParseOutcome::UsageError:
      return usageError(error);
    case ParseOutcome::Run:
      break;
  }
  if (options.memoryLimitMiB != 0) QIL_setImageMemoryLimit(uint64_t(options.memoryLimitMiB) << 20);
  catchStopSignals();

  std::string input = options.input;
  if (input == "-") {
    error = bufferStandardInput(&input);
    if (!error.empty()) return failed(error);
  } else {
    error = unreadableReason(input);
    if (!error.empty()) return failed("cannot open " + input + ": " + error);
    if (options.output != "-" && sameFile(input, options.output))
      return failed("INPUT and OUTPUT are the same file");
  }
  /* Standard output, a FIFO or a device gets the finished file; any other
   * output is written by the library, beside itself when it is a regular
   * file. */
  const bool toStandardOutput = options.output == "-";
  const bool onePiece = writtenInOnePiece(options.output);
  std::string written = options.output;
  if (!toStandardOutput) {
    error = unwritableReason(options.output);
    if (!error.empty()) error = "cannot write " + options.output + ": " + error;
  }
  if (error.empty() && onePiece) error = makeOnePieceFile(&written);
  if (!error.empty()) {
    if (options.input == "-") removeTemporary(input);
    return failed(error);
  }

  const bool terminal = isatty(fileno(stderr)) != 0;
  int status = 0;
  {
    /* The pages of a multi-page output are written one run each: a page
     * that fails after others were written leaves no new file behind. */
    const bool outputExisted = !toStandardOutput && !onePiece && isRegularFile(written);
    LogReport log(stderr, options.progress || terminal, terminal, options.verbose);
    log.nameOutput(written, toStandardOutput ? std::string("standard output") : options.output);
    ConversionResult result = convert(options, input, written, &log);
    log.endProgress();
    if (result.ok && isRegularFile(written) && fileSize(written) <= 0) {
      result.ok = false;
      result.failure = "finishing " + options.output;
    }
    if (options.verbose) log.printAll(stderr);
    if (result.usageError) {
      status = usageError(result.failure);
    } else if (!result.ok) {
      if (result.pages > 0 && !outputExisted && !toStandardOutput && !onePiece) unlink(written.c_str());
      status = failed(result.failure);
      if (!options.verbose) log.printRun(stderr);
    } else {
      for (const std::string &w : result.warnings) fprintf(stderr, "qilconvert: warning: %s\n", w.c_str());
      if (!options.verbose) log.printWarnings(stderr);
      if (onePiece) error = copyToOutput(written, options.output);
      if (!error.empty()) {
        status = failed(error);
      } else if (!options.quiet) {
        const char *where = toStandardOutput ? "standard output" : options.output.c_str();
        /* Pages of a multi-page output may differ in size and depth: the
         * line counts them instead of describing the last one. */
        if (result.pages > 1)
          fprintf(stderr, "wrote %s: %s, %u pages (from %s)\n", where, typeName(options.outputType),
                  result.pages, typeName(result.inputType));
        else
          fprintf(stderr, "wrote %s: %s, %u x %u pixels, %u channel%s, %u bit%s (from %s)\n", where,
                  typeName(options.outputType), result.cols, result.rows, result.channels,
                  result.channels == 1 ? "" : "s", result.bitsPerSample, result.bitsPerSample == 1 ? "" : "s",
                  typeName(result.inputType));
      }
    }
  }
  /* Nothing this run started is left behind; an output that existed stays
   * as it was unless the run succeeded. */
  if (onePiece) removeTemporary(written);
  if (options.input == "-") removeTemporary(input);
  return status;
}

/* jbig2dec: decodes the first page of a JBIG2 file (or of an embedded
 * stream, with its global segments in a file of their own).
 *
 *   jbig2dec -r [--] FILE                 prints the page size as "WxH\n"
 *   jbig2dec [-t raw|pbm] [-o OUT] [--] FILE
 *   jbig2dec -e [-t raw|pbm] [-o OUT] [--] [GLOBALS] DATA
 *
 * -t raw writes the packed rows alone (1 for black, first pixel in the most
 * significant bit, rows of (width + 7) / 8 bytes); -t pbm (the default) a
 * binary PBM. -o - (the default) is standard output. -M sets the memory
 * limit in bytes. Exit code 0 on success, 1 when the input cannot be read
 * or decoded or the output cannot be written, 2 for a wrong command line. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jbig2_page.h"

namespace {

constexpr uint64_t kDefaultMemoryLimit = uint64_t(1) << 30;

struct Options {
  bool sizeOnly = false;
  bool embedded = false;
  bool quiet = false;
  std::string format = "pbm";
  std::string output = "-";
  uint64_t memoryLimit = kDefaultMemoryLimit;
  std::vector<std::string> files;
};

void usage() {
  fprintf(stderr,
          "Usage: jbig2dec [-r] [-e] [-q] [-t raw|pbm] [-o FILE|-] [-M BYTES] [--] FILE\n"
          "       jbig2dec -e [options] [--] GLOBALS DATA\n");
}

/* 0 when the command line is usable, else the exit code. */
int parse(int argc, char **argv, Options &o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string &into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-r" || a == "--size") {
      o.sizeOnly = true;
    } else if (a == "-e" || a == "--embedded") {
      o.embedded = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "-t" || a == "--format") {
      if (!value(o.format) || (o.format != "raw" && o.format != "pbm")) return 2;
    } else if (a == "-o" || a == "--output") {
      if (!value(o.output) || o.output.empty()) return 2;
    } else if (a == "-M") {
      std::string limit;
      if (!value(limit)) return 2;
      char *end = nullptr;
      errno = 0;
      unsigned long long n = strtoull(limit.c_str(), &end, 10);
      if (errno || end == limit.c_str() || *end || n == 0) return 2;
      o.memoryLimit = n;
    } else if (a.size() > 1 && a[0] == '-') {
      return 2;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) o.files.push_back(argv[i]);
  if (o.files.empty() || o.files.size() > 2) return 2;
  if (o.files.size() == 2) o.embedded = true;
  return 0;
}

bool readFile(const std::string &path, std::string &bytes) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

/* The output file, opened when the first bytes are written, so that a
 * failed decode creates none. */
class Output {
 public:
  explicit Output(const std::string &path) : path_(path) {}
  ~Output() {
    if (file_ && file_ != stdout) fclose(file_);
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  bool write(const void *bytes, size_t count) {
    if (!file_) file_ = path_ == "-" ? stdout : fopen(path_.c_str(), "wb");
    return file_ && (count == 0 || fwrite(bytes, 1, count, file_) == count);
  }
  bool write(const std::string &text) { return write(text.data(), text.size()); }
  bool finish() {
    if (!file_ && !write(nullptr, 0)) return false;
    FILE *f = file_;
    if (f == stdout) return fflush(f) == 0;
    file_ = nullptr;
    return fclose(f) == 0;
  }

 private:
  std::string path_;
  FILE *file_ = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (int code = parse(argc, argv, o)) {
    usage();
    return code;
  }
  jbig2page::Input input;
  input.embedded = o.embedded;
  const std::string &dataFile = o.files.back();
  if ((o.files.size() == 2 && !readFile(o.files[0], input.globals)) || !readFile(dataFile, input.data)) {
    if (!o.quiet) fprintf(stderr, "jbig2dec: cannot read %s\n", dataFile.c_str());
    return 1;
  }
  Output out(o.output);
  bool written = true;
  jbig2page::PageSink sink;
  sink.size = [&](uint32_t width, uint32_t height) {
    if (o.sizeOnly) return written = out.write(std::to_string(width) + "x" + std::to_string(height) + "\n");
    if (o.format == "pbm")
      return written = out.write("P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n");
    return true;
  };
  if (!o.sizeOnly)
    sink.row = [&](const uint8_t *row, size_t bytes) { return written = out.write(row, bytes); };
  std::string error;
  const bool decoded = jbig2page::decodeFirstPage(input, o.memoryLimit, sink, error);
  if (decoded) written = out.finish();
  if (!written) {
    if (!o.quiet) fprintf(stderr, "jbig2dec: cannot write %s\n", o.output.c_str());
    return 1;
  }
  if (!decoded) {
    if (!o.quiet) fprintf(stderr, "jbig2dec: %s: %s\n", dataFile.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

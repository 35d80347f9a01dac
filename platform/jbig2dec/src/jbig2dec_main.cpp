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

bool writeAll(const Options &o, const std::string &header, const std::vector<uint8_t> &rows) {
  const bool toStdout = o.output == "-";
  FILE *f = toStdout ? stdout : fopen(o.output.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(header.data(), 1, header.size(), f) == header.size() &&
            (rows.empty() || fwrite(rows.data(), 1, rows.size(), f) == rows.size());
  ok = (toStdout ? fflush(f) : fclose(f)) == 0 && ok;
  return ok;
}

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
  jbig2page::Page page;
  std::string error;
  if (!jbig2page::decodeFirstPage(input, o.memoryLimit, page, error)) {
    if (!o.quiet) fprintf(stderr, "jbig2dec: %s: %s\n", dataFile.c_str(), error.c_str());
    return 1;
  }
  std::string header;
  std::vector<uint8_t> rows;
  if (o.sizeOnly) {
    header = std::to_string(page.width) + "x" + std::to_string(page.height) + "\n";
  } else {
    if (o.format == "pbm")
      header = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    rows.swap(page.rows);
  }
  if (!writeAll(o, header, rows)) {
    if (!o.quiet) fprintf(stderr, "jbig2dec: cannot write %s\n", o.output.c_str());
    return 1;
  }
  return 0;
}

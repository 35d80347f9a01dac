/* JBIG2 data through the decoder program: the data (and its global
 * segments) go to temporary files, the program writes a PBM file, whose
 * rows are the image's. Without a program of the caller's, the build's own
 * jbig2dec is used. */
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pdf_image_source.h"
#include "uvo_process.h"

namespace vortra {

namespace {

class TempFile {
 public:
  TempFile() {
    int fd = uvo_process::makeTempFile("vortra", path_);
    if (fd < 0) throw std::runtime_error("can't create a temporary file");
    close(fd);
  }
  ~TempFile() { uvo_process::removeTempFile(path_.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }
  void write(const std::string &bytes) const {
    FILE *f = fopen(path_.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) throw std::runtime_error("can't write a temporary file");
  }
  /* The file's bytes, read into one allocation of its size. */
  std::string read() const {
    std::string bytes;
    FILE *f = fopen(path_.c_str(), "rb");
    if (!f) return bytes;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      bytes.resize(fread(&bytes[0], 1, bytes.size(), f));
    }
    fclose(f);
    return bytes;
  }

 private:
  std::string path_;
};

/* Rows of a binary PBM (P4) of exactly columns x rows pixels, made from
 * the file's bytes in place. */
std::string pbmRows(std::string pbm, uint32_t columns, uint32_t rows) {
  size_t pos = 0;
  auto token = [&]() {
    while (pos < pbm.size()) {
      if (pbm[pos] == '#') {
        while (pos < pbm.size() && pbm[pos] != '\n') ++pos;
      } else if (isspace(static_cast<unsigned char>(pbm[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    size_t start = pos;
    while (pos < pbm.size() && !isspace(static_cast<unsigned char>(pbm[pos]))) ++pos;
    return pbm.substr(start, pos - start);
  };
  if (token() != "P4") throw std::runtime_error("JBIG2 decoder wrote no PBM image");
  std::string w = token(), h = token();
  ++pos;
  if (w != std::to_string(columns) || h != std::to_string(rows))
    throw std::runtime_error("JBIG2 image size differs from the image's");
  uint64_t size = (uint64_t(columns) + 7) / 8 * rows;
  if (pbm.size() < pos || pbm.size() - pos < size) throw std::runtime_error("JBIG2 image short");
  pbm.resize(pos + static_cast<size_t>(size));
  pbm.erase(0, pos);
  return pbm;
}

/* ": " and what the decoder said of its failure (its first line, without
 * the program's and the temporary file's names it starts with), or nothing
 * when it said nothing. */
std::string decoderReason(const std::string &errors, const std::string &decoder,
                          const std::vector<std::string> &files) {
  std::string reason = errors.substr(0, errors.find('\n'));
  const std::string program = decoder.substr(decoder.rfind('/') + 1) + ": ";
  if (reason.compare(0, program.size(), program) == 0) reason.erase(0, program.size());
  for (const std::string &file : files)
    if (reason.compare(0, file.size() + 2, file + ": ") == 0) reason.erase(0, file.size() + 2);
  while (!reason.empty() && isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
  return reason.empty() ? std::string() : ": " + reason;
}

}  // namespace

std::string decodeJbig2(const std::string &program, const std::string &stored, const std::string &globals,
                        uint32_t columns, uint32_t rows, uint64_t memoryLimit) {
  const std::string decoder =
      program.empty() ? uvo_process::helperProgram(reinterpret_cast<const void *>(&decodeJbig2), "jbig2dec")
                      : program;
  if (decoder.empty()) throw std::runtime_error("no JBIG2 decoder program given");
  TempFile data, globalData, output;
  data.write(stored);
  std::vector<std::string> files;
  if (!globals.empty()) {
    globalData.write(globals);
    files.push_back(globalData.path());
  }
  files.push_back(data.path());
  /* An embedded stream (no file header), written as PBM whatever the
   * output file's name; the program holds no more than the image may. */
  auto command = uvo_process::commandWithFiles(
      decoder, {"-e", "-t", "pbm", "-o", output.path(), "-M", std::to_string(memoryLimit)}, files);
  std::string errors;
  if (uvo_process::runChildKeepingErrors(command, errors) != 0)
    throw std::runtime_error("JBIG2 decoder program failed" + decoderReason(errors, decoder, files));
  /* PBM and JBIG2 take 1 for black; the samples of a PDF image take 0 for
   * black (DeviceGray), as every PDF reader delivers JBIG2 data. */
  std::string samples = pbmRows(output.read(), columns, rows);
  for (char &c : samples) c = static_cast<char>(~c);
  return samples;
}

}  // namespace vortra

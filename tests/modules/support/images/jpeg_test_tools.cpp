/*
 * Builds images in memory, passes them through cjpeg, djpeg or the translation library, and reads
 * the results back for comparison. Samples stay interleaved, 16-bit ones low byte first; parsePnm
 * and writePnm swap them at the PNM boundary. On the library path, encodeImage writes rows into a
 * LibraryBlock, and readImage gathers rows from a record that a JpegSource may have set up. A
 * Record has to be finished before its output block is read, and its message has to be fetched
 * before that.
 */
#include "jpeg_test_tools.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

Image patternImage(int width, int height, int channels, int depth) {
  Image image{width, height, channels, depth, {}};
  const int bytes = depth == 16 ? 2 : 1;
  image.samples.resize(size_t(width) * height * channels * bytes);
  size_t at = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // A triangle wave over the diagonal with a faint checker: no jumps
        // from white to black that JPEG could not keep.
        const int ramp = (x * 6 + y * 4 + c * 50) % 510;
        // At x 40, y 20, c 0 the ramp is 240 + 80 = 320, which folds back to 509 - 320 = 189; the
        // checker cell (10 + 5) % 2 adds 12, giving 201. The min holds bright cells at 255.
        uint32_t v = uint32_t(std::min(255, (ramp < 256 ? ramp : 509 - ramp) + ((x / 4 + y / 4) % 2) * 12));
        if (bytes == 2) {
          uint32_t wide = v * 257 + uint32_t(x + y * 3 + c) % 200;
          image.samples[at++] = uint8_t(wide);
          image.samples[at++] = uint8_t(wide >> 8);
        } else {
          image.samples[at++] = uint8_t(v);
        }
      }
  return image;
}

// Walks the output and looks up the source pixel for each place, so every output pixel is written
// once. A turn other than 90, 180 or 270 gives an unchanged copy.
Image turnedImage(const Image &image, int turn) {
  const bool sideways = turn == 90 || turn == 270;
  const int pixel = image.channels * (image.depth == 16 ? 2 : 1);
  Image out{sideways ? image.height : image.width, sideways ? image.width : image.height, image.channels,
            image.depth, Bytes(image.samples.size())};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      // A 3 by 2 image becomes 2 by 3, and output pixel (0, 0) comes from source (0, 1), the
      // bottom left corner.
      if (turn == 90) {
        sx = y;
        sy = image.height - 1 - x;
      } else if (turn == 180) {
        sx = image.width - 1 - x;
        sy = image.height - 1 - y;
      } else if (turn == 270) {
        sx = image.width - 1 - y;
        sy = x;
      }
      // Copying a whole pixel keeps its channels in order and the two bytes of a 16-bit sample
      // together.
      memcpy(&out.samples[(size_t(y) * out.width + x) * pixel],
             &image.samples[(size_t(sy) * image.width + sx) * pixel], size_t(pixel));
    }
  return out;
}

// Compares byte by byte, so the result lies between 0 and 255, or is -1. Two empty images of the
// same shape give 0.
int largestDifference(const Image &a, const Image &b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
      a.samples.size() != b.samples.size())
    return -1;
  int largest = 0;
  for (size_t i = 0; i < a.samples.size(); ++i)
    largest = std::max(largest, std::abs(int(a.samples[i]) - int(b.samples[i])));
  return largest;
}

namespace {

// Reads the next whitespace-separated number of a PNM header.
int pnmNumber(const Bytes &bytes, size_t &at) {
  // A comment is skipped up to its newline, which the next pass takes as whitespace.
  while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
    if (bytes[at] == '#')
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    else
      ++at;
  }
  // Without a digit here the result is 0. Afterwards at rests on the first byte behind the number.
  int value = 0;
  while (at < bytes.size() && isdigit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
  return value;
}

}  // namespace

Image parsePnm(const Bytes &bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
    throw std::runtime_error("not a PNM");
  size_t at = 2;
  Image image;
  image.channels = bytes[1] == '5' ? 1 : 3;
  image.width = pnmNumber(bytes, at);
  image.height = pnmNumber(bytes, at);
  int maxval = pnmNumber(bytes, at);
  // Exactly one whitespace byte separates maxval from the samples. Skipping more would lose
  // samples whose value happens to be that of a space or newline.
  ++at;
  image.depth = maxval > 255 ? 16 : 8;
  size_t count = size_t(image.width) * image.height * image.channels * (image.depth / 8);
  // Bytes after the last expected sample are ignored; only too few are an error.
  if (bytes.size() < at + count) throw std::runtime_error("short PNM");
  image.samples.assign(bytes.begin() + long(at), bytes.begin() + long(at + count));
  if (image.depth == 16)
    for (size_t i = 0; i + 1 < count; i += 2) std::swap(image.samples[i], image.samples[i + 1]);
  return image;
}

void writePnm(const std::string &path, const Image &image) {
  std::string header = std::string(image.channels == 1 ? "P5\n" : "P6\n") + std::to_string(image.width) +
                       " " + std::to_string(image.height) + "\n" + (image.depth == 16 ? "65535\n" : "255\n");
  Bytes out(header.begin(), header.end());
  // The swap works on a copy because the caller's image is const and stays little-endian.
  Bytes samples = image.samples;
  if (image.depth == 16)
    for (size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
  out.insert(out.end(), samples.begin(), samples.end());
  writeBytes(path, out);
}

// The file names are fixed, so a second call with the same directory overwrites the first call's
// files. The JPEG is returned as bytes and does not depend on them.
Bytes cjpegOf(const ScratchDir &dir, const Image &image, const std::vector<std::string> &args) {
  const std::string in = dir.path("cjpeg-in.pnm"), out = dir.path("cjpeg-out.jpg");
  writePnm(in, image);
  std::vector<std::string> command = {"cjpeg"};
  command.insert(command.end(), args.begin(), args.end());
  command.insert(command.end(), {"-outfile", out, in});
  ToolResult r = runTool(command);
  if (r.exitCode != 0) throw std::runtime_error("cjpeg failed: " + r.output);
  return readBytes(out);
}

Image djpegOf(const std::string &path, bool warningsAllowed) {
  // The directory goes when the function returns, so the output is parsed into memory first.
  ScratchDir dir;
  const std::string out = dir.path("djpeg.pnm");
  ToolResult r = runTool({"djpeg", "-pnm", "-outfile", out, path});
  const int kWarnings = 2;  // djpeg's exit code when it decoded with warnings
  if (r.exitCode != 0 && !(warningsAllowed && r.exitCode == kWarnings))
    throw std::runtime_error("djpeg failed: " + r.output);
  return parsePnm(readBytes(out));
}

Record::Record()
    : info_(_ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                           RYX_VERSION_MINOR, RYX_VERSION_MICRO)) {
  if (!info_) throw std::runtime_error("no record");
  ryxUseDefaultHandlers(info_);
}

Record::~Record() { finish(); }

// Runs twice for a record finished early, the second time from the destructor. The guard therefore
// relies on ryxDestroyInfo clearing the pointer whose address it gets.
void Record::finish() {
  if (info_) ryxDestroyInfo(&info_);
}

// Gives "" once the record is finished, so callers ask before finish().
std::string Record::lastMessage() {
  const char *text = nullptr;
  return info_ && ryxGetMessage(info_, &text, nullptr, nullptr) && text ? text : "";
}

// The order matters: the message is lost with the record, and block_ and length_ are read only
// after finish() has completed the output. The result is a copy; the block itself stays with this
// object, which frees it.
Bytes LibraryBlock::take(Record &record, bool ok, std::string *failure) {
  if (!ok && failure) *failure = record.lastMessage();
  record.finish();
  Bytes out;
  if (ok && block_) out.assign(block_, block_ + length_);
  return out;
}

Bytes readRows(ryx_info *info, int32_t rows, int32_t rowBytes, bool *ok) {
  Bytes out(size_t(rows) * size_t(rowBytes));
  if (ok) *ok = true;
  for (int32_t r = 0; r < rows; ++r)
    if (!ryxReadNextScanLine(info, out.data() + size_t(r) * rowBytes, rowBytes)) {
      if (ok) *ok = false;
      // Keeps only the complete rows: a failure at row 3 with 30 bytes a row leaves 90 bytes.
      out.resize(size_t(r) * rowBytes);
      break;
    }
  return out;
}

Image readImage(ryx_info *info) {
  Image image;
  image.width = ryxGetSourceWidth(info);
  image.height = ryxGetSourceHeight(info);
  image.channels = info->srcsamplesperpixel;
  // Samples count as 16-bit only if both the source and the destination side say 16; otherwise
  // rows are sized for one byte a sample.
  image.depth = info->srcbitspersample == 16 && info->destbitspersample == 16 ? 16 : 8;
  const int32_t rowBytes = image.width * image.channels * (image.depth / 8);
  // A failed read is not signalled here, but leaves samples shorter than the shape calls for,
  // which largestDifference answers with -1 against a full image.
  image.samples = readRows(info, image.height, rowBytes);
  return image;
}

Bytes encodeImage(int32_t format, const Image &image, const std::function<void(ryx_info *)> &setup,
                  std::string *failure) {
  Record record;
  // Four channels are passed as CMYK, not as RGB with alpha.
  const int32_t layout = image.channels == 1 ? ryxRAWGRAY : image.channels == 3 ? ryxRAWRGB : ryxRAWCMYK;
  // Declared after record and so destroyed before it. take() finishes the record while the
  // addresses given to attach() are still valid.
  LibraryBlock output;
  bool ok = ryxSetRawSourceInfo(record, layout, image.width, image.height) &&
            ryxSetDestinationType(record, format) && output.attach(record);
  if (ok && image.depth == 16)
    ok = ryxSetSourceBitsPerSample(record, 16) && ryxSetDestinationBitsPerSample(record, 16);
  // Runs after the layout, format and depth are set and before the first row, so setup can
  // override any of them.
  if (ok && setup) setup(record);
  const int32_t rowBytes = image.width * image.channels * (image.depth / 8);
  for (int32_t r = 0; ok && r < image.height; ++r)
    ok = ryxWriteNextScanLine(record, image.samples.data() + size_t(r) * rowBytes, rowBytes);
  return output.take(record, ok, failure);
}

std::vector<Segment> jpegSegments(const Bytes &jpeg) {
  std::vector<Segment> segments;
  // Starts behind the two-byte start-of-image marker, which has no length.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // The length counts its own two bytes but not the marker: 00 10 means 16, so a body of 14
    // bytes and the next marker 18 bytes on. A value below 2 would put the body's end before its
    // start. Damaged data ends the walk, and the segments found so far are returned.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    segments.push_back({marker, Bytes(jpeg.begin() + long(at + 4), jpeg.begin() + long(at + 2 + length))});
    // Compressed data follows the scan header without a length, so the walk cannot go on.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

std::string identifyVerbose(const std::string &path) {
  ToolResult r = runTool({"/usr/bin/identify", "-verbose", path});
  if (r.exitCode != 0) throw std::runtime_error("identify failed: " + r.output);
  return r.output;
}

namespace {

int32_t readFromBytes(uint8_t *out, int32_t size, void *user) {
  auto *source = static_cast<JpegSource::FunctionBytes *>(user);
  // Never more than what is left, so at stops at the end and further calls return 0.
  size_t n = std::min(size_t(size), source->bytes->size() - source->at);
  memcpy(out, source->bytes->data() + source->at, n);
  source->at += n;
  return int32_t(n);
}

}  // namespace

// The buffer and function sources point into the member copy jpeg_, so the caller's bytes may go
// but this object must outlive the record's reading.
JpegSource::JpegSource(ryx_info *info, Source kind, const Bytes &jpeg) : jpeg_(jpeg), function_{&jpeg_, 0} {
  ryxSetSourceType(info, ryxJPEG);
  Bytes onDisk = jpeg_;
  // The 100 bytes in front are not a JPEG start, so a reader that ignores the offset or the
  // stream's position meets wrong data.
  if (kind == Source::FileAtOffset || kind == Source::Stream) onDisk.insert(onDisk.begin(), 100, 0xAB);
  const std::string path = dir_.path("in.jpg");
  writeBytes(path, onDisk);
  switch (kind) {
    case Source::File:
      ryxSetSourceFile(info, path.c_str());
      break;
    case Source::FileAtOffset:
      ryxSetSourceFile(info, path.c_str());
      ryxSetSourceFileOffset(info, 100);
      break;
    case Source::Stream:
      stream_ = fopen(path.c_str(), "rb");
      fseek(stream_, 100, SEEK_SET);
      ryxSetSourceFilePtr(info, stream_);
      break;
    case Source::Buffer:
      ryxSetSourceBuffer(info, jpeg_.data(), uint32_t(jpeg_.size()));
      break;
    case Source::Function:
      ryxSetSourceFunction(info, readFromBytes, 333, &function_);
      break;
  }
}

JpegSource::~JpegSource() {
  // Closed here, before the members are destroyed and dir_ removes the file.
  if (stream_) fclose(stream_);
}

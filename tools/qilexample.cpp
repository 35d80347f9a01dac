// qilexample: builds a small RGB test image in memory, runs it through a
// streamline from a raw memory buffer to a raw memory buffer, pulls it once
// more row by row, and writes both results as PPM files into the directory
// given on the command line, and the test image as a TIFF file for the
// converter (qilconvert) to start from.
//
//   qilexample <output directory>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "uvoqil.h"

namespace {

const uint32_t kRows = 48, kCols = 64, kChannels = 3;

// A gradient: red grows to the right, green downwards, blue along the diagonal.
std::vector<uint8_t> makeTestImage() {
  std::vector<uint8_t> image((size_t)kRows * kCols * kChannels);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kCols; ++x) {
      uint8_t *px = &image[((size_t)y * kCols + x) * kChannels];
      px[0] = (uint8_t)(x * 255 / (kCols - 1));
      px[1] = (uint8_t)(y * 255 / (kRows - 1));
      px[2] = (uint8_t)((x + y) * 255 / (kCols + kRows - 2));
    }
  return image;
}

bool writePpm(const std::string &path, const uint8_t *pixels, uint32_t rows, uint32_t cols) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fprintf(f, "P6\n%u %u\n255\n", cols, rows);
  size_t n = (size_t)rows * cols * 3;
  bool ok = fwrite(pixels, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

int fail(const char *what, ProcessADT **process) {
  fprintf(stderr, "qilexample: %s failed (set UVO_BASICS_LOG=stderr to see the library's log)\n", what);
  QIL_destroyProcessADT(process);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  printf("libuvoqil %d.%d.%d\n", QIL_getMajorVersion(), QIL_getMinorVersion(), QIL_getBugfixVersion());

  std::vector<uint8_t> image = makeTestImage();
  printf("test image: %u x %u pixels, %u channels, 8 bits, %zu bytes\n", kCols, kRows, kChannels,
         image.size());

  // 1. One call: raw buffer in, raw buffer out.
  ProcessADT *process = QIL_createProcessADT();
  if (process == nullptr) return fail("creating a process record", &process);
  if (QIL_setBufferIn(process, image.data(), (uint32_t)image.size(), QIL_ImageRaw, kRows, kCols, kChannels, 1,
                      8, 0, 0) != 0)
    return fail("QIL_setBufferIn", &process);
  uint8_t *out = nullptr;
  uint32_t outSize = 0;
  if (QIL_setBufferOut(process, &out, &outSize, QIL_ImageRaw, 1) != 0)
    return fail("QIL_setBufferOut", &process);
  if (QIL_doProcess(process) != 0) return fail("QIL_doProcess", &process);
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0;
  QIL_getImageInfoOut(process, &rows, &cols, &channels, &bits, nullptr);
  QIL_destroyProcessADT(&process);
  bool same = outSize == image.size() && memcmp(out, image.data(), outSize) == 0;
  printf("streamline buffer -> buffer: %u x %u, %u channels, %u bits, %u bytes out, %s\n", cols, rows,
         channels, bits, outSize, same ? "identical to the input" : "DIFFERENT from the input");
  std::string first = dir + "/example-buffer.ppm";
  bool written = writePpm(first, out, rows, cols);
  QIL_deleteBuffer(&out);
  if (!written || !same) {
    fprintf(stderr, "qilexample: %s\n",
            written ? "output differs from the input" : "cannot write the PPM file");
    return 1;
  }
  printf("wrote %s\n", first.c_str());

  // 2. Rows pulled in batches of 16 with QIL_getNextScanLines.
  process = QIL_createProcessADT();
  if (process == nullptr) return fail("creating a process record", &process);
  if (QIL_setBufferIn(process, image.data(), (uint32_t)image.size(), QIL_ImageRaw, kRows, kCols, kChannels, 1,
                      8, 0, 0) != 0)
    return fail("QIL_setBufferIn", &process);
  std::vector<uint8_t> pulled(image.size());
  uint32_t total = 0, batches = 0;
  for (;;) {
    int n = QIL_getNextScanLines(process, pulled.data() + (size_t)total * kCols * kChannels, 0, 16);
    if (n < 0) return fail("QIL_getNextScanLines", &process);
    if (n == 0) break;
    total += (uint32_t)n;
    ++batches;
  }
  QIL_destroyProcessADT(&process);
  same = total == kRows && pulled == image;
  printf("streamline pulled row by row: %u rows in %u batches, %s\n", total, batches,
         same ? "identical to the input" : "DIFFERENT from the input");
  std::string second = dir + "/example-scanlines.ppm";
  if (!same || !writePpm(second, pulled.data(), kRows, kCols)) return 1;
  printf("wrote %s\n", second.c_str());

  // 3. The test image as a TIFF file: raw buffer in, encoded file out.
  process = QIL_createProcessADT();
  if (process == nullptr) return fail("creating a process record", &process);
  if (QIL_setBufferIn(process, image.data(), (uint32_t)image.size(), QIL_ImageRaw, kRows, kCols, kChannels, 1,
                      8, 0, 0) != 0)
    return fail("QIL_setBufferIn", &process);
  std::string tiff = dir + "/example.tif";
  if (QIL_setFileNameOut(process, tiff.c_str(), QIL_ImageTiff, 1) != 0)
    return fail("QIL_setFileNameOut", &process);
  if (QIL_doProcess(process) != 0) return fail("QIL_doProcess", &process);
  QIL_destroyProcessADT(&process); /* finishes the file */
  printf("wrote %s\n", tiff.c_str());
  return 0;
}

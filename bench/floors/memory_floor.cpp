// Memory floors for the converter's benchmark: the least work an operation
// on an image of BYTES bytes can do once the pixels are in memory.
//
//   memory_floor copy BYTES              a memcpy of the image's bytes (point
//                                        operations read and write each byte)
//   memory_floor transpose COLS ROWS CH  a memcpy plus a blocked transpose of
//                                        the image (the quarter turn)
//
// Prints nothing; time it from outside.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Touches every page so that the timing includes the first-touch faults a
// real output buffer pays, then keeps the result alive past the optimiser.
volatile unsigned char sink;

// The image's bytes copied once, in bands of 1 MiB through the same two
// buffers, as a streaming pass moves them (a whole-image buffer would time
// its own page faults instead).
void copy_floor(std::size_t bytes) {
  constexpr std::size_t band = std::size_t(1) << 20;
  std::vector<unsigned char> src(band, 1), dst(band);
  for (std::size_t done = 0; done < bytes; done += band) {
    const std::size_t n = std::min(band, bytes - done);
    src[done % n] = static_cast<unsigned char>(done);
    std::memcpy(dst.data(), src.data(), n);
    sink = dst[n / 2];
  }
}

// A quarter turn clockwise in 64 x 64 pixel blocks, CH bytes a pixel.
template <std::size_t CH>
void transpose_blocks(const unsigned char *held, unsigned char *dst, std::size_t cols, std::size_t rows) {
  constexpr std::size_t block = 64;
  for (std::size_t y0 = 0; y0 < rows; y0 += block) {
    for (std::size_t x0 = 0; x0 < cols; x0 += block) {
      const std::size_t y1 = std::min(rows, y0 + block), x1 = std::min(cols, x0 + block);
      for (std::size_t x = x0; x < x1; ++x) {
        unsigned char *out = dst + x * rows * CH;
        for (std::size_t y = y0; y < y1; ++y)
          std::memcpy(out + (rows - 1 - y) * CH, held + (y * cols + x) * CH, CH);
      }
    }
  }
}

void transpose_floor(std::size_t cols, std::size_t rows, std::size_t ch) {
  const std::size_t bytes = cols * rows * ch;
  std::vector<unsigned char> src(bytes, 1), held(bytes), dst(bytes);
  std::memcpy(held.data(), src.data(), bytes);
  switch (ch) {
    case 1:
      transpose_blocks<1>(held.data(), dst.data(), cols, rows);
      break;
    case 3:
      transpose_blocks<3>(held.data(), dst.data(), cols, rows);
      break;
    case 4:
      transpose_blocks<4>(held.data(), dst.data(), cols, rows);
      break;
    default:
      std::fprintf(stderr, "memory_floor: 1, 3 or 4 channels\n");
      std::exit(2);
  }
  sink = dst[bytes / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "copy") == 0) {
    copy_floor(std::strtoull(argv[2], nullptr, 10));
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "transpose") == 0) {
    transpose_floor(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10),
                    std::strtoull(argv[4], nullptr, 10));
    return 0;
  }
  std::fprintf(stderr, "usage: memory_floor copy BYTES | transpose COLS ROWS CHANNELS\n");
  return 2;
}

/* The library's own 15-bit pseudo-random generator, used where an operation
 * relies on the classic C runtime sequence: values 0..32767, starting from
 * seed 1 unless seeded. Each user keeps its own instance, so results do not
 * depend on draws made elsewhere in the process. */
#ifndef QIL_COLOUR_RAND15_H
#define QIL_COLOUR_RAND15_H

#include <stdint.h>

class QilRand15 {
 public:
  explicit QilRand15(uint32_t seed = 1) : seed_(seed) {}
  int next() {
    seed_ = seed_ * 214013u + 2531011u;
    return static_cast<int>((seed_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t seed_;
};

#endif

#include "malformed.h"

namespace uvo_fuzz {

std::vector<Malformed> malformedFrom(const Bytes &valid, size_t keep) {
  std::vector<Malformed> out;
  if (valid.size() <= keep) return out;
  const size_t body = valid.size() - keep;
  // Cuts at fixed offsets into the data and at fractions of it.
  for (size_t cut :
       {size_t(0), size_t(1), size_t(2), size_t(4), size_t(8), size_t(12), size_t(16), size_t(26), size_t(32),
        size_t(64), size_t(128), body / 4, body / 2, body * 3 / 4, body - 1}) {
    if (cut >= body) continue;
    out.push_back({"cut-" + std::to_string(cut), Bytes(valid.begin(), valid.begin() + long(keep + cut))});
  }
  // Single-bit flips: the first bytes densely, the rest evenly.
  for (size_t i = 0; i < 24; ++i) {
    const size_t at = keep + (i < 12 ? i * 3 % body : (i - 12) * body / 12 + body / 24);
    if (at >= valid.size()) continue;
    Bytes b = valid;
    b[at] ^= uint8_t(1u << (i % 8));
    out.push_back({"flip-" + std::to_string(at) + "-" + std::to_string(i % 8), b});
  }
  // 32-bit fields in the header: zero, 2^31, all ones, in both byte orders.
  for (size_t at = keep; at + 4 <= valid.size() && at < keep + 48; at += 4) {
    for (uint32_t value : {0u, 0x80000000u, 0xFFFFFFFFu}) {
      for (int bigEndian = 0; bigEndian < (value == 0x80000000u ? 2 : 1); ++bigEndian) {
        Bytes b = valid;
        for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(value >> (bigEndian ? 24 - 8 * k : 8 * k));
        out.push_back(
            {"field-" + std::to_string(at) + "-" + std::to_string(value) + (bigEndian ? "-be" : "-le"), b});
      }
    }
  }
  // 16-bit fields at odd offsets: the counts and sizes of many headers.
  for (size_t at = keep + 2; at + 2 <= valid.size() && at < keep + 32; at += 6) {
    Bytes b = valid;
    b[at] = b[at + 1] = 0xFF;
    out.push_back({"short-" + std::to_string(at), b});
  }
  return out;
}

}  // namespace uvo_fuzz

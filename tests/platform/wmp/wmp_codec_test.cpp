// The JPEG XR codec wrapper on its own, without the format module: images
// it encodes losslessly into memory decode through it to the same samples
// with the layout they were written with, and cut or damaged blocks fail
// with a message instead of rows.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "uvowmp.h"
#include "wmp_memory_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Layout {
  const char *name;
  uint32_t pixelformat, channels, bits;
  bool alpha;
};

// Samples with edges and ramps in every channel.
Bytes samplesOf(const Layout &l, uint32_t width, uint32_t height) {
  // The size is in bytes, so a 45 by 19 image of 16-bit RGB takes 45 * 19 * 3 * 2 = 5130.
  Bytes out(size_t(width) * height * l.channels * (l.bits / 8));
  // The pattern runs over bytes, not samples, so both halves of a 16-bit sample vary. Byte 5 is 35
  // ^ 0xA5 = 134; byte 97 is 679 + 31 = 710, cut to 198.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t((i * 7 + (i / 97) * 31) ^ (i % 5 == 0 ? 0xA5 : 0));
  return out;
}

Bytes encode(const Layout &l, uint32_t width, uint32_t height, const Bytes &samples) {
  return uvo_test::wmpEncodeInMemory(samples, width, height, l.pixelformat, l.channels, l.bits, 1);
}

struct Decoded {
  bool ok = false;
  wmpImageInfo info{};
  Bytes samples;
  std::vector<std::string> errors;
};

void collect(int32_t, const char *text, void *user) { static_cast<Decoded *>(user)->errors.push_back(text); }

Decoded decode(const Bytes &block, uint32_t outputBits) {
  Decoded d;
  wmpInputDescription in;
  memset(&in, 0, sizeof in);
  // Warnings and errors share one callback, so Decoded::errors holds both, in the order they
  // arrive.
  in.errorfn2 = in.warningfn2 = collect;
  // The callback writes into d through this pointer, so d must outlive the handle, which is ended
  // before the return.
  in.handlerptr = &d;
  in.usehandlers2 = 1;
  in.kind = wmpKINDMEMORY;
  in.source.block = block.data();
  in.size = block.size();
  in.outputbits = outputBits;
  void *handle = nullptr;
  // When either call fails, no rows are asked for: ok stays false and samples stays empty.
  if (wmpDecodeInit(nullptr, &handle, &in, 1, 0, nullptr) == 0 &&
      wmpDecodeGetImageInfo(handle, &d.info) == 0) {
    d.samples.resize(size_t(d.info.linesize) * d.info.height);
    uint64_t produced = 0;
    // A zero return is not enough: a decode that stops early with fewer rows than the image height
    // also counts as failed.
    d.ok = wmpDecode(nullptr, handle, d.info.height, d.samples.size(), d.samples.data(), &produced) == 0 &&
           produced == d.info.height;
  }
  wmpDecodeEnd(nullptr, &handle);
  return d;
}

TEST(WmpCodec, LosslessImagesDecodeToTheirSamplesAndLayout) {
  const uint32_t width = 45, height = 19;
  const Layout layouts[] = {
      {"gray", wmpGray8, 1, 8, false},
      {"RGB", wmpRGB8, 3, 8, false},
      {"16-bit gray", wmpGray16, 1, 16, false},
      {"16-bit RGB", wmpRGB16, 3, 16, false},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.name);
    const Bytes samples = samplesOf(l, width, height);
    const Bytes block = encode(l, width, height, samples);
    ASSERT_FALSE(block.empty());
    const Decoded d = decode(block, l.bits);
    ASSERT_TRUE(d.ok) << (d.errors.empty() ? "" : d.errors[0]);
    EXPECT_EQ(d.info.width, width);
    EXPECT_EQ(d.info.height, height);
    EXPECT_EQ(d.info.channels, l.channels);
    EXPECT_EQ(d.info.bitspersample, l.bits);
    EXPECT_EQ(d.info.alpha != 0, l.alpha);
    // Vector equality compares the sizes too, so a padded line would fail here: 8-bit RGB must
    // give exactly 45 * 3 = 135 bytes per row.
    EXPECT_TRUE(d.samples == samples);
  }
}

TEST(WmpCodec, CutAndDamagedBlocksFailWithAMessage) {
  const Layout rgb{"RGB", wmpRGB8, 3, 8, false};
  const Bytes whole = encode(rgb, 64, 48, samplesOf(rgb, 64, 48));
  ASSERT_FALSE(whole.empty());
  std::vector<Bytes> damaged;
  for (size_t keep : {size_t(0), size_t(10), size_t(40), whole.size() / 2})
    damaged.emplace_back(whole.begin(), whole.begin() + long(keep));
  Bytes scrambled = whole;
  // Flips bits in bytes 60, 67, 74 and so on; the first 60 bytes and the length stay as encoded.
  for (size_t i = 60; i < scrambled.size(); i += 7) scrambled[i] ^= 0x5A;
  damaged.push_back(scrambled);
  for (const Bytes &block : damaged) {
    const Decoded d = decode(block, 8);
    // A damaged block may still decode; only a failed decode is held to a message.
    if (!d.ok) {
      EXPECT_FALSE(d.errors.empty()) << block.size();
    }
  }
  // The first entry keeps zero bytes, the one block here that must fail.
  EXPECT_FALSE(decode(damaged[0], 8).ok);
}

}  // namespace

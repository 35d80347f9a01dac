// The format table against what the library and the converter do with each
// type: every row is walked, and the set-up calls, the translation-library
// code and the converter's type choice must agree with it.
#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "image_types.h"
#include "io/formats.h"
#include "io/ryx_adapters.h"
#include "log_capture.h"
#include "uvoqil.h"

namespace {

// Claims every byte as taken. Set-up only needs a function to register, since setUp never runs the
// process.
int32_t discard(const uint8_t *, int32_t count, void *) { return count; }

std::vector<std::string> words(const char *list) {
  std::istringstream in(list);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

/* Runs one set-up call on a fresh process record, behind a raw input when
 * withInput is set (an output follows an input); returns its result and
 * whether it reported a failed check. */
template <typename Call>
std::pair<int, bool> setUp(Call call, bool withInput = false) {
  ProcessADT *p = QIL_createProcessADT();
  // Exactly the geometry passed below: 2 rows of 8 one-channel, 8-bit pixels are 16 bytes.
  static uint8_t pixels[16] = {0};
  if (withInput) {
    EXPECT_EQ(QIL_setBufferIn(p, pixels, 16, QIL_ImageRaw, 2, 8, 1, 1, 8, 0, 0), 0);
  }
  // Capture starts after the input is in place, so only checks failed by the call itself are
  // counted.
  LogCapture log;
  int result = call(p);
  // Read before the record is destroyed, so that nothing logged during teardown counts against the
  // call.
  bool failedCheck = log.assertions() > 0;
  QIL_destroyProcessADT(&p);
  return {result, failedCheck};
}

TEST(FormatTable, EveryTypeIsServedAsItsRowSays) {
  size_t count = 0;
  const QIL_Format *rows = qil_formats(&count);
  // Without a lower bound an empty table would pass, as the loop would check nothing.
  ASSERT_GE(count, 18u);
  for (size_t i = 0; i < count; ++i) {
    const QIL_Format &f = rows[i];
    SCOPED_TRACE(f.name);
    // Compares addresses, not contents: if two rows shared a type number, the lookup could return
    // only one of them and the other would fail here.
    EXPECT_EQ(qil_format(f.type), &f);
    EXPECT_EQ(QIL_ryxFormatCode(f.type), f.ryxCode);

    uint8_t data[64] = {0};
    auto in = setUp(
        [&](ProcessADT *p) { return QIL_setBufferIn(p, data, sizeof data, f.type, 2, 8, 1, 1, 8, 0, 0); });
    EXPECT_EQ(in.first == 0, (f.readFrom & QIL_InBuffer) != 0);

    uint8_t *out = nullptr;
    uint32_t outSize = 0;
    auto buffer = setUp([&](ProcessADT *p) { return QIL_setBufferOut(p, &out, &outSize, f.type, 1); }, true);
    EXPECT_EQ(buffer.first == 0, (f.writeTo & QIL_OutBuffer) != 0);

    auto function =
        setUp([&](ProcessADT *p) { return QIL_setDataOut(p, nullptr, discard, f.type, 1, 256); }, true);
    // Here and for the named file the failed check is compared, not the result, and in both
    // directions: a served type must log none, an unserved one must log one.
    EXPECT_EQ(function.second, (f.writeTo & QIL_OutFunction) == 0);

    auto file = setUp([&](ProcessADT *p) { return QIL_setFileNameOut(p, "/dev/null", f.type, 1); }, true);
    EXPECT_EQ(file.second, (f.writeTo & QIL_OutFile) == 0);

    EXPECT_STREQ(qilconvert::typeName(static_cast<int32_t>(f.type)), f.name);
    for (const std::string &ext : words(f.extensions)) {
      EXPECT_EQ(qilconvert::typeFromExtension("picture." + ext), static_cast<int32_t>(f.type)) << ext;
      // The bare extension is passed, without a dot. A type that can be read but not written to a
      // file must give -1.
      EXPECT_EQ(qilconvert::outputTypeFromName(ext),
                (f.writeTo & QIL_OutFile) != 0 ? static_cast<int32_t>(f.type) : -1)
          << ext;
    }
    for (const QIL_FormatSignature &s : f.signatures) {
      if (s.bytes == nullptr) continue;
      std::vector<uint8_t> head(s.bytes, s.bytes + s.length);
      // Pads the signature to 16 bytes, so the match must rest on the leading bytes alone.
      head.resize(16, 0x20);
      EXPECT_EQ(qil_formatFromSignature(head.data(), head.size()), static_cast<int32_t>(f.type));
      // One byte less must match nothing: a 4-byte signature is offered with a size of 3.
      EXPECT_EQ(qil_formatFromSignature(head.data(), s.length - 1), -1);
    }
  }
}

TEST(FormatTable, NumbersThatNameNoTypeAreRefusedEverywhere) {
  for (uint32_t type : {11u, 12u, 13u, 21u, 255u}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(qil_format(type), nullptr);
    EXPECT_EQ(QIL_ryxFormatCode(type), 0);
    EXPECT_FALSE(qil_readsFrom(type, QIL_InFile));
    EXPECT_STREQ(qilconvert::typeName(static_cast<int32_t>(type)), "unknown");
    uint8_t data[64] = {0};
    // Same geometry as in the table walk, so the type number is the only reason left to refuse.
    EXPECT_EQ(setUp([&](ProcessADT *p) {
                return QIL_setBufferIn(p, data, sizeof data, type, 2, 8, 1, 1, 8, 0, 0);
              }).first,
              -1);
  }
  EXPECT_EQ(qil_formatFromExtension("txt"), -1);
  EXPECT_EQ(qil_formatFromExtension(""), -1);
  EXPECT_EQ(qil_formatFromExtension("TIF"), QIL_ImageTiff);
}

}  // namespace

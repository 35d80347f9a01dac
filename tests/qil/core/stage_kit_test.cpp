// Stages join a streamline only once their set-up has succeeded: a set-up
// that fails part-way leaves the streamline as it was, and the run that
// follows works.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <vector>

#include "colour/error_diffuse.h"
#include "core/qil_job.h"
#include "uvoqil.h"

namespace {

struct FailedSetUp {
  const char *name;
  std::function<int(ProcessADT *)> setUp;
};

class StageKit : public testing::TestWithParam<FailedSetUp> {};

TEST_P(StageKit, FailedSetUpLeavesNoJobBehind) {
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> pixels(4 * 6, 0x80);
  ASSERT_EQ(QIL_setBufferIn(p, pixels.data(), static_cast<uint32_t>(pixels.size()), QIL_ImageRaw, 4, 6, 1, 1,
                            8, 0, 0),
            0);
  Job *tail = p->tail;
  EXPECT_EQ(GetParam().setUp(p), -1);
  EXPECT_EQ(p->tail, tail);
  EXPECT_EQ(tail->next, nullptr);

  uint8_t *out = nullptr;
  uint32_t outSize = 0;
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  EXPECT_EQ(QIL_doProcess(p), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + outSize), pixels);
  QIL_deleteBuffer(&out);
  QIL_destroyProcessADT(&p);
}

const uint8_t kScreen[4] = {1, 2, 3, 4};
const uint16_t kScreen16[4] = {1, 2, 3, 4};
const uint8_t kLut[256] = {};

INSTANTIATE_TEST_SUITE_P(
    Cases, StageKit,
    testing::Values(FailedSetUp{"HalftoneScreenTooLargeToCopy",
                                [](ProcessADT *p) { return QIL_setHalftone(p, 65536, 65536, kScreen, 0); }},
                    FailedSetUp{
                        "Halftone16ScreenTooLargeToCopy",
                        [](ProcessADT *p) { return QIL_setHalftone16(p, 65536, 32768, kScreen16, 0); }},
                    FailedSetUp{"LutTablesTooLargeToCopy",
                                [](ProcessADT *p) { return QIL_setLut8Bit(p, kLut, 256, 0x7fffffffu); }},
                    FailedSetUp{"ErrorDiffusionWithRefusedFlags",
                                [](ProcessADT *p) {
                                  return QIL_setErrorDiffuse(
                                      p, QIL_ERROR_DIFFUSE_FAST | QIL_ERROR_DIFFUSE_STOCHASTIC, kScreen, 0);
                                }}),
    [](const testing::TestParamInfo<FailedSetUp> &info) { return std::string(info.param.name); });

}  // namespace

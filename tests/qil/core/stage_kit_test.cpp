// Stages join a streamline only once their set-up has succeeded: a set-up
// that fails part-way leaves the streamline as it was, and the run that
// follows works.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <vector>

#include "colour/error_diffuse.h"
#include "core/qil_job.h"
#include "core/stage_kit.h"
#include "log_capture.h"
#include "uvoqil.h"

namespace {

struct FailedSetUp {
  const char *name;
  std::function<int(ProcessADT *)> setUp;
};

/* A process record reading pixels as a 4 x 6 gray raw buffer. */
ProcessADT *grayInput(const std::vector<uint8_t> &pixels) {
  ProcessADT *p = QIL_createProcessADT();
  if (p != nullptr &&
      QIL_setBufferIn(p, const_cast<uint8_t *>(pixels.data()), static_cast<uint32_t>(pixels.size()),
                      QIL_ImageRaw, 4, 6, 1, 1, 8, 0, 0) != 0)
    QIL_destroyProcessADT(&p);
  return p;
}

class StageKit : public testing::TestWithParam<FailedSetUp> {};

TEST_P(StageKit, FailedSetUpLeavesNoJobBehind) {
  std::vector<uint8_t> pixels(4 * 6, 0x80);
  ProcessADT *p = grayInput(pixels);
  ASSERT_NE(p, nullptr);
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

// The job list records each job's role as it is appended: the input set-up
// makes an input, the output set-up an output, a stage stays a stage, and
// the drivers' checks go by these roles alone.
TEST(StageKitRoles, SetUpsRecordTheRoleOfTheirJobs) {
  std::vector<uint8_t> pixels(4 * 6, 0x80);
  ProcessADT *p = grayInput(pixels);
  ASSERT_NE(p, nullptr);
  Job *input = p->tail;
  ASSERT_EQ(QIL_setRotate(p, 90, 1), 0);
  Job *rotate = p->tail;
  uint8_t *out = nullptr;
  uint32_t outSize = 0;
  ASSERT_EQ(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, 1), 0);
  Job *output = p->tail;

  EXPECT_EQ(input->role, QIL_RoleInput);
  EXPECT_EQ(rotate->role, QIL_RoleStage);
  EXPECT_EQ(output->role, QIL_RoleOutput);
  EXPECT_TRUE(QIL_isInputJob(input));
  EXPECT_FALSE(QIL_isInputJob(rotate));
  EXPECT_FALSE(QIL_isFinalJob(rotate));
  EXPECT_TRUE(QIL_isFinalJob(output));

  // A stage never heads a streamline: appended before any input it is
  // refused, with its reason.
  ProcessADT *q = QIL_createProcessADT();
  ASSERT_NE(q, nullptr);
  LogCapture log;
  EXPECT_EQ(qil_appendStage(q, nullptr, passThroughGetRow, passThroughGetAttribute, nullptr), nullptr);
  EXPECT_EQ(q->head, nullptr);
  EXPECT_TRUE(log.mentions("QIL_addJob: ERROR - the streamline has no input")) << log.all();
  EXPECT_EQ(QIL_getImageInfoIn(q, nullptr, nullptr, nullptr, nullptr, nullptr), -1);

  QIL_destroyProcessADT(&q);
  QIL_destroyProcessADT(&p);
  free(out);  // never filled: the streamline did not run
}

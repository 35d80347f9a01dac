// Process record life cycle: the version rule, the basics binding
// (create -> destroy -> create), destruction of handles and jobs.
#include <gtest/gtest.h>

#include <string>

#include "core/basics_binding.h"
#include "core/qil_job.h"
#include "log_capture.h"

namespace {

// Checks how process records are created and destroyed, and how they share one basics block that
// counts its users. A table pairs caller versions with the refusal each should log, and the life
// cycle tests follow the user count as records come and go. The block outlives the records, so
// each test must destroy what it created: a record left alive would upset the exact counts
// expected elsewhere.
struct VersionCase {
  uint32_t major, minor, micro;
  const char *refusal;  // nullptr: accepted
};

class VersionRule : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionRule, AcceptsCallersNoNewerThan174) {
  const VersionCase &c = GetParam();
  LogCapture log;
  ProcessADT *p = _QIL_createProcessADT(c.major, c.minor, c.micro);
  // An accepted version must give a record, and destroying it must also clear the caller's handle.
  if (c.refusal == nullptr) {
    ASSERT_NE(p, nullptr) << log.all();
    QIL_destroyProcessADT(&p);
    EXPECT_EQ(p, nullptr);
    return;
  }
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(log.contains(c.refusal)) << log.all();
  EXPECT_TRUE(log.contains("Library version Major=1 Minor=7 Micro=4\n")) << log.all();
  char caller[128];
  // The refusal has to echo the caller's own three numbers next to the library's, so the expected
  // text is built from the case.
  snprintf(caller, sizeof caller, "Caller expects Major=%u Minor=%u Micro=%u\n", c.major, c.minor, c.micro);
  EXPECT_TRUE(log.contains(caller)) << log.all();
  EXPECT_TRUE(log.contains("Module name: libuvoqil.so")) << log.all();
  // The refused creation released its user again.
  EXPECT_EQ(QIL_basicsBlock()->userCount, 0u);
}

const char *kMajor = "Major Version Mismatch: Incorrect major version.\n";
const char *kMinor = "Minor Version Mismatch: Incorrect minor version.\n";
const char *kMicro = "Micro Version Mismatch: Incorrect micro version.\n";

// Major must equal 1, and micro matters only when minor is equal: 1.6.99 passes, while 1.7.5 fails
// on micro. Read as signed, 0xFFFFFFFF is -1, below 7, so its micro of 9 is not looked at;
// 0x80000000 is negative too and falls below 4.
INSTANTIATE_TEST_SUITE_P(Table, VersionRule,
                         testing::Values(VersionCase{1, 7, 4, nullptr}, VersionCase{1, 7, 0, nullptr},
                                         VersionCase{1, 6, 99, nullptr}, VersionCase{1, 0, 0, nullptr},
                                         VersionCase{1, 7, 5, kMicro}, VersionCase{1, 8, 0, kMinor},
                                         VersionCase{2, 0, 0, kMajor}, VersionCase{0, 7, 4, kMajor},
                                         // minor and micro compare as signed numbers
                                         VersionCase{1, 0xFFFFFFFFu, 9, nullptr},
                                         VersionCase{1, 7, 0x80000000u, nullptr}));

TEST(ProcessLifeCycle, VersionGetters) {
  EXPECT_EQ(QIL_getMajorVersion(), 1);
  EXPECT_EQ(QIL_getMinorVersion(), 7);
  EXPECT_EQ(QIL_getBugfixVersion(), 4);
}

TEST(ProcessLifeCycle, CreateDestroyCreateKeepsTheBasicsBlock) {
  ProcessADT *a = _QIL_createProcessADT2(1, 7, 4, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(QIL_basicsBlock()->userCount, 1u);
  // A second record while the first is alive adds a user but no second registration.
  ProcessADT *b = _QIL_createProcessADT(1, 7, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(QIL_basicsBlock()->userCount, 2u);
  // Registration happens once per process, with the creation flag and the
  // fixed byte of MnRstr0.
  EXPECT_EQ(uvo_BasicsRegistrationCount(), 1);
  // Both buffers start with a value other than the expected one (0 here, 1 for sys), so the checks
  // pass only if the call wrote to them.
  uint8_t restr[4] = {0};
  ASSERT_EQ(uvo_BasicsRegisteredParameter("MnRstr0", restr, 4), 4);
  EXPECT_EQ(restr[2], 1);
  uint8_t sys[8] = {1};
  ASSERT_EQ(uvo_BasicsRegisteredParameter("Mn_sys0", sys, 8), 8);
  EXPECT_EQ(sys[0], 0);
  QIL_destroyProcessADT(&a);
  EXPECT_EQ(QIL_basicsBlock()->userCount, 1u);
  QIL_destroyProcessADT(&b);
  // The last user gone: the handle is freed, the block stays filled.
  EXPECT_EQ(QIL_basicsBlock()->userCount, 0u);
  EXPECT_EQ(QIL_basicsBlock()->moduleHandle, nullptr);
  EXPECT_NE(QIL_basicsBlock()->interfaceVersion, 0u);
  ProcessADT *c = _QIL_createProcessADT(1, 7, 4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(QIL_basicsBlock()->userCount, 1u);
  // Still 1 although the count had dropped to 0 in between: a new first user does not register
  // again.
  EXPECT_EQ(uvo_BasicsRegistrationCount(), 1);
  QIL_destroyProcessADT(&c);
}

TEST(ProcessLifeCycle, NewRecordIsEmptyWithDocumentIdFromItsAddress) {
  ProcessADT *p = _QIL_createProcessADT(1, 7, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->head, nullptr);
  EXPECT_EQ(p->tail, nullptr);
  // The address is cut to its low 32 bits: a record at 0x7f0012345678 would start at 0x12345678.
  EXPECT_EQ(p->nextDocumentId, (uint32_t)(uintptr_t)p);
  EXPECT_EQ(p->openDocuments, 0u);
  EXPECT_EQ(p->scanLineState, 0u);
  EXPECT_EQ(p->metadataSlot, nullptr);
  QIL_destroyProcessADT(&p);
}

TEST(ProcessLifeCycle, DestroyRefusesNullAddressAndAcceptsEmptyHandle) {
  LogCapture log;
  QIL_destroyProcessADT(nullptr);
  EXPECT_EQ(log.assertions(), 1);
  ProcessADT *empty = nullptr;
  // A valid address holding a null handle is no error, so the assertion count stays at 1.
  QIL_destroyProcessADT(&empty);
  EXPECT_EQ(log.assertions(), 1);
}

int destroyedParams = 0;
// Takes over the params block, so it must free it as well as count the call.
int countingDestroy(void *params) {
  ++destroyedParams;
  free(params);
  return 0;
}

TEST(ProcessLifeCycle, DestroyFreesEveryJobFromTheTailAlsoWhenSealed) {
  ProcessADT *p = _QIL_createProcessADT(1, 7, 4);
  ASSERT_NE(p, nullptr);
  // The counter is global and is reset here, so that a repeated run in the same process starts
  // from 0.
  destroyedParams = 0;
  for (int i = 0; i < 3; ++i) {
    Job *j = QIL_addJob(p);
    ASSERT_NE(j, nullptr);
    j->params = malloc(8);
    j->destroyParams = countingDestroy;
  }
  const uint8_t profile[16] = {};
  ASSERT_TRUE(p->head->attributes.iccProfile.assign(profile, sizeof profile));
  // The tail now leads back to the head, so no next pointer is null and a walk waiting for one
  // would not end. The count of 3 below shows one params release per job.
  p->tail->next = p->head;  // sealed
  QIL_destroyProcessADT(&p);
  EXPECT_EQ(destroyedParams, 3);
  EXPECT_EQ(p, nullptr);
}

}  // namespace

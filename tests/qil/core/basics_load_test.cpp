// Loading the basics library, in a program of its own so that nothing has
// loaded it before: a missing directory fails and leaves the block empty,
// an explicit directory loads it, and once filled the block serves every
// later user of the process without loading again.
#include <gtest/gtest.h>

#include "core/basics_binding.h"

namespace {

TEST(BasicsBinding, FilledOnceFromTheFirstSuccessfulLoad) {
  uint8_t record[QIL_BASICS_RECORD_SIZE] = {0};
  EXPECT_EQ(loadBasics("/nonexistent-dir/"), nullptr);
  EXPECT_EQ(QIL_basicsBlock()->interfaceVersion, 0u);
  EXPECT_EQ(attachBasics("/nonexistent-dir/libuvo_basics.so.1", record, "t", 1), -1);
  EXPECT_EQ(releaseBasics(), -1);  // nothing attached

  ASSERT_EQ(attachBasics(UVO_TEST_LIB_DIR "/", record, "t", 1), 0);
  EXPECT_EQ(QIL_basicsBlock()->userCount, 1u);
  EXPECT_EQ(releaseBasics(), 0);
  EXPECT_EQ(QIL_basicsBlock()->userCount, 0u);
  EXPECT_EQ(QIL_basicsBlock()->moduleHandle, nullptr);
  EXPECT_NE(QIL_basicsBlock()->interfaceVersion, 0u);

  // The filled block is attached to again; the name is not used a second time.
  ASSERT_EQ(attachBasics("/nonexistent-dir/", record, "t", 1), 0);
  EXPECT_EQ(QIL_basicsBlock()->userCount, 1u);
  EXPECT_EQ(releaseBasics(), 0);
  EXPECT_EQ(releaseBasics(), -1);
}

}  // namespace

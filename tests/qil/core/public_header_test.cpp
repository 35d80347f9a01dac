// A C caller of the public header links and runs.
#include <gtest/gtest.h>

extern "C" int qil_c_caller_versions(void);

TEST(PublicHeader, UsableFromC) { EXPECT_EQ(qil_c_caller_versions(), 174); }

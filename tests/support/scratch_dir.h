/* A test fixture with a new scratch directory below $TMPDIR, removed after
 * the test, and a list of what it holds (to see that no temporary file is
 * left behind). */
#ifndef UVO_TEST_SCRATCH_DIR_H
#define UVO_TEST_SCRATCH_DIR_H

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_run.h"

namespace uvo_test {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/uvotestXXXXXX";
    ASSERT_NE(mkdtemp(&dir_[0]), nullptr);
  }
  void TearDown() override { runTool({"rm", "-rf", "--", dir_}); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

}  // namespace uvo_test

#endif

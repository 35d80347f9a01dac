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
  void TearDown() override {
    if (tmpRedirected_) {
      if (hadTmp_)
        setenv("TMPDIR", savedTmp_.c_str(), 1);
      else
        unsetenv("TMPDIR");
      tmpRedirected_ = false;
    }
    runTool({"rm", "-rf", "--", dir_});
  }

  /* Points TMPDIR at a folder of this test until it ends, so that the
   * libraries' temporary files land there and one left behind is seen. */
  void redirectTmpDir(const std::string &to) {
    if (!tmpRedirected_) {
      const char *tmp = getenv("TMPDIR");
      savedTmp_ = tmp != nullptr ? tmp : "";
      hadTmp_ = tmp != nullptr;
      tmpRedirected_ = true;
    }
    setenv("TMPDIR", to.c_str(), 1);
  }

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

 private:
  bool tmpRedirected_ = false, hadTmp_ = false;
  std::string savedTmp_;
};

}  // namespace uvo_test

#endif

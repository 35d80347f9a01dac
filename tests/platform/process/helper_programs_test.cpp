// Where the libraries find their helper programs: the build tree's bin
// folder beside its lib folder, or the installed helper folder seen from the
// installed library folder; never anything that is not an executable file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "scratch_dir.h"
#include "uvo_process.h"

namespace {

namespace fs = std::filesystem;
using uvo_test::ScratchDirTest;

class HelperPrograms : public ScratchDirTest {
 protected:
  // An executable (or not) file at the path below the scratch folder.
  void place(const std::string &relative, mode_t mode = 0755) {
    const fs::path file = path(relative);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }
};

struct Layout {
  const char *what;
  std::string libraryDir;  // below the scratch folder
  std::string program;     // where the helper lies, below the scratch folder; empty: nowhere
  mode_t mode;
  bool found;
};

TEST_F(HelperPrograms, FoundInTheBuildTreeAndInTheInstalledTree) {
  const std::string lib = UVO_TEST_INSTALL_LIBDIR, helpers = UVO_TEST_INSTALL_HELPERDIR;
  const Layout layouts[] = {
      {"build tree", "build/lib", "build/bin/jbig2dec", 0755, true},
      {"installed tree", "prefix/" + lib, "prefix/" + helpers + "/jbig2dec", 0755, true},
      {"installed, not executable", "prefix/" + lib, "prefix/" + helpers + "/jbig2dec", 0644, false},
      {"installed tree, helper on PATH's bin only", "prefix/" + lib, "prefix/bin/jbig2dec", 0755, false},
      {"beside the library is not the helper folder", "prefix/" + lib, "prefix/" + lib + "/jbig2dec", 0755,
       false},
      {"nowhere", "prefix/" + lib, "", 0755, false},
  };
  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.what);
    fs::remove_all(path("build"));
    fs::remove_all(path("prefix"));
    fs::create_directories(path(layout.libraryDir));
    if (!layout.program.empty()) place(layout.program, layout.mode);
    const std::string found = uvo_process::helperProgramNear(path(layout.libraryDir), "jbig2dec");
    if (!layout.found) {
      EXPECT_EQ(found, "");
      continue;
    }
    ASSERT_NE(found, "");
    EXPECT_TRUE(fs::equivalent(found, path(layout.program))) << found;
  }
}

TEST_F(HelperPrograms, ADirectoryOfTheHelpersNameIsNoProgram) {
  fs::create_directories(path("build/lib"));
  fs::create_directories(path("build/bin/jbig2dec"));
  EXPECT_EQ(uvo_process::helperProgramNear(path("build/lib"), "jbig2dec"), "");
}

TEST_F(HelperPrograms, TheInstalledPathIsGivenWithoutClimbingOutOfTheLibraryFolder) {
  const std::string lib = UVO_TEST_INSTALL_LIBDIR, helpers = UVO_TEST_INSTALL_HELPERDIR;
  fs::create_directories(path("prefix/" + lib));
  place("prefix/" + helpers + "/jbig2dec");
  const std::string found = uvo_process::helperProgramNear(path("prefix/" + lib), "jbig2dec");
  EXPECT_EQ(found.find("/../"), std::string::npos) << found;
  EXPECT_EQ(found, fs::canonical(path("prefix/" + helpers + "/jbig2dec")).string());
}

}  // namespace

// A child's standard error is read while it runs (one that says more than a
// pipe holds does not block) and its first bytes are kept with its exit code.
TEST(ChildErrors, TheFirstBytesAreKeptAndALongOutputDoesNotBlock) {
  std::string errors;
  EXPECT_EQ(uvo_process::runChildKeepingErrors({"/bin/sh", "-c", "echo 'a reason' >&2; exit 3"}, errors), 3);
  EXPECT_EQ(errors, "a reason\n");
  EXPECT_EQ(
      uvo_process::runChildKeepingErrors(
          {"/bin/dd", "if=/dev/zero", "of=/dev/stderr", "bs=65536", "count=8", "status=none"}, errors, 100),
      0);
  EXPECT_EQ(errors, std::string(100, '\0'));
  EXPECT_EQ(uvo_process::runChildKeepingErrors({"/nonexistent/program"}, errors), -1);
  EXPECT_EQ(errors, "");
}

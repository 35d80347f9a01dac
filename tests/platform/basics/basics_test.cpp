// The basics library: logger and sink, assertion report, and the interface
// block with attach, release, registration, time base and parameter.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log_capture.h"
#include "uvo_basics.h"

namespace {

// Exercises logging and the interface block through their public calls. The log tests read what a
// LogCapture collected or what reached stderr, where UVO_BASICS_LOG decides what is printed. The
// interface tests start from a zeroed block, let a lookup fill it, then call through the function
// pointers it received. Users are counted in the block itself, while a registration and the time
// stamp parameter are kept outside it and so outlast it.
TEST(BasicsLog, FormatsAndDeliversLinesToTheSink) {
  LogCapture log;
  _uvo_VariadicLog("qil/src/core/driver", 42, "<?>", 3, "row %d done\n", 7);
  // With the trailing bar the line has 3001 characters, so formatting through a shorter fixed
  // buffer would lose the bar.
  std::string longText(3000, 'x');
  _uvo_VariadicLog("f", 1, "<?>", 3, "%s|", longText.c_str());
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].text, "row 7 done\n");
  EXPECT_EQ(log.lines()[0].file, "qil/src/core/driver");
  EXPECT_EQ(log.lines()[0].line, 42);
  EXPECT_EQ(log.lines()[0].level, 3);
  EXPECT_EQ(log.lines()[1].text, longText + "|");
}

TEST(BasicsLog, AssertReportsAndReturns) {
  LogCapture log;
  EXPECT_EQ(uvo_Assert(17, "qil/src/io/buffer_in", ""), 0);
  ASSERT_EQ(log.assertions(), 1);
  EXPECT_EQ(log.lines()[0].file, "qil/src/io/buffer_in");
  EXPECT_EQ(log.lines()[0].line, 17);
  EXPECT_TRUE(log.mentions("line 17"));
}

TEST(BasicsLog, SilentWithoutSinkUnlessAskedForStderr) {
  // The variable may come from the environment the tests were started in, so it is cleared first.
  unsetenv("UVO_BASICS_LOG");
  testing::internal::CaptureStderr();
  _uvo_VariadicLog("f", 1, "<?>", 3, "quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("UVO_BASICS_LOG", "stderr", 1);
  testing::internal::CaptureStderr();
  _uvo_VariadicLog("f", 9, "<?>", UVO_LOG_WARNING, "loud\n");
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("UVO_BASICS_LOG");
  EXPECT_NE(err.find("f:9: loud\n"), std::string::npos) << err;
}

// The messages carry line numbers 1 to 5, so each can be found by its prefix. With "stderr" the
// first two must be absent and the other three present; with "all" the five appear.
TEST(BasicsLog, StderrShowsErrorsAndWarningsAndAllShowsProgressToo) {
  struct {
    const char *setting;
    bool progressShown;
  } cases[] = {{"stderr", false}, {"all", true}};
  for (const auto &c : cases) {
    setenv("UVO_BASICS_LOG", c.setting, 1);
    testing::internal::CaptureStderr();
    _uvo_VariadicLog("f", 1, "<?>", UVO_LOG_INFO, "row 1 done\n");
    _uvo_VariadicLog("f", 2, "<?>", UVO_LOG_BY_TEXT, "setRotate() ok\n");
    _uvo_VariadicLog("f", 3, "<?>", UVO_LOG_BY_TEXT, "QIL_setRotate: invalid rotation angle (%d degrees)\n",
                     45);
    _uvo_VariadicLog("f", 4, "<?>", UVO_LOG_BY_TEXT, "QIL_x: WARNING - ignored\n");
    uvo_Assert(5, "f", "p != nullptr");
    // Ends the capture, which has to happen before the next round, as gtest allows one stderr
    // capture at a time.
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("UVO_BASICS_LOG");
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(err.find("f:1: row 1 done\n") != std::string::npos, c.progressShown) << err;
    EXPECT_EQ(err.find("f:2: setRotate() ok\n") != std::string::npos, c.progressShown) << err;
    EXPECT_NE(err.find("f:3: QIL_setRotate: invalid rotation angle (45 degrees)\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("f:4: QIL_x: WARNING - ignored\n"), std::string::npos) << err;
    EXPECT_NE(err.find("f:5: Assertion failed: f, line 5: p != nullptr\n"), std::string::npos) << err;
  }
}

TEST(BasicsLog, LevelTakenFromTheTextReachesTheSink) {
  const struct {
    const char *text;
    int level;
  } cases[] = {{"QIL_setRotate: invalid rotation angle (45 degrees)\n", UVO_LOG_ERROR},
               {"QIL_ryxTranslate: can't extract image 9 from 3-image file\n", UVO_LOG_ERROR},
               {"QIL_doProcess: ERROR - the streamline has already been run\n", UVO_LOG_ERROR},
               {"ryxcore error: Unable to open destination file x.\n", UVO_LOG_ERROR},
               {"QIL_setJpegQuality: WARNING - function call has no effect\n", UVO_LOG_WARNING},
               {"ryxcore warning: unknown tag\n", UVO_LOG_WARNING},
               {"setFileNameIn() ok\n", UVO_LOG_INFO},
               {"ok\n", UVO_LOG_ERROR}};
  for (const auto &c : cases) {
    // A new capture for each row keeps lines()[0] the message of that row.
    LogCapture log;
    // The text goes in as an argument, so its level can only be found after formatting: the format
    // "%s" says nothing about it.
    _uvo_VariadicLog("f", 1, "<?>", UVO_LOG_BY_TEXT, "%s", c.text);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, c.level) << c.text;
    EXPECT_EQ(uvo_LogLevelOfText(c.text), c.level) << c.text;
  }
  // A level given is kept whatever the text says.
  LogCapture log;
  _uvo_VariadicLog("f", 1, "<?>", UVO_LOG_INFO, "row 0 done\n");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, UVO_LOG_INFO);
}

// All zero, so a test can tell a field the lookup filled from one it left alone, and userCount
// starts at 0.
uvo_BasicsInterfaceBlock freshBlock() {
  uvo_BasicsInterfaceBlock b;
  memset(&b, 0, sizeof b);
  return b;
}

TEST(BasicsInterface, LookupRefusesWrongIdOrLength) {
  uvo_BasicsInterfaceBlock b = freshBlock();
  EXPECT_EQ(uvo_BasicsParamLookup(0x1234, &b, sizeof b), 0);
  // One byte short of the 72 the lookup reports on success.
  EXPECT_EQ(uvo_BasicsParamLookup(UVO_BASICS_LOOKUP_INTERFACE, &b, 71), 0);
  EXPECT_EQ(uvo_BasicsParamLookup(UVO_BASICS_LOOKUP_INTERFACE, nullptr, 72), 0);
  EXPECT_EQ(b.interfaceVersion, 0u);
}

TEST(BasicsInterface, AttachAndReleaseCountUsersAndTheBlockOutlivesTheLast) {
  uvo_BasicsInterfaceBlock b = freshBlock();
  ASSERT_EQ(uvo_BasicsParamLookup(UVO_BASICS_LOOKUP_INTERFACE, &b, sizeof b), 72);
  // The low byte is masked off and may vary: 0x21005, for example, would pass as 0x21000.
  EXPECT_EQ(b.interfaceVersion & ~0xFFu, 0x21000u);
  ASSERT_NE(b.moduleHandle, nullptr);
  ASSERT_NE(b.attach, nullptr);
  EXPECT_EQ(b.lookup, &uvo_BasicsParamLookup);
  EXPECT_EQ(b.attach(&b, ""), 0);
  EXPECT_EQ(b.attach(&b, ""), 0);
  EXPECT_EQ(b.userCount, 2u);
  uvo_BasicsReleaseFn release = b.release;
  // Two attaches are undone step by step: 2 to 1 returns 0, 1 to 0 returns 1, and a release at 0
  // returns -1.
  EXPECT_EQ(release(&b, 0), 0);
  void *handle = b.moduleHandle;
  EXPECT_EQ(release(&b, 0), 1);  // the last user: the caller frees the handle
  EXPECT_EQ(b.userCount, 0u);
  EXPECT_EQ(b.moduleHandle, handle);
  EXPECT_EQ(release(&b, 0), -1);  // nobody attached any more
  EXPECT_EQ(dlclose(handle), 0);
  b.moduleHandle = nullptr;
  // The block stays filled: a new user attaches without a new lookup.
  EXPECT_NE(b.interfaceVersion, 0u);
  // Attaching works although moduleHandle is now null, so this last round has no handle to close.
  EXPECT_EQ(b.attach(&b, ""), 0);
  EXPECT_EQ(b.userCount, 1u);
  EXPECT_EQ(release(&b, 0), 1);
}

// Puts the mark 0xFF in the top byte and the size in the low 24 bits: a size of 32 becomes
// 0xFF000020.
#define ENTRY(n, off, size) \
  { n, off, 0xFF000000u | (size) }

// The refusals must come before the successful registration, because after it registerOnce refuses
// even a valid table.
TEST(BasicsInterface, RegistersOnceWithACheckedDescriptorTable) {
  uvo_BasicsInterfaceBlock b = freshBlock();
  ASSERT_EQ(uvo_BasicsParamLookup(UVO_BASICS_LOOKUP_INTERFACE, &b, sizeof b), 72);
  ASSERT_NE(b.registerOnce, nullptr);
  uint8_t record[96] = {0};
  record[19] = 1;
  record[21] = 1;
  // The unnamed entry spans bytes 0 to 31. The named one covers 30 to 33 and so runs past its end.
  const uvo_BasicsDescriptor outside[] = {ENTRY("", 0, 32), ENTRY("MnRstr0", 30, 4), {{0}, 0, 0}};
  const uvo_BasicsDescriptor unmarked[] = {{"", 0, 32}, {{0}, 0, 0}};
  EXPECT_EQ(b.registerOnce(record, b.interfaceVersion, outside, "t", 1, nullptr), -1);
  EXPECT_EQ(b.registerOnce(record, b.interfaceVersion, unmarked, "t", 1, nullptr), -1);
  EXPECT_EQ(b.registerOnce(record, 0x22000, outside, "t", 1, nullptr), -1);
  EXPECT_EQ(uvo_BasicsRegistrationCount(), 0);

  // The unnamed entries cover bytes 0 to 31 and 32 to 95, the whole record. MnRstr0 takes 19 to 22
  // in the first, UtAsrt0 40 to 59 in the second.
  const uvo_BasicsDescriptor table[] = {
      ENTRY("", 0, 32), ENTRY("MnRstr0", 19, 4), ENTRY("", 32, 64), ENTRY("UtAsrt0", 40, 20), {{0}, 0, 0}};
  // Static, so the lambda can count without a capture and still convert to a plain function
  // pointer.
  static int hookCalls = 0;
  EXPECT_EQ(b.registerOnce(record, b.interfaceVersion, table, "t", 1, [] { return ++hookCalls, 0; }), 0);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(uvo_BasicsRegistrationCount(), 1);
  uint8_t value[4] = {9, 9, 9, 9};
  EXPECT_EQ(uvo_BasicsRegisteredParameter("MnRstr0", value, sizeof value), 4);
  // MnRstr0 starts at record byte 19, so value[0] is record[19] and value[2] is record[21], both
  // set to 1 above. The filler of nines shows that the bytes were really written.
  EXPECT_EQ(value[0], 1);
  EXPECT_EQ(value[2], 1);
  EXPECT_EQ(uvo_BasicsRegisteredParameter("Nothing", value, sizeof value), -1);
  // Registered: a second registration is refused and later blocks offer none.
  EXPECT_EQ(b.registerOnce(record, b.interfaceVersion, table, "t", 1, nullptr), -1);
  uvo_BasicsInterfaceBlock again = freshBlock();
  ASSERT_EQ(uvo_BasicsParamLookup(UVO_BASICS_LOOKUP_INTERFACE, &again, sizeof again), 72);
  EXPECT_EQ(again.registerOnce, nullptr);
  dlclose(again.moduleHandle);
  dlclose(b.moduleHandle);
}

TEST(BasicsInterface, FirstTimeBaseAsksForTheTimeStampParameter) {
  uvo_BasicsInterfaceBlock b = freshBlock();
  ASSERT_EQ(uvo_BasicsParamLookup(UVO_BASICS_LOOKUP_INTERFACE, &b, sizeof b), 72);
  uint32_t base[2] = {1000, 5};
  EXPECT_EQ(b.timeBase(base), 1);
  EXPECT_EQ(b.timeBase(base), 0);
  uint8_t one = 1, flag = 0;
  EXPECT_EQ(b.setParameter(UVO_BASICS_PARAM_TIMESTAMPS, &one, 1), 0);
  EXPECT_EQ(b.setParameter(0x1234, &one, 1), -1);
  // The lookup that fills the interface block also reads single parameters, returning the number
  // of bytes written, here 1.
  EXPECT_EQ(uvo_BasicsParamLookup(UVO_BASICS_PARAM_TIMESTAMPS, &flag, 1), 1);
  EXPECT_EQ(flag, 1);
  // The parameter belongs to no block, so it is switched off again rather than left on for later
  // tests.
  uint8_t zero = 0;
  EXPECT_EQ(b.setParameter(UVO_BASICS_PARAM_TIMESTAMPS, &zero, 1), 0);
  dlclose(b.moduleHandle);
}

}  // namespace

// The message list, the handlers, the version checks of the library and of
// the modules, and loading modules by name.
#include "ryx_test_support.h"

namespace ryxtest {
namespace {

// Checks how refusals become visible to a caller: as a null record or a false result, as texts
// passed to a handler, and as entries in the record's own message list. Version numbers are tried
// against the library and against a module, then modules are loaded through the record and
// directly by name. Tests that install keepText share this list, because the handler is given no
// user pointer to carry a destination. Each of them therefore empties the list before creating its
// record.
std::vector<std::string> handled;

// push_back copies the characters into a std::string, so the entry stays valid whatever happens to
// the passed text later.
void keepText(int32_t, const char *text) { handled.push_back(text); }

// The cases place the library at 1.33.5. Major must be equal, and a lower minor settles the matter
// before micro is looked at, so 1.12.99 passes although 99 exceeds 5. With equal minors micro may
// not exceed 5.
TEST(RyxVersion, CreationAcceptsOlderCallersAndRefusesNewerOnes) {
  struct Case {
    int32_t major, minor, micro;
    const char *refusal;  // nullptr: accepted
  } cases[] = {
      {1, 33, 5, nullptr},
      {1, 33, 0, nullptr},
      {1, 12, 99, nullptr},
      {1, 33, 6, "Micro Ryxcore Version Mismatch: Incorrect micro version."},
      {1, 34, 0, "Minor Ryxcore Version Mismatch: Incorrect minor version."},
      {2, 33, 5, "Major Ryxcore Version Mismatch: Incorrect major version."},
      {0, 33, 5, "Major Ryxcore Version Mismatch: Incorrect major version."},
  };
  for (const Case &c : cases) {
    handled.clear();
    ryx_info *info =
        _ryxCreateInfo(malloc, free, realloc, keepText, nullptr, nullptr, 0, c.major, c.minor, c.micro);
    EXPECT_EQ(info != nullptr, c.refusal == nullptr) << c.major << "." << c.minor << "." << c.micro;
    if (c.refusal) {
      // Comparing the whole list proves that exactly one part is reported, and that the handler is
      // reached even though no record is returned.
      EXPECT_EQ(handled, std::vector<std::string>{c.refusal});
    }
    ryxDestroyInfo(&info);
  }
}

TEST(RyxVersion, CreationNeedsAllThreeAllocatorFunctionsOrNone) {
  // A partial set is refused, since memory from one allocator could end up in another's free. With
  // all three null, malloc appears in the record.
  ryx_info *info = _ryxCreateInfo(malloc, nullptr, realloc, nullptr, nullptr, nullptr, 0, 1, 33, 5);
  EXPECT_EQ(info, nullptr);
  info = _ryxCreateInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, 33, 5);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->allocfn, &malloc);
  ryxDestroyInfo(&info);
  ryxDestroyInfo(&info);  // a cleared handle is accepted
  ryxDestroyInfo(nullptr);
}

using Messages = RecordTest;

TEST_F(Messages, ErrorsWarningsAndCodecMessagesAreKeptInOrder) {
  EXPECT_FALSE(ryxGetMessage(info, nullptr, nullptr, nullptr));
  std::string scratch = "first error";
  ryxError(info, scratch.c_str());
  // Same length as the first text, so the string's storage is overwritten in place. A list that
  // had kept the pointer would now show this word.
  scratch = "overwritten";
  ryxWarning(info, "a warning");
  info->errorfn2(-400, "codec out of memory", info->handlerptr);
  ASSERT_EQ(ryxGetMessageCount(info), 3);
  EXPECT_EQ(messages(info), (std::vector<std::string>{"first error", "a warning", "codec out of memory"}));
  const char *text = nullptr;
  int32_t kind = 0, code = 0;
  // Without an index the newest message is returned, here the third with its code -400.
  // ryxGetMessageAt counts from 0 with the oldest first, so 1 is the warning and 3 is already past
  // the end, which resets kind to ryxMSGNONE.
  ASSERT_TRUE(ryxGetMessage(info, &text, &kind, &code));
  EXPECT_EQ(kind, ryxMSGERROR);
  EXPECT_EQ(code, -400);
  ASSERT_TRUE(ryxGetMessageAt(info, 1, &text, &kind, &code));
  EXPECT_EQ(kind, ryxMSGWARNING);
  EXPECT_FALSE(ryxGetMessageAt(info, 3, &text, &kind, &code));
  EXPECT_EQ(kind, ryxMSGNONE);
  ryxClearMessages(info);
  EXPECT_EQ(ryxGetMessageCount(info), 0);
}

TEST_F(Messages, CallersFirstFormHandlerReceivesTextsWithoutDefaults) {
  handled.clear();
  ryx_info *own = _ryxCreateInfo(malloc, free, realloc, keepText, nullptr, nullptr, 0, 1, 33, 5);
  ASSERT_NE(own, nullptr);
  ryxError(own, "to the caller");
  EXPECT_EQ(handled, std::vector<std::string>{"to the caller"});
  EXPECT_EQ(messages(own), std::vector<std::string>{"to the caller"});
  ryxDestroyInfo(&own);
}

TEST_F(Messages, ModuleVersionTestReportsTheRefusingPart) {
  struct Case {
    int32_t major, minor, micro;
    bool accepted;
    const char *text;
  } cases[] = {
      {1, 2, 3, true, ""},
      {1, 1, 99, true, ""},
      {1, 2, -1, true, ""},
      {1, 2, 4, false, "Micro Test Version Mismatch: Incorrect micro version."},
      {1, 3, 0, false, "Minor Test Version Mismatch: Incorrect minor version."},
      {2, 1, 0, false, "Major Test Version Mismatch: Incorrect major version."},
      {0, 1, 0, false, "Major Test Version Mismatch: Incorrect major version."},
  };
  // Stands for a module at 1.2.3, under the same rule as the library: 1.1.99 passes on its lower
  // minor, 1.2.4 fails on micro.
  const ryx_moduleversion module = {"Test", 1, 2, 3, 0, nullptr};
  for (const Case &c : cases) {
    ryxClearMessages(info);
    EXPECT_EQ(ryxModuleVersionTest(info, &module, c.major, c.minor, c.micro), c.accepted ? 1 : 0);
    EXPECT_EQ(lastMessage(info), c.text);
    EXPECT_EQ(ryxGetMessageCount(info), c.accepted ? 0 : 1);
  }
}

TEST_F(Messages, ModuleRefusingTheVersionSendsTheLongReportAndFailsTheLoad) {
  std::vector<uint8_t> bytes = encodeImage(Page{2, 2, ryxRAWGRAY, 8}, 1);
  // Setting the type succeeds although the module will refuse. The module is needed, and its
  // version compared, only when the header is requested.
  ASSERT_TRUE(ryxSetSourceType(info, kTooNewFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_FALSE(ryxGetImageInfo(info));
  EXPECT_EQ(messages(info), (std::vector<std::string>{
                                "Micro Test Version Mismatch: Incorrect micro version.",
                                "\n",
                                "Library version Major=1 Minor=2 Micro=3\n",
                                "Caller expects Major=1 Minor=2 Micro=4\n",
                                "Module name: libryxtestfmt.so",
                                "\n",
                                "Module libryxtestfmt.so does not serve version 1.2.4.",
                            }));
}

TEST_F(Messages, MissingModuleFailsCleanlyEveryTime) {
  std::vector<uint8_t> bytes(32, 0);
  ASSERT_TRUE(ryxSetSourceType(info, kMissingFormat));
  ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), 32));
  // The second round shows that a failed load is not remembered as a loaded module. Only the start
  // of the text is compared, because what follows the colon comes from the system's loader.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(ryxGetImageInfo(info));
    EXPECT_EQ(lastMessage(info).rfind("Unable to load module libryxnosuchmodule.so: ", 0), 0u)
        << lastMessage(info);
  }
  uint8_t row[4];
  EXPECT_FALSE(ryxReadNextScanLine(info, row, 4));
  EXPECT_EQ(ryxGetNumPages(info), 0);
}

TEST_F(Messages, ModulesAreLoadedOnlyFromTheLibrarysDirectory) {
  // A name containing a path is refused even though its last part is a module that loads by plain
  // name below.
  EXPECT_EQ(dlopenwr("../lib/libryxtestfmt.so", 0), nullptr);
  EXPECT_EQ(dlopenwr(nullptr, 0), nullptr);
  void *byName = dlopenwr("ryxtestfmt", 0);
  ASSERT_NE(byName, nullptr);
  void *byFile = dlopenwr("libryxtestfmt.so", 0);
  EXPECT_EQ(byName, byFile);
  /* The camera-raw module asks for "libryxtiff": lib prefix, no suffix. */
  void *byLibName = dlopenwr("libryxtestfmt", 0);
  EXPECT_EQ(byName, byLibName);
  // Each successful open is paired with one dlclose. The opens behind byName and byFile are still
  // outstanding, so the symbol lookups that follow have a live handle.
  if (byLibName) dlclose(byLibName);
  EXPECT_NE(dlsymwr(byName, "ryxGetTestVersion"), nullptr);
  EXPECT_EQ(dlsymwr(byName, "ryxGetNoSuchVersion"), nullptr);
  EXPECT_EQ(dlsymwr(nullptr, "ryxGetTestVersion"), nullptr);
  dlclose(byFile);
  dlclose(byName);
}

TEST_F(Messages, UnregisteredCodesAndBadRegistrationsAreRefused) {
  EXPECT_FALSE(ryxRegisterFormatModule(ryxRAW, "ryxtestfmt", "Test", "Test", 1, 2, 3));
  EXPECT_FALSE(ryxRegisterFormatModule(300, "../ryxtestfmt", "Test", "Test", 1, 2, 3));
  EXPECT_FALSE(ryxRegisterFormatModule(300, "ryxtestfmt", nullptr, "Test", 1, 2, 3));
  // Code 300 is still unknown, so the two refused registrations for it left nothing behind.
  EXPECT_FALSE(ryxSetSourceType(info, 300));
}

}  // namespace
}  // namespace ryxtest

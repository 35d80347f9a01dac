// JBIG2 module: every source kind read through the build's decoder, file
// and decoder names no shell would pass whole, the decoder found without a
// path, the texts of a decoder that misbehaves (scripts standing in for
// it), and the translation library's default decoder and reading by row.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "bilevel_test_tools.h"

namespace {

// JBIG2 files are read by a separate decoder program, which the module runs once with -r for the
// page size and once with -t for the pixels. The tests vary what surrounds those runs: where the
// source bytes come from, how the program is named and found, and what it answers. Sources it
// cannot open by name go through temporary copies, looked for in a private $TMPDIR. The
// environment and the working directory belong to the whole process, so tests that change them put
// them back. The last test takes the same path through the library's general calls.
const int kWidth = 53, kHeight = 31;

// Points $TMPDIR at a directory of the test for as long as it lives, so that
// the module's temporary copies can be looked for.
class TempDirectory {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. had_
  // keeps an unset variable apart from one set to an empty string, so that the destructor can
  // restore either.
  TempDirectory() {
    const char *old = getenv("TMPDIR");
    if (old) old_ = old;
    had_ = old != nullptr;
    std::string root = dir_.path("");
    root.pop_back();  // without the final slash
    setenv("TMPDIR", root.c_str(), 1);
  }
  ~TempDirectory() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // The module's temporary copies there (scratch directories of the test
  // may stand beside them).
  std::vector<std::string> copies() const {
    // rfind with position 0 can match at the start of the name alone, so this is a prefix test.
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path("")))
      if (e.path().filename().string().rfind("RYXT", 0) == 0) out.push_back(e.path().filename());
    return out;
  }
  std::string path(const std::string &name) const { return dir_.path(name); }

 private:
  // Members are destroyed after the destructor's body, so $TMPDIR has its old value again before
  // this directory object goes.
  ScratchDir dir_;
  std::string old_;
  bool had_ = false;
};

// Looks for a message of the warning kind whose whole text equals the one given; an error with the
// same text does not count.
bool warned(ModuleRecord &record, const std::string &text) {
  for (int32_t i = 0; i < ryxGetMessageCount(record.get()); ++i) {
    const char *t = nullptr;
    int32_t kind = 0, code = 0;
    if (ryxGetMessageAt(record.get(), i, &t, &kind, &code) && kind == ryxMSGWARNING && t && text == t)
      return true;
  }
  return false;
}

// A record reading the named file through a stream of its own (the module
// closes it), from offset on.
void ownFileSource(ModuleRecord &record, std::string &name, int32_t offset) {
  // The record points into the caller's string, so name must stay alive and unchanged until
  // releaseOwnFile. The offset is given twice, as the stream's position and in srcoffset.
  record->src = ryxFILE;
  record->srcfilename = &name[0];
  record->srcfp = fopen(name.c_str(), "rb");
  ASSERT_NE(record->srcfp, nullptr);
  fseeko(record->srcfp, offset, SEEK_SET);
  record->srcoffset = offset;
  record->fpflags = 0;
}

// The module may have closed the stream and cleared srcfp already; fclose runs just when it has
// not, so the stream is never closed twice. The file name is the test's string, and the record
// merely drops its pointer.
void releaseOwnFile(ModuleRecord &record) {
  if (record->srcfp) fclose(record->srcfp);
  record->srcfp = nullptr;
  record->srcfilename = nullptr;
}

// The values index the names in sourceName, so both lists must keep the same order.
enum class Source { OwnFile, OwnFileAtOffset, CallersStream, Buffer, Function };

std::string sourceName(const ::testing::TestParamInfo<Source> &info) {
  static const char *const names[] = {"OwnFile", "OwnFileAtOffset", "CallersStream", "Buffer", "Function"};
  return names[int(info.param)];
}

class Jbig2Read : public ::testing::TestWithParam<Source> {};

TEST_P(Jbig2Read, SizeAndFrameOfEverySourceKind) {
  TempDirectory temp;
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  const Bytes file = jbig2File(dir, rows, kWidth, kHeight);
  const Source source = GetParam();
  // Eleven filler bytes precede the page in the offset case; a reader that ignored srcoffset would
  // meet them instead of the JBIG2 header.
  const int32_t offset = source == Source::OwnFileAtOffset ? 11 : 0;
  std::string name = dir.path("page.jb2");
  Bytes stored(size_t(offset), 0x41);
  stored.insert(stored.end(), file.begin(), file.end());
  writeBytes(name, stored);

  ModuleRecord record(ryxDestroyJBIG2);
  record->jbig2executable = nullptr;  // found beside the module or in the build's bin
  switch (source) {
    case Source::OwnFile:
    case Source::OwnFileAtOffset:
      ownFileSource(record, name, offset);
      break;
    case Source::CallersStream:
      record.setSource(Kind::File, file, 5);
      break;
    case Source::Buffer:
      record.setSource(Kind::Buffer, file);
      break;
    case Source::Function:
      record.setSource(Kind::Function, file);
      record.setFunctionPieces(100);
      break;
  }
  ASSERT_EQ(ryxJBIG2GetInfo(record.get()), 1) << ::testing::PrintToString(record.errors());
  EXPECT_EQ(record->srcwidth, kWidth);
  EXPECT_EQ(record->srcheight, kHeight);
  EXPECT_EQ(record->srcbitspersample, 1);
  EXPECT_EQ(record->srccolorspace, 11);
  if (source == Source::OwnFile || source == Source::OwnFileAtOffset) {
    // The module has closed the stream by now, so the frame read further down has to work from the
    // file name and offset.
    EXPECT_EQ(record->srcfp, nullptr);
  }
  // A file that starts at byte 0 can be handed to the decoder by name. The other four sources, the
  // file with an offset among them, are copied first, and the warning tells of it.
  EXPECT_EQ(warned(record, "Will transfer source to temporary file"), source != Source::OwnFile);
  if (source == Source::Function) record.setSource(Kind::Function, file);  // the function starts over

  ASSERT_EQ(ryxJBIG2ToFrameBuffer(record.get()), 1) << ::testing::PrintToString(record.errors());
  EXPECT_EQ(record->fbufwidth, kWidth);
  EXPECT_EQ(record->fbufheight, kHeight);
  EXPECT_EQ(record->fbufcolorspace, 1);
  EXPECT_EQ(record->fbufblackis1, 1);
  EXPECT_EQ(record->fbuffersize, rows.size());
  EXPECT_EQ(record.takeFrame(), rows);
  // Checked after both the size run and the image run, so a copy left by either would show.
  EXPECT_TRUE(temp.copies().empty()) << "temporary copies left: " << ::testing::PrintToString(temp.copies());
  ryxDestroyJBIG2(record.get());
  if (source == Source::OwnFile || source == Source::OwnFileAtOffset) releaseOwnFile(record);
}

INSTANTIATE_TEST_SUITE_P(Sources, Jbig2Read,
                         ::testing::Values(Source::OwnFile, Source::OwnFileAtOffset, Source::CallersStream,
                                           Source::Buffer, Source::Function),
                         sourceName);

TEST(Jbig2Module, FileAndDecoderNamesReachTheDecoderWhole) {
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  // Spaces, quotes, a semicolon, a shell substitution and a leading dash.
  const std::string awkward = "-a b 'c' \"d\"; touch pwned $(touch pwned2)";
  ASSERT_EQ(mkdir(dir.path(awkward).c_str(), 0700), 0);
  // The text holds no slash, so it serves as one path component, here for the directory and again
  // for the file inside it.
  std::string name = dir.path(awkward + "/" + awkward + ".jb2");
  writeBytes(name, jbig2File(dir, rows, kWidth, kHeight));
  std::string decoder = dir.path(awkward + "/jbig2dec; x");
  std::filesystem::copy_file(buildDecoder(), decoder);
  chmod(decoder.c_str(), 0700);

  ModuleRecord record(ryxDestroyJBIG2);
  ownFileSource(record, name, 0);
  record->jbig2executable = &decoder[0];
  // No GetInfo comes first, so this one call passes both names on for the size as well as for the
  // image.
  ASSERT_EQ(ryxJBIG2ToFrameBuffer(record.get()), 1) << ::testing::PrintToString(record.errors());
  EXPECT_EQ(record.takeFrame(), rows);
  releaseOwnFile(record);
  record->jbig2executable = nullptr;
  // Had a shell interpreted either name, touch would have made these files in the working
  // directory, which is where the relative paths look.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST(Jbig2Module, NoDecoderIsTakenFromTheWorkingDirectory) {
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  const std::string impostor = dir.path("jbig2dec");
  // The script answers 1x1 to whatever it is asked. Were it picked up, the size would come out as
  // 1 by 1 instead of 53 by 31.
  writeBytes(impostor, Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'c', 'h', 'o', ' ', '1',
                             'x', '1', '\n'});
  chmod(impostor.c_str(), 0700);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path("").c_str()), 0);
  ModuleRecord record(ryxDestroyJBIG2);
  record.setSource(Kind::Buffer, jbig2File(dir, rows, kWidth, kHeight));
  record->jbig2executable = nullptr;
  // The result is kept and judged after the return to the old directory, so a failed read does not
  // strand later tests in the scratch directory.
  int ok = ryxJBIG2GetInfo(record.get());
  ASSERT_EQ(chdir(here), 0);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(record->srcwidth, kWidth);
  EXPECT_EQ(record->srcheight, kHeight);
}

// A shell script standing in for the decoder: it notes its first argument
// in a log and its last (the file) in "files", answers -r with sizeText and exit code sizeExit, and the image
// run with imageBytes zero bytes.
std::string fakeDecoder(const ScratchDir &dir, const std::string &sizeText, int sizeExit, long imageBytes) {
  const std::string path = dir.path("fake decoder");
  // sizeText becomes printf's format inside single quotes: the backslash and n of the cases turn
  // into a newline there, and a quote or percent sign would change the script. The loop leaves the
  // last argument in $last. Any first argument other than -r falls through to head, which writes
  // the zero bytes.
  std::string script = "#!/bin/sh\necho \"$1\" >> '" + dir.path("log") + "'\n" +
                       "for a; do last=$a; done; echo \"$last\" >> '" + dir.path("files") + "'\n" +
                       "if [ \"$1\" = -r ]; then printf '" + sizeText + "'; exit " +
                       std::to_string(sizeExit) + "; fi\nhead -c " + std::to_string(imageBytes) +
                       " /dev/zero\n";
  writeBytes(path, Bytes(script.begin(), script.end()));
  chmod(path.c_str(), 0700);
  return path;
}

TEST(Jbig2Module, WhatTheDecoderAnswersIsJudged) {
  // 1728 pixels take 216 bytes a row, times 2376 rows: 513216 bytes. The cases one byte to either
  // side show that the image length must match the announced size exactly.
  const long kFrame = 216L * 2376;
  struct Case {
    const char *name;
    std::string sizeText;
    int sizeExit;
    long imageBytes;
    // An empty string is a third case: the call must fail and report nothing. The row that uses it
    // announces 8192 bytes a row and 36865 rows, one more than the 36864 that make 288 MiB.
    const char *error;  // nullptr: the frame is read
  } cases[] = {
      {"fax page", "1728x2376\\n", 0, kFrame, nullptr},
      {"one byte short", "1728x2376\\n", 0, kFrame - 1, "Stream error"},
      {"one byte long", "1728x2376\\n", 0, kFrame + 1, "Stream error"},
      {"fifty bytes of size", std::string(50, '7'), 0, 0, "Stream error"},
      {"no x", "1728 2376\\n", 0, 0, "sscanf() failed"},
      {"exit code 1", "1728x2376\\n", 1, 0, "Program execution failed"},
      // A page past the largest real one (A0 at 1200 dpi) is not allocated:
      // it fails as a failed allocation does, without a text.
      {"one row past the largest page", "65536x36865\\n", 0, 0, ""},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    std::string decoder = fakeDecoder(dir, c.sizeText, c.sizeExit, c.imageBytes);
    ModuleRecord record(ryxDestroyJBIG2);
    // The content is arbitrary, since the script notes the file's name and does not open it.
    record.setSource(Kind::Buffer, Bytes(10, 1));
    record->jbig2executable = &decoder[0];
    const int result = ryxJBIG2ToFrameBuffer(record.get());
    record->jbig2executable = nullptr;
    if (!c.error) {
      ASSERT_EQ(result, 1) << c.name << ::testing::PrintToString(record.errors());
      EXPECT_EQ(record->fbufwidth, 1728);
      EXPECT_EQ(record->fbufheight, 2376);
      EXPECT_EQ(record.takeFrame().size(), size_t(kFrame));
    } else {
      EXPECT_EQ(result, 0) << c.name;
      if (*c.error) {
        EXPECT_TRUE(record.reported(c.error)) << c.name << ::testing::PrintToString(record.errors());
      } else
        EXPECT_TRUE(record.errors().empty()) << c.name << ::testing::PrintToString(record.errors());
      EXPECT_EQ(record->fbuffer, nullptr) << c.name;
    }
  }

  // Once GetInfo has the size, the frame needs only the image run. A
  // buffer reaches the decoder as a temporary copy, gone after each call.
  ScratchDir dir;
  TempDirectory temp;
  // A page of 8x2 takes one byte a row, hence two bytes of image.
  std::string decoder = fakeDecoder(dir, "8x2\\n", 0, 2);
  ModuleRecord record(ryxDestroyJBIG2);
  record.setSource(Kind::Buffer, Bytes(10, 1));
  record->jbig2executable = &decoder[0];
  ASSERT_EQ(ryxJBIG2GetInfo(record.get()), 1);
  ASSERT_EQ(ryxJBIG2ToFrameBuffer(record.get()), 1);
  EXPECT_EQ(record.takeFrame(), Bytes(2, 0));
  // One line per run: a second -r would mean the frame call had asked for the size again although
  // GetInfo had stored it.
  EXPECT_EQ(readBytes(dir.path("log")), (Bytes{'-', 'r', '\n', '-', 't', '\n'}));
  const Bytes files = readBytes(dir.path("files"));
  const std::string copyPrefix = temp.path("RYXT");
  // Just the first logged name, that of the size run, is compared, and just up to the prefix,
  // because the rest of a temporary name is not fixed.
  EXPECT_EQ(std::string(files.begin(), files.begin() + long(copyPrefix.size())), copyPrefix);
  EXPECT_TRUE(temp.copies().empty());

  std::string missing = dir.path("no such decoder");
  // The decoder is looked up anew at each run, so the record that has just read a page fails once
  // its program is gone.
  record->jbig2executable = &missing[0];
  EXPECT_EQ(ryxJBIG2GetInfo(record.get()), 0);
  EXPECT_TRUE(record.reported("popen() failed"));
  record->jbig2executable = nullptr;
}

TEST(Jbig2Module, DamagedAndUnreadableSourcesFailCleanly) {
  TempDirectory temp;
  ScratchDir dir;
  const Bytes file = jbig2File(dir, bitmap(kWidth, kHeight), kWidth, kHeight);
  // In the JBIG2 format 5 bytes end inside the 8-byte ID string, and 13 are a file header with its
  // page count and nothing after it. The other two cuts fall further into the data. The text is
  // the one a decoder's non-zero exit code gives.
  for (size_t cut : {size_t(5), size_t(13), file.size() / 2, file.size() - 30}) {
    ModuleRecord record(ryxDestroyJBIG2);
    record.setSource(Kind::Buffer, Bytes(file.begin(), file.begin() + long(cut)));
    EXPECT_EQ(ryxJBIG2GetInfo(record.get()), 0) << cut;
    EXPECT_TRUE(record.reported("Program execution failed")) << cut;
    EXPECT_EQ(ryxJBIG2ToFrameBuffer(record.get()), 0) << cut;
    EXPECT_EQ(record->fbuffer, nullptr) << cut;
  }
  ModuleRecord failing(ryxDestroyJBIG2);
  failing.setSource(Kind::Function, file);
  failing.setFunctionPieces(64, -1);
  failing.setSource(Kind::Function, Bytes(file.begin(), file.begin() + 40));
  failing.setFunctionPieces(64, -1);
  EXPECT_EQ(ryxJBIG2GetInfo(failing.get()), 0);
  EXPECT_TRUE(failing.reported("I/O error"));

  ModuleRecord unknown(ryxDestroyJBIG2);
  // The source kind is set by hand to a value the module does not handle, and it has to be refused
  // by name instead of being read as one of the known kinds.
  unknown->src = 3;
  EXPECT_EQ(ryxJBIG2GetInfo(unknown.get()), 0);
  EXPECT_TRUE(unknown.reported("Unsupported source object"));
  // Failed reads must clean up as well: this covers the truncated buffers and the failing function
  // above.
  EXPECT_TRUE(temp.copies().empty()) << ::testing::PrintToString(temp.copies());
}

TEST(Jbig2Module, TheTranslationLibraryReadsRowsWithItsDefaultDecoder) {
  ScratchDir dir;
  const Bytes rows = bitmap(kWidth, kHeight);
  const std::string name = dir.path("with offset.jb2");
  Bytes stored(9, 0x55);
  const Bytes file = jbig2File(dir, rows, kWidth, kHeight);
  stored.insert(stored.end(), file.begin(), file.end());
  writeBytes(name, stored);

  ryx_info *info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->jbig2executable, nullptr);
  // Both paths are made canonical first, so a symbolic link or a relative part in one of them does
  // not make the same program look different.
  EXPECT_EQ(std::filesystem::canonical(info->jbig2executable), std::filesystem::canonical(buildDecoder()));
  ASSERT_EQ(ryxSetSourceType(info, ryxJBIG2), 1);
  ASSERT_EQ(ryxSetSourceFile(info, name.c_str()), 1);
  // Matches the 9 filler bytes stored before the page. Type, file and offset are all in place
  // before the image information is asked for.
  ASSERT_EQ(ryxSetSourceFileOffset(info, 9), 1);
  ASSERT_EQ(ryxGetImageInfo(info), 1);
  EXPECT_EQ(ryxGetSourceWidth(info), kWidth);
  EXPECT_EQ(ryxGetSourceHeight(info), kHeight);
  const int32_t rowBytes = (kWidth + 7) / 8;
  Bytes got(rows.size());
  // This call returns 1 for a row read, not a byte count. Rows of 7 bytes land one after another
  // in got, 217 bytes in all, and must equal the bitmap with no change of polarity.
  for (int y = 0; y < kHeight; ++y)
    ASSERT_EQ(ryxReadNextScanLine(info, got.data() + size_t(y) * size_t(rowBytes), rowBytes), 1) << y;
  EXPECT_EQ(got, rows);
  ryxDestroyInfo(&info);
}

}  // namespace

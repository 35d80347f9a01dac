// Whole-file translation: the pump between readers and writers of different
// kinds, page extraction, concatenation and the verdicts of the check.
#include "ryx_test_support.h"

#include <cstring>

namespace ryxtest {
namespace {

// Drives whole translations of a small page between files, memory blocks and a callback, using the
// test format modules and the library's raw format. Each test sets the types and ends on the
// fixture's record, runs the translation and compares the bytes with those the support encoder
// gives for the same page. The page has rows of 4 x 3 = 12 bytes, 36 bytes in all. The last two
// tests cover refused settings and a source that breaks off.
const Page kRgb{4, 3, ryxRAWRGB, 8};

using Translate = RecordTest;

TEST_F(Translate, ModuleFileToRawLibraryBuffer)
{
    std::string path = tempPath("tr_src");
    writeFile(path, encodeImage(kRgb, 1));
    uint8_t *block = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
    ASSERT_TRUE(ryxSetSourceFile(info, path.c_str()));
    ASSERT_TRUE(ryxSetDestinationType(info, ryxRAW));
    ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
    // Checked on the same record that is then translated, so the test also shows that a check
    // leaves the settings and the source usable.
    EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEOK);
    ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
    ASSERT_NE(block, nullptr) << "handed over when the translation returns";
    EXPECT_EQ(std::vector<uint8_t>(block, block + length), pixels(kRgb, 1));
    // The block belongs to the caller once handed over, and goes back through free while the
    // record still exists.
    free(block);
    remove(path.c_str());
}

struct Collector {
    std::vector<uint8_t> bytes;
};

// Appends each piece in order of arrival, so the result does not depend on how the writer divides
// its output. Returning size reports the whole piece as taken.
int32_t collect(const uint8_t *bytes, int32_t size, void *user)
{
    auto *c = static_cast<Collector *>(user);
    c->bytes.insert(c->bytes.end(), bytes, bytes + size);
    return size;
}

TEST_F(Translate, RawBufferToModuleFunction)
{
    std::vector<uint8_t> raw = pixels(kRgb, 1);
    Collector out;
    ASSERT_TRUE(ryxSetSourceBuffer(info, raw.data(), static_cast<uint32_t>(raw.size())));
    // Raw rows have no header, so layout, width and height must be given here: 4 x 3 pixels of 3
    // bytes account for the 36 bytes of the buffer.
    ASSERT_TRUE(ryxSetRawSourceInfo(info, ryxRAWRGB, 4, 3));
    ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
    ASSERT_TRUE(ryxSetDestinationFunction(info, collect, 0, &out));
    ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
    EXPECT_EQ(out.bytes, encodePage(kRgb, 1, 1));
}

TEST_F(Translate, FrameOnlyReaderToModuleBuffer)
{
    std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
    uint8_t *block = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ryxSetSourceType(info, kFrameFormat));
    ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
    ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
    ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
    ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
    // Both modules use one encoding, so a lossless pass gives back exactly the bytes that went in.
    EXPECT_EQ(std::vector<uint8_t>(block, block + length), bytes);
    free(block);
}

TEST_F(Translate, ExtractPageWritesOnlyThatPage)
{
    std::vector<uint8_t> bytes = encodeImage(kRgb, 3);
    std::string path = tempPath("tr_extract");
    ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
    ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
    ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
    // Pages count from 1. The middle one of three is taken, so an index that is off by one in
    // either direction yields a different page.
    ASSERT_TRUE(ryxSetExtractPage(info, 2));
    ASSERT_TRUE(ryxSetDestinationFile(info, path.c_str()));
    ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
    EXPECT_EQ(readFile(path), encodePage(kRgb, 2, 1));
    remove(path.c_str());
}

TEST_F(Translate, ConcatenationAddsEveryPageToTheFile)
{
    std::string path = tempPath("tr_concat");
    writeFile(path, encodeImage(kRgb, 1));
    std::vector<uint8_t> bytes = encodeImage(kRgb, 2);
    ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
    ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
    ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
    ASSERT_TRUE(ryxSetDestinationFile2(info, path.c_str(), ryxDESTCONCATENATE));
    ASSERT_TRUE(ryxSetConcatenate(info));
    ASSERT_TRUE(ryxTranslate(info)) << lastMessage(info);
    // The record is destroyed before the file is read back, since that finishes the written
    // destination. The new one is stored in info, which the rest of the test reads through.
    ryxDestroyInfo(&info);
    info = newRecord();
    ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
    ASSERT_TRUE(ryxSetSourceFile(info, path.c_str()));
    ASSERT_EQ(ryxGetNumPages(info), 3);
    for (int page = 1; page <= 3; ++page) {
        ASSERT_TRUE(ryxSetCurrentPage(info, page));
        // The page already in the file comes first, then the two added ones: file pages 1, 2 and 3
        // hold patterns 1, 1 and 2.
        EXPECT_EQ(readAll(12, 3), pixels(kRgb, page == 1 ? 1 : page - 1)) << "page " << page;
    }
    remove(path.c_str());
}

TEST_F(Translate, CheckTellsInvalidFromUnsupported)
{
    Collector out;
    std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
    EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEINVALID) << "nothing set";
    ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
    ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEINVALID) << "no destination";
    ASSERT_TRUE(ryxSetDestinationFunction(info, collect, 0, &out));
    // Both ends are now set, so the verdict moves from invalid to unsupported: the settings are
    // complete, but the format cannot be served.
    ASSERT_TRUE(ryxSetDestinationType(info, kMissingFormat));
    EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEUNSUPPORTED);
    EXPECT_FALSE(ryxTranslate(info));
    ASSERT_TRUE(ryxSetDestinationType(info, kFrameFormat));
    EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEUNSUPPORTED) << "the frame module cannot write";
    EXPECT_EQ(lastMessage(info), "Module libryxtestfmt.so cannot write.");
    ASSERT_TRUE(ryxSetConcatenate(info));
    // Back to a format that can be written, which leaves concatenation into a function as the
    // reason for the verdict.
    ASSERT_TRUE(ryxSetDestinationType(info, kTestFormat));
    EXPECT_EQ(ryxCheckTranslate(info), ryxTRANSLATEINVALID) << "concatenation into a function";
    // Neither the checks nor the refused translation may pass a byte to the callback.
    EXPECT_TRUE(out.bytes.empty());
}

TEST_F(Translate, AFailingReaderFailsTheTranslation)
{
    std::vector<uint8_t> bytes = encodeImage(kRgb, 1);
    // The cut must leave the header readable, because the message expected below is about the
    // image data and not about opening the source.
    bytes.resize(bytes.size() - 10);
    uint8_t *block = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ryxSetSourceType(info, kTestFormat));
    ASSERT_TRUE(ryxSetSourceBuffer(info, bytes.data(), static_cast<uint32_t>(bytes.size())));
    ASSERT_TRUE(ryxSetDestinationType(info, ryxRAW));
    ASSERT_TRUE(ryxSetDestinationBuffer(info, &block, &length));
    EXPECT_FALSE(ryxTranslate(info));
    EXPECT_EQ(lastMessage(info), "Test module: the image data ends early.");
    // Works whether or not the failed translation handed over a block, as free accepts null.
    free(block);
}

}  // namespace
}  // namespace ryxtest

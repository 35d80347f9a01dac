// Fixtures of the JBIG and JBIG2 tests: bitmaps, PBM files, JBIG files from
// pbmtojbg and JBIG2 files coded with libtiff's G4 coder.
#ifndef BILEVEL_TEST_TOOLS_H
#define BILEVEL_TEST_TOOLS_H

#include <string>
#include <vector>

#include "image_tools.h"
#include "module_record.h"

extern "C" {
int ryxJBIGGetInfo(ryx_info *info);
int32_t ryxJBIGReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size);
int ryxJBIGToFrameBuffer(ryx_info *info);
int32_t ryxJBIGWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size);
int ryxFrameBufferToJBIG(ryx_info *info);
void ryxDestroyJBIG(ryx_info *info);

int ryxJBIG2GetInfo(ryx_info *info);
int ryxJBIG2ToFrameBuffer(ryx_info *info);
void ryxDestroyJBIG2(ryx_info *info);
}

// Packed 1-bit rows, 1 for black, with runs of every length and the bits
// past the width clear.
Bytes bitmap(int width, int height);

// A binary PBM of packed rows, and the rows of one with the bits past the
// width cleared (empty when it is not a PBM of that size).
Bytes pbmFile(const Bytes &rows, int width, int height);
Bytes pbmRows(const Bytes &pbm, int width, int height);

// A JBIG file of the rows made by pbmtojbg (jbigkit-bin), given its options
// before the file names.
Bytes jbigFromTool(const ScratchDir &dir, const Bytes &rows, int width, int height,
                   const std::vector<std::string> &options = {});
// The rows of a JBIG file as jbgtopbm decodes them, padding bits cleared.
Bytes rowsFromTool(const ScratchDir &dir, const Bytes &jbig, int width, int height);

// A JBIG2 file of one page holding one generic region coded with MMR.
Bytes jbig2File(const ScratchDir &dir, const Bytes &rows, int width, int height);

// The build's decoder program.
std::string buildDecoder();

// Page-size claims: the largest real page, A0 at 1200 dpi, and A4 at 600
// dpi.
constexpr int kA0Width = 39732, kA0Height = 56173;
constexpr int kA4Width = 4960, kA4Height = 7016;
// A refusal costs next to nothing: far below the page it claims, in time,
// in growth and in the decoder program's whole peak, its own start-up
// (larger under the sanitizers) included.
double mostRefusalSeconds();
constexpr uint64_t kMostRefusalGrowthKb = 16 * 1024;
constexpr uint64_t kMostRefusalPeakKb = 64 * 1024;

// v appended big-endian.
void putBigEndian32(Bytes &b, uint32_t v);

#endif

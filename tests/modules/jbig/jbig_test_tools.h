// Fixtures of the JBIG and JBIG2 tests: bitmaps, PBM files, JBIG files from
// pbmtojbg and JBIG2 files coded with libtiff's G4 coder.
#ifndef JBIG_TEST_TOOLS_H
#define JBIG_TEST_TOOLS_H

#include <string>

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

// A JBIG file of the rows made by pbmtojbg (jbigkit-bin).
Bytes jbigFromTool(const ScratchDir &dir, const Bytes &rows, int width, int height);
// The rows of a JBIG file as jbgtopbm decodes them, padding bits cleared.
Bytes rowsFromTool(const ScratchDir &dir, const Bytes &jbig, int width, int height);

// A JBIG2 file of one page holding one generic region coded with MMR.
Bytes jbig2File(const ScratchDir &dir, const Bytes &rows, int width, int height);

// The build's decoder program.
std::string buildDecoder();

#endif

// The byte offsets of the record's named fields are the interface between
// libryxcore and separately built modules.
#include "ryx_info.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Pins the binary layout of ryx_info: each table row pairs the offset the compiler computes from
// ryx_info.h with a literal number, and one loop compares the two. A second check fixes the widths
// of a few fields and one offset inside ryx_modules, because offsets alone cannot show that a
// field has grown into padding behind it. No library function is called and no record's contents
// are read, so the outcome depends on the header and on the ABI the test is built for. The two
// checks share no changing state and can run in either order.
struct FieldOffset {
  const char *name;
  // offsetof is a compile-time constant, so this is the layout under the test's own target and
  // packing settings. It speaks for separately built modules only if they are built with the same
  // ones.
  size_t actual;
  size_t expected;
};

// Rows run in ascending offset. A jump larger than the previous field's width is padding or a
// member not listed here: srcfn starts at 48 and is 8 bytes wide, yet srcfnptr starts at 64, so
// bytes 56 to 63 are not covered. A 4-byte member put directly before srcwidth would move it from
// 84 to 88 and fail its row. stripbuffer and bmpPendingStrip both stand at 1888, so they overlap
// and writing one overwrites the other.
const FieldOffset kFields[] = {
    {"srctype", offsetof(ryx_info, srctype), 0},
    {"src", offsetof(ryx_info, src), 4},
    {"srccolorspace", offsetof(ryx_info, srccolorspace), 8},
    {"srcfilename", offsetof(ryx_info, srcfilename), 16},
    {"srcfp", offsetof(ryx_info, srcfp), 24},
    {"srcoffset", offsetof(ryx_info, srcoffset), 32},
    {"srcbuffer", offsetof(ryx_info, srcbuffer), 40},
    {"srcfn", offsetof(ryx_info, srcfn), 48},
    {"srcfnptr", offsetof(ryx_info, srcfnptr), 64},
    {"srcfnbufsize", offsetof(ryx_info, srcfnbufsize), 72},
    {"srcfnaux", offsetof(ryx_info, srcfnaux), 76},
    {"srcsize", offsetof(ryx_info, srcsize), 80},
    {"srcwidth", offsetof(ryx_info, srcwidth), 84},
    {"srcheight", offsetof(ryx_info, srcheight), 88},
    {"rawblackis1", offsetof(ryx_info, rawblackis1), 100},
    {"rawchannels", offsetof(ryx_info, rawchannels), 104},
    {"srcbitspersample", offsetof(ryx_info, srcbitspersample), 108},
    {"srcchannels", offsetof(ryx_info, srcchannels), 112},
    {"srcsamplesperpixel", offsetof(ryx_info, srcsamplesperpixel), 116},
    {"srcxdpi", offsetof(ryx_info, srcxdpi), 124},
    {"srcydpi", offsetof(ryx_info, srcydpi), 128},
    {"srcresx", offsetof(ryx_info, srcresx), 132},
    {"srcresy", offsetof(ryx_info, srcresy), 136},
    {"srcresunit", offsetof(ryx_info, srcresunit), 140},
    {"srcimageinfo", offsetof(ryx_info, srcimageinfo), 192},
    {"srciccprofile", offsetof(ryx_info, srciccprofile), 200},
    {"srciccprofilelen", offsetof(ryx_info, srciccprofilelen), 208},
    {"dcrawexecutable", offsetof(ryx_info, dcrawexecutable), 240},
    {"srcistemp", offsetof(ryx_info, srcistemp), 248},
    {"jbig2executable", offsetof(ryx_info, jbig2executable), 256},
    {"rawcolorspace", offsetof(ryx_info, rawcolorspace), 264},
    {"desttype", offsetof(ryx_info, desttype), 268},
    {"dest", offsetof(ryx_info, dest), 272},
    {"destfilename", offsetof(ryx_info, destfilename), 280},
    {"destfp", offsetof(ryx_info, destfp), 288},
    {"destoffset", offsetof(ryx_info, destoffset), 296},
    {"destbuffer", offsetof(ryx_info, destbuffer), 304},
    {"destfn", offsetof(ryx_info, destfn), 312},
    {"destfnptr", offsetof(ryx_info, destfnptr), 320},
    {"destfnbufsize", offsetof(ryx_info, destfnbufsize), 328},
    {"destbuffersize", offsetof(ryx_info, destbuffersize), 348},
    {"destdatasize", offsetof(ryx_info, destdatasize), 352},
    {"destbitspersample", offsetof(ryx_info, destbitspersample), 376},
    {"destxdpi", offsetof(ryx_info, destxdpi), 396},
    {"destydpi", offsetof(ryx_info, destydpi), 400},
    {"destqualityset", offsetof(ryx_info, destqualityset), 444},
    {"destquality", offsetof(ryx_info, destquality), 448},
    {"srcdecodeparms", offsetof(ryx_info, srcdecodeparms), 452},
    {"buffer", offsetof(ryx_info, buffer), 472},
    {"curp", offsetof(ryx_info, curp), 480},
    {"buffersize", offsetof(ryx_info, buffersize), 488},
    {"datasize", offsetof(ryx_info, datasize), 492},
    {"fbuffer", offsetof(ryx_info, fbuffer), 504},
    {"fbufcurp", offsetof(ryx_info, fbufcurp), 512},
    {"fbuffersize", offsetof(ryx_info, fbuffersize), 520},
    {"fbufdatasize", offsetof(ryx_info, fbufdatasize), 524},
    {"fbufcolorspace", offsetof(ryx_info, fbufcolorspace), 528},
    {"fbufblackis1", offsetof(ryx_info, fbufblackis1), 532},
    {"fbufwidth", offsetof(ryx_info, fbufwidth), 536},
    {"fbufheight", offsetof(ryx_info, fbufheight), 540},
    {"fbufbitspersample", offsetof(ryx_info, fbufbitspersample), 544},
    {"allocfn", offsetof(ryx_info, allocfn), 552},
    {"freefn", offsetof(ryx_info, freefn), 560},
    {"reallocfn", offsetof(ryx_info, reallocfn), 568},
    {"errorfn", offsetof(ryx_info, errorfn), 576},
    {"warningfn", offsetof(ryx_info, warningfn), 584},
    {"messagefn", offsetof(ryx_info, messagefn), 592},
    {"errorfn2", offsetof(ryx_info, errorfn2), 600},
    {"warningfn2", offsetof(ryx_info, warningfn2), 608},
    {"messagefn2", offsetof(ryx_info, messagefn2), 616},
    {"handlerptr", offsetof(ryx_info, handlerptr), 624},
    {"usehandlers2", offsetof(ryx_info, usehandlers2), 632},
    {"handle", offsetof(ryx_info, handle), 704},
    {"handleaux", offsetof(ryx_info, handleaux), 712},
    {"handle2", offsetof(ryx_info, handle2), 720},
    {"state", offsetof(ryx_info, state), 728},
    {"linecount", offsetof(ryx_info, linecount), 732},
    {"linesize", offsetof(ryx_info, linesize), 744},
    {"passes", offsetof(ryx_info, passes), 756},
    {"src16bit", offsetof(ryx_info, src16bit), 920},
    {"doingipdstransparency", offsetof(ryx_info, doingipdstransparency), 1032},
    {"savedkeepalpha", offsetof(ryx_info, savedkeepalpha), 1036},
    {"rowpadding", offsetof(ryx_info, rowpadding), 1200},
    {"alphacount", offsetof(ryx_info, alphacount), 1204},
    {"alphanames", offsetof(ryx_info, alphanames), 1208},
    {"alphainfo", offsetof(ryx_info, alphainfo), 1216},
    {"keepalpha", offsetof(ryx_info, keepalpha), 1224},
    {"srcpredictor", offsetof(ryx_info, srcpredictor), 1228},
    {"destpredictor", offsetof(ryx_info, destpredictor), 1232},
    {"fpflags", offsetof(ryx_info, fpflags), 1248},
    {"modules", offsetof(ryx_info, modules), 1496},
    {"striprows", offsetof(ryx_info, striprows), 1872},
    {"stripfill", offsetof(ryx_info, stripfill), 1876},
    {"rowswritten", offsetof(ryx_info, rowswritten), 1880},
    {"stripbuffer", offsetof(ryx_info, stripbuffer), 1888},
    {"bmpPendingStrip", offsetof(ryx_info, bmpPendingStrip), 1888},
    {"srcpagecount", offsetof(ryx_info, srcpagecount), 1896},
};

TEST(RyxInfoLayout, EveryNamedFieldSitsAtItsOffset) {
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists the shifted
  // fields by name. The first name listed is usually where the layout changed, since later fields
  // move along with it.
  for (const FieldOffset &f : kFields) EXPECT_EQ(f.actual, f.expected) << f.name;
}

// sizeof does not evaluate its operand, so info serves only to name the members.
TEST(RyxInfoLayout, FieldWidthsMatchTheInterface) {
  ryx_info info{};
  EXPECT_EQ(sizeof info.srctype, 4u);
  EXPECT_EQ(sizeof info.srcxdpi, 4u);
  // Eight bytes is the size of a function pointer on a 64-bit target. A 32-bit build would fail
  // here as well as at many of the offsets.
  EXPECT_EQ(sizeof info.srcfn, 8u);
  EXPECT_EQ(sizeof info.handleaux, 8u);
  // From 452, 16 bytes end at 468, and buffer follows at 472, the next multiple of 8. Growth to 20
  // bytes would fill that gap without moving buffer, so this width check would notice it and the
  // offset table would not.
  EXPECT_EQ(sizeof info.srcdecodeparms, 16u);
  EXPECT_EQ(sizeof info.fpflags, 1u);
  // Counted from the start of ryx_modules, not from the start of ryx_info.
  EXPECT_EQ(offsetof(ryx_modules, tiffhandle), 32u);
}

}  // namespace

// Pages of a multi-page TIFF read with one record per page, as the whole-file
// conversions do: every page is found in any order, in classic and BigTIFF
// files, a file rewritten under the same name between two records is read
// as it is now (its page count and its pages), never as it was, and the
// module stays loaded for the next record.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include "tiff_fixtures.h"

namespace {

// count pages, every third one a G4 page, the others 8-bit grey; wider
// adds to the width of every page.
std::vector<TiffPage> distinctPages(int count, uint32_t seed, uint32_t wider = 0) {
  std::vector<TiffPage> pages;
  for (int i = 0; i < count; ++i) {
    if (i % 3 == 2) {
      TiffPage p = documentPage(48 + 8 * uint32_t(i) + 8 * wider, 40 + uint32_t(i), seed + uint32_t(i));
      p.compression = COMPRESSION_CCITTFAX4;
      pages.push_back(p);
    } else {
      pages.push_back(patternPage(20 + uint32_t(i) + wider, 10 + 3 * uint32_t(i), 8, 1,
                                  PHOTOMETRIC_MINISBLACK, seed + uint32_t(i)));
    }
  }
  return pages;
}

// Reads page (1-based) of path with a fresh record, as a conversion of that
// page alone would, and checks it against what was written.
void expectPage(const std::string &path, const std::vector<TiffPage> &pages, int32_t page) {
  Record r;
  ASSERT_TRUE(openSource(r, path)) << r.messages();
  ASSERT_EQ(ryxGetNumPages(r.info), int32_t(pages.size()));
  ASSERT_TRUE(ryxSetCurrentPage(r.info, page)) << "page " << page << ": " << r.messages();
  const TiffPage &p = pages[size_t(page - 1)];
  EXPECT_EQ(ryxGetSourceWidth(r.info), int32_t(p.width)) << "page " << page;
  EXPECT_EQ(ryxGetSourceHeight(r.info), int32_t(p.height)) << "page " << page;
  EXPECT_EQ(readAll(r, int32_t(p.pixels.size() / p.height)), p.pixels) << "page " << page;
}

void expectNoPage(const std::string &path, int32_t page) {
  Record r;
  ASSERT_TRUE(openSource(r, path)) << r.messages();
  EXPECT_FALSE(ryxSetCurrentPage(r.info, page));
}

ino_t inodeOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// The first bytes of a TIFF: byte order and classic (42) or BigTIFF (43).
std::string headerOf(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  uint8_t head[4] = {0, 0, 0, 0};
  const bool read = f && fread(head, 1, 4, f) == 4;
  if (f) fclose(f);
  if (!read) return "";
  const int version = head[0] == 'I' ? head[2] | head[3] << 8 : head[2] << 8 | head[3];
  return std::string(reinterpret_cast<const char *>(head), 2) + std::to_string(version);
}

struct Layout {
  const char *name;
  std::vector<std::string> tiffcp;  // options re-writing the file, if any
  const char *header;
};

const Layout kLayouts[] = {
    {"ClassicLittleEndian", {}, "II42"},
    {"ClassicBigEndian", {"-B"}, "MM42"},
    {"BigTiffLittleEndian", {"-8", "-L"}, "II43"},
    {"BigTiffBigEndian", {"-8", "-B"}, "MM43"},
};

class TiffPagesPerRecord : public ::testing::TestWithParam<Layout> {};

TEST_P(TiffPagesPerRecord, EveryPageInAnyOrder) {
  const Layout &layout = GetParam();
  ScratchDir dir;
  const std::vector<TiffPage> pages = distinctPages(7, 40);
  std::string path = dir.path("pages.tif");
  writeTiff(path, pages);
  if (!layout.tiffcp.empty()) {
    std::vector<std::string> command = {"/usr/bin/tiffcp"};
    command.insert(command.end(), layout.tiffcp.begin(), layout.tiffcp.end());
    command.push_back(path);
    command.push_back(dir.path("copy.tif"));
    toolOutput(command);
    path = dir.path("copy.tif");
  }
  ASSERT_EQ(headerOf(path), layout.header);
  for (int32_t page : {1, 2, 3, 4, 5, 6, 7, 7, 3, 1, 6, 2}) expectPage(path, pages, page);
  expectNoPage(path, 8);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffPagesPerRecord, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &info) { return info.param.name; });

TEST(TiffPagesPerRecordRewritten, FileRewrittenBetweenRecordsIsReadAfresh) {
  ScratchDir dir;
  const std::string path = dir.path("changing.tif");
  // Fewer pages, then more, then as many pages of other sizes: each version
  // is written in place by libtiff, so the name and inode stay the same.
  const std::vector<std::vector<TiffPage>> versions = {distinctPages(5, 1), distinctPages(3, 20),
                                                       distinctPages(8, 30), distinctPages(8, 50, 3)};
  writeTiff(path, versions[0]);
  const ino_t inode = inodeOf(path);
  for (const auto &pages : versions) {
    writeTiff(path, pages);
    EXPECT_EQ(inodeOf(path), inode);
    ASSERT_EQ(tiffPageCount(path), int(pages.size()));
    const int32_t last = int32_t(pages.size());
    for (int32_t page : {last, 1, last - 1, last}) expectPage(path, pages, page);
    expectNoPage(path, last + 1);
  }
}

TEST(TiffPagesPerRecordModule, StaysLoadedAfterTheRecord) {
  ScratchDir dir;
  const std::string path = dir.path("one.tif");
  writeTiff(path, distinctPages(2, 7));
  expectPage(path, distinctPages(2, 7), 2);
  void *module = dlopenwr("libryxtiff", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(module, nullptr);
  if (module) dlclose(module);
}

}  // namespace

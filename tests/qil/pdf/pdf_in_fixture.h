/* What the PDF input tests share: writing a PDF of images into a scratch
 * directory and reading one of its images through the public pipeline
 * (file name or stream -> raw memory-buffer output), with the attributes
 * and resolution the input reports and the log of the run. */
#ifndef QIL_TESTS_PDF_IN_FIXTURE_H
#define QIL_TESTS_PDF_IN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pdf_fixture.h"
#include "pdf_image_encoders.h"
#include "pdf_image_fixture.h"
#include "scratch_dir.h"
#include "uvoqil.h"
#include "vortra.h"

namespace pdf_in_test {

using uvo_test::FixtureImage;
using uvo_test::FixtureImagePage;

struct Reading {
  bool ok = false;  /* the run succeeded */
  std::string rows; /* every row of the output, alignment 1 */
  uint32_t rows_ = 0, cols = 0, channels = 0, bits = 0, whiteIsZero = 0;
  uint32_t xdpi = 0, ydpi = 0;
  bool infoOk = false; /* the input's attributes could be had */
};

struct ReadOptions {
  uint32_t image = 1;          /* 1-based image number; 1 sets nothing */
  bool byStream = false;       /* QIL_setFilePointerIn instead of the name */
  const char *jbig2 = nullptr; /* decoder program for JBIG2 images */
  int32_t xdpi = 0, ydpi = 0;  /* the caller's resolution for the input */
  uint64_t memoryLimit = 0;    /* the record's own bound of what is held whole; 0 sets none */
  bool sixteen = false;        /* QIL_setBitDepthIn(16): 16-bit samples kept */
};

class PdfInTest : public uvo_test::ScratchDirTest {
 protected:
  std::string writePdf(const std::string &name, const std::vector<FixtureImagePage> &pages,
                       const std::vector<std::string> &extra = {}) {
    std::string p = path(name);
    EXPECT_TRUE(uvo_test::writeBytes(p, uvo_test::imagePdf(pages, extra)));
    return p;
  }

  /* A one-page PDF (page W x H points) drawing one image. */
  std::string onePage(const std::string &name, const std::string &dict, const std::string &data,
                      int width = 612, int height = 792, int rotate = 0) {
    FixtureImagePage page;
    page.width = width;
    page.height = height;
    page.rotate = rotate;
    page.images.push_back({dict, data});
    return writePdf(name, {page});
  }

  static std::string imageDict(int columns, int rows, const std::string &cs, int bits,
                               const std::string &rest = "") {
    return "/Width " + std::to_string(columns) + " /Height " + std::to_string(rows) + " /ColorSpace " + cs +
           " /BitsPerComponent " + std::to_string(bits) + " " + rest;
  }

  Reading read(const std::string &file, const ReadOptions &o = ReadOptions()) {
    Reading r;
    ProcessADT *p = QIL_createProcessADT();
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return r;
    if (o.memoryLimit != 0) {
      EXPECT_EQ(QIL_setRecordImageMemoryLimit(p, o.memoryLimit), 0);
    }
    FILE *stream = nullptr;
    int set;
    if (o.byStream) {
      stream = fopen(file.c_str(), "rb");
      EXPECT_NE(stream, nullptr);
      set = QIL_setFilePointerIn(p, stream, QIL_ImagePdf, 0, 0, 0, 0, 0, 0);
    } else {
      set = QIL_setFileNameIn(p, file.c_str(), QIL_ImagePdf, 0, 0, 0, 0, 0, 0);
    }
    EXPECT_EQ(set, 0);
    if (o.image != 1) {
      EXPECT_EQ(QIL_setImageToExtract(p, o.image), 0);
    }
    if (o.sixteen) {
      EXPECT_EQ(QIL_setBitDepthIn(p, 16), 0);
    }
    if (o.jbig2 != nullptr) {
      EXPECT_EQ(QIL_setJbig2Path(p, o.jbig2), 0);
    }
    if (o.xdpi != 0) {
      EXPECT_EQ(QIL_setImageResolution(p, o.xdpi, o.ydpi), 0);
    }
    r.infoOk = QIL_getImageInfoIn(p, &r.rows_, &r.cols, &r.channels, &r.bits, &r.whiteIsZero) == 0;
    uint8_t *out = nullptr;
    uint32_t size = 0;
    if (QIL_setBufferOut(p, &out, &size, QIL_ImageRaw, 1) == 0) {
      /* After a failed query the run sets the input up again. */
      if (r.infoOk) QIL_getImageResolution(p, &r.xdpi, &r.ydpi);
      r.ok = QIL_doProcess(p) == 0 && r.infoOk;
      if (r.ok && out != nullptr) r.rows.assign(reinterpret_cast<char *>(out), size);
    }
    QIL_deleteBuffer(&out);
    QIL_destroyProcessADT(&p);
    if (stream != nullptr) {
      /* The caller's stream is never closed by the library. */
      EXPECT_EQ(fseek(stream, 0, SEEK_SET), 0);
      fclose(stream);
    }
    return r;
  }

  /* The lines of the log that tell of a failure, for failure messages. */
  std::string failures() const {
    std::string s;
    for (const LogLine &l : log_.lines())
      if (l.text.find("ERROR") != std::string::npos || l.text.find("error") != std::string::npos ||
          l.level == 1)
        s += l.file + ":" + std::to_string(l.line) + ": " + l.text;
    return s;
  }

  LogCapture log_;
};

/* Rows of 8-bit samples turned clockwise by a quarter turn count. */
inline std::string turnClockwise(const std::string &rows, int columns, int height, int channels,
                                 int degrees) {
  std::string out(rows.size(), '\0');
  const bool swap = degrees == 90 || degrees == 270;
  const int outColumns = swap ? height : columns;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < columns; ++x) {
      int ox = x, oy = y;
      if (degrees == 90) ox = height - 1 - y, oy = x;
      if (degrees == 180) ox = columns - 1 - x, oy = height - 1 - y;
      if (degrees == 270) ox = y, oy = columns - 1 - x;
      for (int c = 0; c < channels; ++c)
        out[(size_t(oy) * outColumns + ox) * channels + c] = rows[(size_t(y) * columns + x) * channels + c];
    }
  return out;
}

/* Clears the bits past the last column of each 1-bit row. */
inline std::string clearPadding(std::string rows, int columns) {
  const int rowBytes = (columns + 7) / 8;
  const unsigned char keep = static_cast<unsigned char>(0xFF << ((8 - columns % 8) % 8));
  for (size_t y = 0; y + 1 <= rows.size() / rowBytes; ++y)
    rows[y * rowBytes + rowBytes - 1] = char(rows[y * rowBytes + rowBytes - 1] & keep);
  return rows;
}

inline std::string inverted(std::string bytes) {
  for (char &c : bytes) c = char(~c);
  return bytes;
}

}  // namespace pdf_in_test

#endif

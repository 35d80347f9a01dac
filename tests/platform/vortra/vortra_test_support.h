/* What the library's tests share: a scratch directory and a context per
 * test, fixture documents, and a way to add a page to an open output
 * document as the image writer does. */
#ifndef VORTRA_TEST_SUPPORT_H
#define VORTRA_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdf_checks.h"
#include "pdf_fixture.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "vortra.h"
#include "vortra_internal.h"

namespace vortra_test {

using uvo_test::EncryptionReport;
using uvo_test::FixturePage;
using uvo_test::ghostscriptRenders;
using uvo_test::PageReport;
using uvo_test::pdfinfoPages;
using uvo_test::qpdfCheckPasses;
using uvo_test::qpdfEncryption;
using uvo_test::runTool;

class VortraTest : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    context_ = _PDFInitializeContext(malloc, nullptr, 7, 14, 58, 15);
    ASSERT_NE(context_, nullptr);
    PDFSetUserFunctions(context_, nullptr, malloc, realloc, free, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    if (context_) PDFDestroyContext(context_, free);
    ScratchDirTest::TearDown();
  }

  std::string fixture(const std::string &name, const std::vector<FixturePage> &pages,
                      int inheritedRotate = 0) {
    std::string p = path(name);
    EXPECT_TRUE(uvo_test::writeBytes(p, uvo_test::tinyPdf(pages, inheritedRotate)));
    return p;
  }

  PDFContext *context_ = nullptr;
};

/* Adds a blank page to an open output document, as the image writer does. */
inline void addBlankPage(PDFContext *context, int32_t document, int width, int height) {
  vortra::OutputDocument *doc = vortra::findOutput(context, document);
  ASSERT_NE(doc, nullptr);
  QPDF &pdf = *doc->pdf;
  QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf, "0 0 m 10 10 l S");
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " " +
                              std::to_string(height) + "] /Resources << >> >>"));
  page.replaceKey("/Contents", content);
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  doc->modified = true;
}

}  // namespace vortra_test

#endif

/* What the library's tests share: a scratch directory per test, fixture
 * documents, the outside checkers (qpdf, pdfinfo, gs) and a way to add a page
 * to an open output document as the image writer does. */
#ifndef VORTRA_TEST_SUPPORT_H
#define VORTRA_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "tool_run.h"
#include "vortra.h"
#include "vortra_internal.h"

namespace vortra_test {

using uvo_test::FixturePage;
using uvo_test::runTool;

class VortraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    dir_ = base + "/vortraXXXXXX";
    ASSERT_NE(mkdtemp(&dir_[0]), nullptr);
    context_ = _PDFInitializeContext(malloc, nullptr, 7, 14, 58, 15);
    ASSERT_NE(context_, nullptr);
    PDFSetUserFunctions(context_, nullptr, malloc, realloc, free, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    if (context_) PDFDestroyContext(context_, free);
    runTool({"rm", "-rf", "--", dir_});
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  std::string fixture(const std::string &name, const std::vector<FixturePage> &pages,
                      int inheritedRotate = 0) {
    std::string p = path(name);
    EXPECT_TRUE(uvo_test::writeBytes(p, uvo_test::tinyPdf(pages, inheritedRotate)));
    return p;
  }

  /* Names in the scratch directory, to see that no temporary file stays. */
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  PDFContext *context_ = nullptr;
};

/* qpdf --check finds no error. */
inline ::testing::AssertionResult qpdfCheckPasses(const std::string &file,
                                                  const std::string &password = "") {
  std::vector<std::string> args = {"qpdf", "--check"};
  if (!password.empty()) args.push_back("--password=" + password);
  args.push_back(file);
  uvo_test::ToolResult r = runTool(args);
  if (r.exitCode == 0 && r.output.find("No syntax or stream encoding errors") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check " << file << " -> " << r.exitCode << "\n"
                                       << r.output;
}

/* Ghostscript renders every page without an error. */
inline ::testing::AssertionResult ghostscriptRenders(const std::string &file,
                                                     const std::string &password = "") {
  std::vector<std::string> args = {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                                   "-sDEVICE=nullpage"};
  if (!password.empty()) args.push_back("-sPDFPassword=" + password);
  args.push_back("--");
  args.push_back(file);
  uvo_test::ToolResult r = runTool(args);
  if (r.exitCode == 0 && r.output.find("Error") == std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gs " << file << " -> " << r.exitCode << "\n"
                                       << r.output;
}

struct PageReport {
  int width, height, rotation;
};

/* Page sizes and rotations as poppler reads them; empty when pdfinfo fails. */
inline std::vector<PageReport> pdfinfoPages(const std::string &file,
                                            const std::string &password = "") {
  std::vector<std::string> args = {"pdfinfo", "-f", "1", "-l", "100000"};
  if (!password.empty()) args.insert(args.begin() + 1, {"-upw", password});
  args.push_back(file);
  uvo_test::ToolResult r = runTool(args);
  std::vector<PageReport> pages;
  if (r.exitCode != 0) return pages;
  std::regex size(R"(Page +(\d+) size: +([\d.]+) x ([\d.]+))");
  std::regex rot(R"(Page +(\d+) rot: +(-?\d+))");
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), size), end; it != end; ++it)
    pages.push_back({(int)std::stod((*it)[2]), (int)std::stod((*it)[3]), 0});
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), rot), end; it != end; ++it) {
    size_t n = std::stoul((*it)[1]);
    if (n >= 1 && n <= pages.size()) pages[n - 1].rotation = std::stoi((*it)[2]);
  }
  return pages;
}

/* What qpdf reports about a file's encryption with the given password:
 * revision (0 when not encrypted), key bytes, stream method (qpdf names it
 * for revision 4 only; revisions 2 and 3 are RC4). */
struct EncryptionReport {
  int revision = 0;
  size_t keyBytes = 0;
  std::string method;
  bool opened = false;
};

inline EncryptionReport qpdfEncryption(const std::string &file, const std::string &password) {
  uvo_test::ToolResult r = runTool({"qpdf", "--show-encryption", "--show-encryption-key",
                                    "--password=" + password, file});
  EncryptionReport report;
  report.opened =
      r.exitCode == 0 && r.output.find("Incorrect password supplied") == std::string::npos;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex(R"(R = (\d+))"))) report.revision = std::stoi(m[1]);
  if (std::regex_search(r.output, m, std::regex(R"(Encryption key = ([0-9a-f]+))")))
    report.keyBytes = m[1].length() / 2;
  if (std::regex_search(r.output, m, std::regex(R"(stream encryption method: (\S+))")))
    report.method = m[1];
  return report;
}

/* Adds a blank page to an open output document, as the image writer does. */
inline void addBlankPage(PDFContext *context, int32_t document, int width, int height) {
  vortra::OutputDocument *doc = vortra::findOutput(context, document);
  ASSERT_NE(doc, nullptr);
  QPDF &pdf = *doc->pdf;
  QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf, "0 0 m 10 10 l S");
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
      "] /Resources << >> >>"));
  page.replaceKey("/Contents", content);
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  doc->modified = true;
}

}  // namespace vortra_test

#endif

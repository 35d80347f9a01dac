/* Outside checkers of PDF documents: qpdf --check, Ghostscript, pdfinfo's
 * page sizes and rotations, and qpdf's report of a file's encryption. */
#ifndef UVO_TEST_PDF_CHECKS_H
#define UVO_TEST_PDF_CHECKS_H

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tool_run.h"

namespace uvo_test {

/* qpdf --check finds no error. */
inline ::testing::AssertionResult qpdfCheckPasses(const std::string &file, const std::string &password = "") {
  std::vector<std::string> args = {"qpdf", "--check"};
  if (!password.empty()) args.push_back("--password=" + password);
  args.push_back(file);
  ToolResult r = runTool(args);
  if (r.exitCode == 0 && r.output.find("No syntax or stream encoding errors") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check " << file << " -> " << r.exitCode << "\n" << r.output;
}

/* Ghostscript renders every page without an error. */
inline ::testing::AssertionResult ghostscriptRenders(const std::string &file,
                                                     const std::string &password = "") {
  std::vector<std::string> args = {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage"};
  if (!password.empty()) args.push_back("-sPDFPassword=" + password);
  args.push_back("--");
  args.push_back(file);
  ToolResult r = runTool(args);
  if (r.exitCode == 0 && r.output.find("Error") == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gs " << file << " -> " << r.exitCode << "\n" << r.output;
}

struct PageReport {
  int width, height, rotation;
};

/* Page sizes and rotations as poppler reads them; empty when pdfinfo fails. */
inline std::vector<PageReport> pdfinfoPages(const std::string &file, const std::string &password = "") {
  std::vector<std::string> args = {"pdfinfo", "-f", "1", "-l", "100000"};
  if (!password.empty()) args.insert(args.begin() + 1, {"-upw", password});
  args.push_back(file);
  ToolResult r = runTool(args);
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
  ToolResult r =
      runTool({"qpdf", "--show-encryption", "--show-encryption-key", "--password=" + password, file});
  EncryptionReport report;
  report.opened = r.exitCode == 0 && r.output.find("Incorrect password supplied") == std::string::npos;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex(R"(R = (\d+))"))) report.revision = std::stoi(m[1]);
  if (std::regex_search(r.output, m, std::regex(R"(Encryption key = ([0-9a-f]+))")))
    report.keyBytes = m[1].length() / 2;
  if (std::regex_search(r.output, m, std::regex(R"(stream encryption method: (\S+))"))) report.method = m[1];
  return report;
}

/* An encrypted copy of a plain file made by qpdf itself. */
inline bool qpdfEncrypt(const std::string &plain, const std::string &encrypted, const std::string &user,
                        const std::string &owner) {
  return runTool({"qpdf", "--allow-weak-crypto", "--encrypt", user, owner, "128", "--", plain, encrypted})
             .exitCode == 0;
}

}  // namespace uvo_test

#endif

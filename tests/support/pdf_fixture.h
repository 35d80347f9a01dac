/* Small PDF documents written byte by byte for tests: pages with a media box
 * and a rotation, each with a short content stream, and a correct
 * cross-reference table. */
#ifndef UVO_TEST_PDF_FIXTURE_H
#define UVO_TEST_PDF_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

namespace uvo_test {

struct FixturePage {
  int width = 612;
  int height = 792;
  int rotate = 0; /* written on the page when nonzero */
};

/* The bytes of a PDF file of the given version whose objects are given in
 * order, numbered from 1, with its cross-reference table; the first object
 * is the catalogue. */
inline std::string pdfOfObjects(const std::vector<std::string> &bodies, const std::string &version = "1.5") {
  std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t off : offsets) {
    snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

/* The document's bytes. inheritedRotate, when nonzero, is written on the
 * page tree node, from which pages without their own /Rotate inherit it. */
inline std::string tinyPdf(const std::vector<FixturePage> &pages, int inheritedRotate = 0) {
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  std::string tree = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size());
  if (inheritedRotate) tree += " /Rotate " + std::to_string(inheritedRotate);
  bodies.push_back(tree + " >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const FixturePage &p = pages[i];
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) + " " +
                       std::to_string(p.height) + "] /Contents " + std::to_string(4 + 2 * i) + " 0 R";
    if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
    bodies.push_back(page + " >>");
    std::string content = "0 0 m " + std::to_string(i + 1) + " 1 l S";
    bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                     "\nendstream");
  }
  return pdfOfObjects(bodies, "1.4");
}

inline bool writeBytes(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline std::string readBytes(const std::string &path) {
  std::string bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  fclose(f);
  return bytes;
}

}  // namespace uvo_test

#endif

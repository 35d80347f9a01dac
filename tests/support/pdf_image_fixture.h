/* PDF documents holding images, written byte by byte for tests: pages with
 * a media box and rotation, each drawing image XObjects and inline images
 * in order, with any dictionary entries the test gives. */
#ifndef UVO_TEST_PDF_IMAGE_FIXTURE_H
#define UVO_TEST_PDF_IMAGE_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "pdf_fixture.h"

namespace uvo_test {

struct FixtureImage {
  std::string dict;         /* entries without /Length, e.g. "/Width 4 /Height 2 ..." */
  std::string data;         /* the stored bytes */
  bool inlineImage = false; /* drawn with BI ... ID ... EI; dict in inline form */
  bool drawn = true;        /* false: only in the resources (a mask, say) */
};

struct FixtureImagePage {
  int width = 612, height = 792, rotate = 0;
  std::vector<FixtureImage> images;
  std::string extraContent; /* appended to the page's contents */
};

/* Extra objects a test refers to as "N 0 R": they are numbered from 3 in
 * the order given and written before the pages. */
inline std::string imagePdf(const std::vector<FixtureImagePage> &pages,
                            const std::vector<std::string> &extraObjects = {}) {
  std::vector<std::string> bodies(2);
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  for (const std::string &o : extraObjects) bodies.push_back(o);
  auto stream = [](const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  std::string kids;
  for (const FixtureImagePage &p : pages) {
    std::string xobjects, content;
    for (size_t i = 0; i < p.images.size(); ++i) {
      const FixtureImage &im = p.images[i];
      if (im.inlineImage) {
        content += "q BI " + im.dict + " ID " + im.data + "\nEI Q\n";
        continue;
      }
      bodies.push_back(stream("/Type /XObject /Subtype /Image " + im.dict, im.data));
      std::string name = "/Im" + std::to_string(i);
      xobjects += name + " " + std::to_string(bodies.size()) + " 0 R ";
      if (im.drawn) content += "q 10 0 0 10 0 0 cm " + name + " Do Q\n";
    }
    content += p.extraContent;
    bodies.push_back(stream("", content));
    size_t contentId = bodies.size();
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) + " " +
                       std::to_string(p.height) + "] /Contents " + std::to_string(contentId) +
                       " 0 R /Resources << /XObject << " + xobjects + ">> >>";
    if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
    bodies.push_back(page + " >>");
    kids += std::to_string(bodies.size()) + " 0 R ";
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return pdfOfObjects(bodies);
}

}  // namespace uvo_test

#endif

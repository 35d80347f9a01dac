/* The images the library finds each page drawing, against those qpdf's own
 * content-stream parser finds walking the same pages: every PDF of the
 * real-file corpus, and generated content holding each construct of the
 * content language that decides what is drawn, each placed across every
 * byte of a boundary between the pieces the content is read in. */
#include <qpdf/QPDF.hh>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "log_capture.h"
#include "pdf_content_scan.h"
#include "pdf_image_encoders.h"
#include "pdf_image_fixture.h"
#include "vortra_test_support.h"

namespace vortra_test {
namespace {

/* An image drawn on a page: an XObject by its object, an inline image by
 * its geometry and data. */
struct Drawn {
  uint32_t page = 0;
  int object = 0, generation = 0;
  uint32_t columns = 0, rows = 0;
  std::string data;
  bool operator==(const Drawn &o) const {
    return page == o.page && object == o.object && generation == o.generation && columns == o.columns &&
           rows == o.rows && data == o.data;
  }
};

std::ostream &operator<<(std::ostream &out, const Drawn &d) {
  out << "page " << d.page + 1 << ": ";
  if (d.object) return out << "object " << d.object << " " << d.generation;
  return out << "inline " << d.columns << " x " << d.rows << ", " << d.data.size() << " bytes";
}

/* Inline image data without the white space around it: qpdf keeps what
 * stands between the data and its EI. */
std::string trimmed(const std::string &data) {
  const std::string white("\0\t\n\v\f\r ", 7);
  const size_t first = data.find_first_not_of(white);
  if (first == std::string::npos) return "";
  return data.substr(first, data.find_last_not_of(white) - first + 1);
}

uint32_t positive(QPDFObjectHandle value) {
  return value.isInteger() && value.getIntValue() > 0 && value.getIntValue() <= 0x7FFFFFFF
             ? uint32_t(value.getIntValue())
             : 0;
}

/* A page's images as qpdf's parser finds them: Do whose last operand is a
 * name, looked up in the resources; a Form XObject walked with its own
 * resources (else those of what draws it), 12 deep at most and never
 * inside itself; the operands of ID and the inline image after them. Image
 * masks are no images. */
class QpdfWalk : public QPDFObjectHandle::ParserCallbacks {
 public:
  QpdfWalk(std::vector<Drawn> &out, uint32_t page, QPDFObjectHandle resources, std::set<QPDFObjGen> &forms,
           int depth)
      : out_(out), page_(page), resources_(resources), forms_(forms), depth_(depth) {}

  void handleObject(QPDFObjectHandle object, size_t, size_t) override {
    if (object.isInlineImage()) {
      inlineImage(object.getInlineImageValue());
      operands_.clear();
      return;
    }
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    if (op == "Do" && !operands_.empty() && operands_.back().isName()) draw(operands_.back().getName());
    if (op == "ID") dictionary_ = operands_;
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  void draw(const std::string &name) {
    QPDFObjectHandle xobjects =
        resources_.isDictionary() ? resources_.getKey("/XObject") : QPDFObjectHandle::newNull();
    QPDFObjectHandle x = xobjects.isDictionary() ? xobjects.getKey(name) : QPDFObjectHandle::newNull();
    if (!x.isStream()) return;
    QPDFObjectHandle dict = x.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (subtype.isName() && subtype.getName() == "/Image") {
      QPDFObjectHandle mask = dict.getKey("/ImageMask");
      if (mask.isBool() && mask.getBoolValue()) return;
      Drawn d;
      d.page = page_;
      d.object = x.getObjectID();
      d.generation = x.getGeneration();
      out_.push_back(d);
    } else if (subtype.isName() && subtype.getName() == "/Form") {
      if (depth_ >= 12 || !forms_.insert(x.getObjGen()).second) return;
      QPDFObjectHandle own = dict.getKey("/Resources");
      QpdfWalk inner(out_, page_, own.isDictionary() ? own : resources_, forms_, depth_ + 1);
      try {
        x.parseAsContents(&inner);
      } catch (const std::exception &) {
      }
      forms_.erase(x.getObjGen());
    }
  }

  void inlineImage(const std::string &value) {
    auto entry = [&](const char *brief, const char *full) {
      for (size_t i = 0; i + 1 < dictionary_.size(); i += 2)
        if (dictionary_[i].isName() &&
            (dictionary_[i].getName() == brief || dictionary_[i].getName() == full))
          return dictionary_[i + 1];
      return QPDFObjectHandle::newNull();
    };
    QPDFObjectHandle mask = entry("/IM", "/ImageMask");
    if (mask.isBool() && mask.getBoolValue()) return;
    Drawn d;
    d.page = page_;
    d.columns = positive(entry("/W", "/Width"));
    d.rows = positive(entry("/H", "/Height"));
    d.data = trimmed(value);
    out_.push_back(d);
  }

  std::vector<Drawn> &out_;
  uint32_t page_;
  QPDFObjectHandle resources_;
  std::set<QPDFObjGen> &forms_;
  int depth_;
  std::vector<QPDFObjectHandle> operands_, dictionary_;
};

/* What both readers find in a document, but for the pages whose content
 * qpdf cannot decode (counted in skipped): qpdf reads none of such a
 * page, the library what comes before the damage. */
struct Found {
  std::vector<Drawn> qpdf, library;
  bool qpdfOpened = false, libraryOpened = false;
  size_t pages = 0;
  std::set<uint32_t> skipped;
};

class VortraContentScanTest : public VortraTest {
 protected:
  Found find(const std::string &file) {
    Found found;
    try {
      QPDF pdf;
      pdf.setSuppressWarnings(true);
      pdf.processFile(file.c_str());
      std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
      found.pages = pages.size();
      for (size_t i = 0; i < pages.size(); ++i) {
        std::set<QPDFObjGen> forms;
        std::vector<Drawn> page;
        QpdfWalk walk(page, uint32_t(i), pages[i].getAttribute("/Resources", false), forms, 0);
        try {
          pages[i].parseContents(&walk);
          found.qpdf.insert(found.qpdf.end(), page.begin(), page.end());
        } catch (const std::exception &) {
          found.skipped.insert(uint32_t(i));
        }
      }
      found.qpdfOpened = true;
    } catch (const std::exception &) {
    }
    uint32_t count = 0;
    PdfImageInfo *list = nullptr;
    found.libraryOpened = PDFGetImagesInfo(context_, file.c_str(), &count, &list) >= 0;
    for (PdfImageInfo *image = list; image; image = image->next) {
      if (found.skipped.count(image->pageIndex)) continue;
      Drawn d;
      d.page = image->pageIndex;
      if (image->isInline) {
        d.columns = image->columns;
        d.rows = image->rows;
        d.data = trimmed(image->source->inlineData);
      } else {
        d.object = image->objectNumber;
        d.generation = image->generation;
      }
      found.library.push_back(d);
    }
    if (list) PDFFreeImagesInfo(context_, list);
    return found;
  }

  /* A page drawing content (stored under Flate) with these resources:
   * images by plain names, by a name with a '#' escape (/A#20B) and with
   * stray '#'s (/Im#x4, /B#4); a mask; a form with resources of its own
   * and one without, which draws itself; an image that only a form
   * draws. */
  std::string drawing(const std::string &name, const std::string &content) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [15 0 R] /Count 1 >>"};
    auto stream = [&](const std::string &dict, const std::string &data) {
      objects.push_back("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                        "\nendstream");
    };
    for (int i = 0; i < 6; ++i) /* objects 3 to 8 */
      stream("/Type /XObject /Subtype /Image /Width " + std::to_string(2 + i) +
                 " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(size_t(2 + i), char('a' + i)));
    stream("/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true", std::string(1, '\0')); /* 9 */
    stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im1 8 0 R >> >>",
           "q /Im1 Do Q");                                                      /* 10 */
    stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "/Im2 Do /Fm2 Do"); /* 11 */
    objects.push_back("null");                                                  /* 12 */
    objects.push_back("null");                                                  /* 13 */
    stream("/Filter /FlateDecode", uvo_test::flate(content));                   /* 14 */
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 14 0 R /Resources << /XObject << /Im1 "
        "3 "
        "0 R /Im2 4 0 R /A#20B 5 0 R /Im#x4 6 0 R /B#4 7 0 R /Mask 9 0 R /Fm1 10 0 R /Fm2 11 0 R >> >> >>");
    const std::string file = path(name);
    EXPECT_TRUE(uvo_test::writeBytes(file, uvo_test::pdfOfObjects(objects)));
    return file;
  }
};

std::vector<std::string> corpusPdfs(const std::string &root) {
  std::vector<std::string> out;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    char head[5] = {};
    if (f.read(head, 5) && std::string(head, 5) == "%PDF-") out.push_back(entry.path().string());
  }
  return out;
}

// The corpus of real files (scripts/fuzz_corpus.py and scripts/real_files.py
// fetch it; scripts/test.sh names it in UVO_FUZZ_CORPUS).
TEST_F(VortraContentScanTest, CorpusPagesDrawTheImagesQpdfsParserFinds) {
  const char *corpus = getenv("UVO_FUZZ_CORPUS");
  if (corpus == nullptr || *corpus == '\0') GTEST_SKIP() << "UVO_FUZZ_CORPUS names no corpus of real files";
  const std::vector<std::string> files = corpusPdfs(corpus);
  ASSERT_FALSE(files.empty()) << "no PDF in " << corpus;
  size_t pages = 0, images = 0, skipped = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    const Found found = find(file);
    EXPECT_EQ(found.libraryOpened, found.qpdfOpened);
    EXPECT_EQ(found.library, found.qpdf);
    pages += found.pages;
    images += found.qpdf.size();
    skipped += found.skipped.size();
  }
  std::cout << files.size() << " documents, " << pages << " pages, " << images << " images drawn; " << skipped
            << " pages qpdf cannot decode\n";
  EXPECT_GT(images, 50u);
}

/* Each construct, in a table, with the images it draws among the resources
 * of drawing() (for reading the table: qpdf is the judge). */
struct Construct {
  const char *what;
  std::string content;
  size_t images; /* drawn by one copy */
};

std::vector<Construct> constructs() {
  const std::string gray8 = "\x01\x02\x03\x04\x05\x06\x07\x08";
  return {
      {"plain name", "/Im1 Do", 1},
      {"name with # escapes", "/I#6d2 Do /#49#6D1 Do", 2},
      {"escaped space in a name", "/A#20B Do", 1},
      {"stray # before a non-hex byte", "/Im#x4 Do", 1},
      {"stray # before one hex digit", "/B#4 Do", 1},
      {"#00 damages the name", "/Im1#00 Do /#00 Do", 0},
      {"unknown name", "/Missing Do /Im Do", 0},
      {"literal strings", "(a /Im1 Do \\) (nested ( /Im2 Do )) \\\\) Tj /Im2 Do (\\\\)/Im1 Do", 2},
      {"hex strings", "<2F496D3120446F> Tj <41 4\v> Tj /Im1 Do <>/Im2 Do", 2},
      {"hex string ended by a byte no hex digit", "<4z /Im1 Do> /Im2 Do", 2},
      {"comments", "% /Im1 Do\n/Im2 Do %c\r/Im1 Do /Im2 %c\nDo", 3},
      {"array operand", "[/Im1 Do] TJ /Im2 Do [ [ /Im1 ] /Im1 Do ] pop /Im1 [] Do [/Im2] Do", 1},
      {"dictionary operand", "<< /Im1 Do /K [ /Im2 Do ] >> BDC /Im1 Do EMC << /A >> Do", 1},
      {"closing token of the other kind", "[ /Im1 >> Do ] /Im2 Do << /X ] /Im1 Do >> /Im1 Do", 2},
      {"braces and stray closers", "{/Im1 Do} /Im2 } Do /Im2 ) Do /Im2 > Do", 1},
      {"delimiters between tokens", "q/Im1 Do Q/Im2 Do/Im1/Im2 Do[]/Im1 Do(x)/Im2 Do<<>>/Im1 Do", 6},
      {"white space between tokens", "/Im1\fDo/Im2\tDo/Im1\vDo/Im2\r\nDo" + std::string("/Im1\0Do", 7), 5},
      {"operands other than a name", "/Im1 q Do /Im1 1 Do /Im2 true Do /Im1 null Do /Im1 -.5 Do", 0},
      {"long tokens",
       "/Im1 " + std::string(300, '9') + ".5 Do /" + std::string(300, 'x') + " Do /Im1 " +
           std::string(300, 'y') + " Do /Im2 Do",
       1},
      {"image mask", "/Mask Do /Im1 Do", 1},
      {"forms", "/Fm1 Do /Fm2 Do", 2},
      {"inline image, abbreviated keys", "BI /W 4 /H 2 /CS /G /BPC 8 ID " + gray8 + "\nEI /Im1 Do", 2},
      {"inline image, abbreviated filter and colour space",
       "BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID 010203040506>EI /Im2 Do", 2},
      {"inline image, filter array and indexed space",
       "BI /W 8 /H 1 /CS [/I /RGB 1 <000000FFFFFF>] /BPC 1 /F [/AHx] /D [1 0] ID A5>\nEI", 1},
      {"inline image, escaped keys and a comment",
       "BI /#57 4 /#48 2 % comment\n/CS /G /BPC 8 ID " + gray8 + " EI", 1},
      {"inline mask", "BI /IM true /W 8 /H 1 ID \x0f EI /Im1 Do", 1},
      {"inline image, data without the EI of a token",
       "BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 45 49 EIx 4549\nEI", 1},
  };
}

// Every construct read at each place of a piece boundary: piece k of the
// content ends k bytes into a copy of the construct.
TEST_F(VortraContentScanTest, EachConstructAcrossAPieceBoundaryDrawsWhatQpdfsParserFinds) {
  size_t documents = 0;
  for (const Construct &c : constructs()) {
    SCOPED_TRACE(c.what);
    std::string content = "q Q\n";
    for (size_t k = 0; k <= c.content.size(); ++k) {
      const size_t end = (k + 1) * vortra::kContentPiece;
      content.append(end - k - content.size(), ' ');
      content += c.content;
      content += '\n';
    }
    const Found found = find(drawing("table" + std::to_string(documents++) + ".pdf", content));
    ASSERT_TRUE(found.qpdfOpened && found.libraryOpened);
    EXPECT_TRUE(found.skipped.empty());
    EXPECT_EQ(found.qpdf.size(), c.images * (c.content.size() + 1));
    EXPECT_EQ(found.library, found.qpdf);
  }
}

// An XObject name that finds no image or form, and a form drawn inside
// itself, are named in warnings (the first ten of a page; a count for the
// rest); an inline image whose
// dictionary is past what an inline image may hold is passed over with a
// warning, and the images after it on the page are read.
TEST_F(VortraContentScanTest, NamesFindingNoImageAreWarnedOfAndAnOversizedDictionaryLosesOnlyItsImage) {
  std::string content = "/Im1 Do /Gone Do /Im#x9 Do /Im1 q Do /Fm2 Do";
  for (int i = 0; i < 10; ++i) content += " /Lost" + std::to_string(i) + " Do";
  LogCapture log;
  Found found = find(drawing("names.pdf", content));
  EXPECT_EQ(found.library.size(), 2u);
  EXPECT_TRUE(log.mentions("page 1 draws the XObject /Gone, which its resources do not hold")) << "\n"
                                                                                               << log.all();
  EXPECT_TRUE(log.mentions("the XObject /Im#x9,")) << log.all();
  EXPECT_TRUE(log.mentions("the XObject /Fm2, a form drawn inside itself")) << log.all();
  EXPECT_TRUE(log.mentions("the XObject /Lost6,")) << log.all();
  EXPECT_FALSE(log.mentions("the XObject /Lost7,")) << log.all();
  EXPECT_TRUE(log.mentions("page 1 draws 3 more XObjects that are not read")) << log.all();

  const std::string big = " /Junk (" + std::string(size_t(vortra::kMaxInlineBytes), 'j') + ")";
  content =
      "/Im1 Do BI /W 2 /H 1 /CS /G /BPC 8" + big + " ID xy\nEI /Im2 Do BI /W 2 /H 1 /CS /G /BPC 8 ID zw\nEI";
  log.clear();
  found = find(drawing("big.pdf", content));
  ASSERT_EQ(found.library.size(), 3u);
  EXPECT_EQ(found.library[0].object, 3);
  EXPECT_EQ(found.library[1].object, 4);
  EXPECT_EQ(found.library[2].data, "zw");
  EXPECT_TRUE(log.mentions("inline image whose dictionary has more than 16777216 bytes: not read"))
      << log.all();
}

}  // namespace
}  // namespace vortra_test

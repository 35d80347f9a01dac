// Whole-file shortcuts against the tools that set their floors: a 100-page
// G4 TIFF wrapped page by page into one PDF
// (tiff2pdf and img2pdf do the whole file), a 10000 x 10000 RGB TIFF of
// JPEG strips 16 rows high wrapped into a PDF as one DCT stream (tiff2pdf)
// and a 10000 x 10000 JPEG turned by 90 degrees (jpegtran -rotate 90).
// Fixtures are made once with ImageMagick and libtiff's tools in $TMPDIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "uvoqil.h"

namespace {

// Times whole-file conversions made through the QIL calls next to command-line tools that do the
// same job on the same input. Each benchmark fetches its input path before its timed loop from one
// of three fixture functions, which build the file on first use and afterwards only return the
// path. Inputs and outputs lie in one scratch directory under a common prefix. The tool runs go
// through a shell, so their times include starting the shell and the tool, while the QIL
// conversions run inside this process.
std::string scratch(const std::string &name) {
  const char *tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With neither, "out.pdf" becomes
  // /tmp/qil_shortcut_bench_out.pdf.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/qil_shortcut_bench_" + name;
}

// Zero from system means that the shell ran and the command exited with status 0; a failed start
// and a nonzero exit both give false.
bool run(const std::string &command) { return system(command.c_str()) == 0; }

const std::string &g4Tiff() {
  static const std::string path = [] {
    std::string page = scratch("page.tif"), all = scratch("g4x100.tif");
    run("/usr/bin/convert -size 2480x3508 pattern:checkerboard -monochrome -compress Group4 " + page);
    std::string pages;
    // The list names the same one-page file 100 times, so tiffcp writes 100 equal pages from a
    // single generated one.
    for (int i = 0; i < 100; ++i) pages += " " + page;
    run("tiffcp -c g4" + pages + " " + all);
    return all;
  }();
  return path;
}

// Samples with fine detail everywhere (as bench/compare.sh makes them), so
// that the JPEG data is large: about 150 MB.
const std::string &jpegTiff() {
  static const std::string path = [] {
    std::string raw = scratch("rgb.raw"), plain = scratch("rgb.tif"), strips = scratch("rgbjpeg.tif");
    // Row y starts (7 * y) % 256 pixels into base, which is why base is 256 pixels longer than a
    // row. Row 37, for example, starts at pixel 259 % 256 = 3, byte 9.
    run("/usr/bin/python3 -c '\n"
        "import sys\n"
        "cols, rows, ch = 10000, 10000, 3\n"
        "width = cols * ch\n"
        "base = bytes(((i // ch) * 3 + (i % ch) * 85 + (i // 97)) & 255 for i in range(width + 256 * ch))\n"
        "with open(sys.argv[1], \"wb\") as f:\n"
        "    for y in range(rows):\n"
        "        s = ch * ((y * 7) % 256)\n"
        "        f.write(base[s:s + width])\n"
        "' " +
        raw);
    run("raw2tiff -w 10000 -l 10000 -b 3 -d byte -p rgb -c none " + raw + " " + plain);
    // Strips of 16 rows split the 10000 rows into 625 strips; the r in jpeg:90:r keeps the samples
    // RGB instead of converting them to YCbCr.
    run("tiffcp -c jpeg:90:r -r 16 " + plain + " " + strips);
    // The raw file alone takes 300,000,000 bytes, and only the JPEG version is used from here on.
    unlink(raw.c_str());
    unlink(plain.c_str());
    return strips;
  }();
  return path;
}

const std::string &bigJpeg() {
  static const std::string path = [] {
    std::string jpg = scratch("big.jpg");
    run("/usr/bin/convert -size 10000x10000 gradient:red-blue -quality 85 " + jpg);
    return jpg;
  }();
  return path;
}

void TiffPagesToPdf(benchmark::State &state) {
  const std::string in = g4Tiff(), out = scratch("out.pdf");
  for (auto _ : state) {
    // Pages are appended below, so a file left by the previous iteration would grow by another 100
    // pages instead of being built anew.
    unlink(out.c_str());
    for (uint32_t page = 1; page <= 100; ++page) {
      ProcessADT *p = QIL_createProcessADT();
      QIL_setFileNameIn(p, in.c_str(), QIL_ImageTiff, 0, 0, 1, 1, 1, 0);
      QIL_setImageToExtract(p, page);
      QIL_setFileNameAppend(p, out.c_str(), QIL_ImagePdf, 1);
      // SkipWithError marks the run as failed but does not leave the loop body, so the process is
      // still destroyed.
      if (QIL_doProcess(p) != 0) state.SkipWithError("conversion failed");
      QIL_destroyProcessADT(&p);
    }
  }
}

void Tiff2pdfFloor(benchmark::State &state) {
  const std::string in = g4Tiff(), out = scratch("floor.pdf");
  for (auto _ : state)
    if (!run("tiff2pdf -o " + out + " " + in)) state.SkipWithError("tiff2pdf failed");
}

void Img2pdfFloor(benchmark::State &state) {
  const std::string in = g4Tiff(), out = scratch("floor.pdf");
  for (auto _ : state)
    if (!run("img2pdf -o " + out + " " + in)) state.SkipWithError("img2pdf failed");
}

void JpegTiffToPdf(benchmark::State &state) {
  const std::string in = jpegTiff(), out = scratch("jpeg.pdf");
  for (auto _ : state) {
    unlink(out.c_str());
    ProcessADT *p = QIL_createProcessADT();
    QIL_setFileNameIn(p, in.c_str(), QIL_ImageTiff, 0, 0, 1, 1, 1, 0);
    QIL_setFileNameOut(p, out.c_str(), QIL_ImagePdf, 1);
    if (QIL_doProcess(p) != 0) state.SkipWithError("conversion failed");
    QIL_destroyProcessADT(&p);
  }
}

void Tiff2pdfJpegFloor(benchmark::State &state) {
  const std::string in = jpegTiff(), out = scratch("floor.pdf");
  for (auto _ : state)
    if (!run("tiff2pdf -o " + out + " " + in)) state.SkipWithError("tiff2pdf failed");
}

void JpegRotate90(benchmark::State &state) {
  const std::string in = bigJpeg(), out = scratch("turned.jpg");
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    QIL_setFileNameIn(p, in.c_str(), QIL_ImageJpeg, 0, 0, 1, 1, 1, 0);
    // The turn is set between input and output, before QIL_doProcess runs the whole conversion.
    QIL_setRotate(p, 90, 1);
    QIL_setFileNameOut(p, out.c_str(), QIL_ImageJpeg, 1);
    if (QIL_doProcess(p) != 0) state.SkipWithError("rotation failed");
    QIL_destroyProcessADT(&p);
  }
}

void JpegtranFloor(benchmark::State &state) {
  const std::string in = bigJpeg(), out = scratch("floor.jpg");
  for (auto _ : state)
    if (!run("jpegtran -rotate 90 -outfile " + out + " " + in)) state.SkipWithError("jpegtran failed");
}

}  // namespace

// Each QIL benchmark is registered just before its floors so that they are neighbours in the
// report. The fixed count of three iterations replaces the library's own choice of how often to
// repeat.
BENCHMARK(TiffPagesToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Tiff2pdfFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Img2pdfFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JpegTiffToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Tiff2pdfJpegFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JpegRotate90)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JpegtranFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

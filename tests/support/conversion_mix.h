/* A catalogue of whole conversions through the public interfaces, one for
 * every format module and every family of stages: encoded sources made
 * once (by the library itself, and by ImageMagick for PSD), then
 * conversions that each create their own process record (or translation
 * record), run it and return the bytes it produced. The thread, soak and
 * batch tests run the same catalogue many times over. */
#ifndef UVO_TESTS_CONVERSION_MIX_H
#define UVO_TESTS_CONVERSION_MIX_H

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "ryxcore.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace uvo_mix {

using Bytes = std::vector<uint8_t>;

inline Bytes readFileBytes(const std::string &path) {
  const std::string bytes = uvo_test::readBytes(path);
  return Bytes(bytes.begin(), bytes.end());
}

inline bool writeFileBytes(const std::string &path, const Bytes &bytes) {
  return uvo_test::writeBytes(path, std::string(bytes.begin(), bytes.end()));
}

/* Where a conversion reads from: raw rows (of sources.rgb, .gray or
 * .bilevel), or an encoded file of sources.files by its key, from memory or
 * by name. */
struct Input {
  std::string key;
  uint32_t type;
  uint32_t channels, bits;
  bool byName;
};

/* Where it writes: to memory, or to a file by name that is read back. */
struct Output {
  uint32_t type;
  bool byName;
};

struct Sources {
  uint32_t cols = 0, rows = 0;
  std::string dir;                    /* holds every encoded source as dir/<key> */
  std::map<std::string, Bytes> files; /* raw rows under "rgb", "gray", "bilevel"; encoded files */

  const Bytes &at(const std::string &key) const {
    auto it = files.find(key);
    if (it == files.end()) throw std::runtime_error("no source " + key);
    return it->second;
  }
  std::string path(const std::string &key) const { return dir + "/" + key; }
};

using Stages = std::function<int(ProcessADT *)>;

/* enter and leave are called right before a conversion's first library
 * call and right after its record is destroyed, with no allocation of the
 * catalogue's own in between (the failed-allocation test fails only
 * allocations of the libraries); failed receives the translation record's
 * last message when a translation fails. Empty for every other test. */
struct LibraryWindow {
  void (*enter)() = nullptr;
  void (*leave)() = nullptr;
  void (*failed)(const char *message) = nullptr;
};
inline LibraryWindow &libraryWindow() {
  static LibraryWindow window;
  return window;
}
inline void enterLibrary() {
  if (libraryWindow().enter != nullptr) libraryWindow().enter();
}
inline void leaveLibrary() {
  if (libraryWindow().leave != nullptr) libraryWindow().leave();
}

/* One run of a process record: input, stages, output. False when any call
 * fails; the record is destroyed on every path. */
inline bool runRecord(const Sources &s, const Input &in, const Stages &stages, const Output &out,
                      const std::string &outPath, Bytes *result) {
  const Bytes &bytes = s.at(in.key);
  const std::string inPath = s.path(in.key);
  enterLibrary();
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) {
    leaveLibrary();
    return false;
  }
  int rc = in.byName
               ? QIL_setFileNameIn(p, inPath.c_str(), in.type, s.rows, s.cols, in.channels, 1, in.bits, 0)
               : QIL_setBufferIn(p, const_cast<uint8_t *>(bytes.data()), uint32_t(bytes.size()), in.type,
                                 s.rows, s.cols, in.channels, 1, in.bits, 0, 0);
  if (rc == 0 && stages) rc = stages(p);
  uint8_t *buffer = nullptr;
  uint32_t size = 0;
  if (rc == 0)
    rc = out.byName ? QIL_setFileNameOut(p, outPath.c_str(), out.type, 1)
                    : QIL_setBufferOut(p, &buffer, &size, out.type, 1);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  leaveLibrary();
  if (rc != 0) {
    QIL_deleteBuffer(&buffer);
    return false;
  }
  if (out.byName) {
    *result = readFileBytes(outPath);
    unlink(outPath.c_str());
  } else {
    result->assign(buffer, buffer + size);
    QIL_deleteBuffer(&buffer);
  }
  return !result->empty();
}

/* One translation of the translation library into memory: an encoded
 * source translated whole, or raw rows of the layout rawLayout written one
 * by one. why receives the record's last message on failure. */
inline bool translate(const Bytes &source, int32_t sourceType, int32_t rawLayout, uint32_t cols,
                      uint32_t rows, int32_t destType, Bytes *result, std::string *why = nullptr) {
  enterLibrary();
  ryx_info *info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info == nullptr) {
    leaveLibrary();
    if (libraryWindow().failed != nullptr) libraryWindow().failed("no translation record");
    return false;
  }
  uint8_t *block = nullptr;
  uint32_t length = 0;
  bool ok = ryxUseDefaultHandlers(info) && ryxSetDestinationType(info, destType) &&
            ryxSetDestinationBuffer(info, &block, &length);
  if (rawLayout == 0) {
    ok = ok && ryxSetSourceType(info, sourceType) &&
         ryxSetSourceBuffer(info, source.data(), uint32_t(source.size())) && ryxTranslate(info);
  } else {
    const uint32_t samples = rawLayout == ryxRAWRGB ? 3 : 1;
    const size_t rowBytes = rawLayout == ryxRAWBILEVEL ? (cols + 7) / 8 : size_t(cols) * samples;
    ok = ok && source.size() >= rowBytes * rows &&
         ryxSetRawSourceInfo(info, rawLayout, int32_t(cols), int32_t(rows));
    for (uint32_t r = 0; ok && r < rows; ++r)
      ok = ryxWriteNextScanLine(info, source.data() + r * rowBytes, int32_t(rowBytes)) != 0;
  }
  char message[256] = "";
  if (!ok) {
    const char *text = nullptr;
    ryxGetMessage(info, &text, nullptr, nullptr);
    if (text != nullptr) strncpy(message, text, sizeof message - 1);
  }
  ryxDestroyInfo(&info); /* finishes a written destination */
  leaveLibrary();
  if (!ok && libraryWindow().failed != nullptr) libraryWindow().failed(message);
  if (why != nullptr) *why = message;
  if (block != nullptr) result->assign(block, block + length);
  free(block);
  return ok && !result->empty();
}

/* Rows of a test page: blocks, stripes and a ramp, which every codec
 * keeps recognisably and every stage changes. */
inline Bytes pageRows(uint32_t cols, uint32_t rows, uint32_t channels) {
  Bytes out(size_t(cols) * rows * channels);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        const bool block = ((x / 8) + (y / 8)) % 2 == 0;
        out[(size_t(y) * cols + x) * channels + c] =
            uint8_t(block ? (x * 255 / (cols ? cols : 1) + 60 * c) : (y * 3 + 40 * c + (x * y) % 17));
      }
  return out;
}

inline Bytes packBits(const Bytes &gray, uint32_t cols, uint32_t rows) {
  const uint32_t rowBytes = (cols + 7) / 8;
  Bytes out(size_t(rowBytes) * rows, 0);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      if (gray[size_t(y) * cols + x] < 128) out[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
  return out;
}

/* A JBIG2 file of one page holding one generic region in MMR coding (the
 * G4 stream of the same page): file header, page information, the region,
 * end of page, end of file. */
inline Bytes jbig2File(const Bytes &g4, uint32_t cols, uint32_t rows) {
  auto be32 = [](Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  uint32_t number = 0;
  auto segment = [&](Bytes &b, uint8_t type, uint32_t page, const Bytes &data) {
    be32(b, number++);
    b.push_back(type);
    b.push_back(0); /* no referred segments */
    b.push_back(uint8_t(page));
    be32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  };
  Bytes file = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
  be32(file, 1);
  Bytes info;
  be32(info, cols);
  be32(info, rows);
  be32(info, 0);
  be32(info, 0);
  info.push_back(0);
  info.push_back(0);
  info.push_back(0);
  segment(file, 48, 1, info);
  Bytes region;
  be32(region, cols);
  be32(region, rows);
  be32(region, 0);
  be32(region, 0);
  region.push_back(0); /* external combination operator OR */
  region.push_back(1); /* MMR */
  region.insert(region.end(), g4.begin(), g4.end());
  segment(file, 38, 1, region);
  segment(file, 49, 1, {});
  segment(file, 51, 0, {});
  return file;
}

/* The raw pages and every encoded source, written into dir. */
inline Sources makeSources(const std::string &dir, uint32_t cols, uint32_t rows) {
  Sources s;
  s.cols = cols;
  s.rows = rows;
  s.dir = dir;
  s.files["rgb"] = pageRows(cols, rows, 3);
  s.files["gray"] = pageRows(cols, rows, 1);
  s.files["bilevel"] = packBits(s.files["gray"], cols, rows);
  struct Encoded {
    const char *key, *raw;
    uint32_t type, channels, bits;
  };
  const Encoded encoded[] = {
      {"png", "rgb", QIL_ImagePng, 3, 8},         {"jpeg", "rgb", QIL_ImageJpeg, 3, 8},
      {"tiff", "rgb", QIL_ImageTiff, 3, 8},       {"tiff_g4", "bilevel", QIL_ImageTiff, 1, 1},
      {"bmp", "rgb", QIL_ImageBmp, 3, 8},         {"jp2", "rgb", QIL_ImageJp2, 3, 8},
      {"j2k", "gray", QIL_ImageJ2k, 1, 8},        {"g4", "bilevel", QIL_ImageCcittG4, 1, 1},
      {"g3", "bilevel", QIL_ImageCcittG3, 1, 1},  {"lzw", "rgb", QIL_ImageCompressedRaw, 3, 8},
      {"flate", "gray", QIL_ImageFlateRaw, 1, 8}, {"pdf", "rgb", QIL_ImagePdf, 3, 8},
  };
  for (const Encoded &e : encoded) {
    Bytes out;
    if (!runRecord(s, {e.raw, QIL_ImageRaw, e.channels, e.bits, false}, nullptr, {e.type, true},
                   dir + "/encoding", &out))
      throw std::runtime_error(std::string("cannot encode the source ") + e.key);
    s.files[e.key] = out;
  }
  struct Translated {
    const char *key, *raw;
    int32_t layout, type;
  };
  const Translated translated[] = {{"jbig", "bilevel", ryxRAWBILEVEL, ryxJBIG},
                                   {"bzip2", "gray", ryxRAWGRAY, ryxBZIP2},
                                   {"rle", "gray", ryxRAWGRAY, ryxRLE},
                                   {"jxr", "rgb", ryxRAWRGB, ryxWMP}};
  for (const Translated &t : translated) {
    Bytes out;
    std::string why;
    if (!translate(s.at(t.raw), ryxRAW, t.layout, cols, rows, t.type, &out, &why))
      throw std::runtime_error(std::string("cannot encode the source ") + t.key + ": " + why);
    s.files[t.key] = out;
  }
  s.files["jbig2"] = jbig2File(s.at("g4"), cols, rows);
  /* A camera raw file that LibRaw knows by its size alone (786432 bytes, a
   * 1024 x 768 sensor). */
  Bytes camera(786432);
  for (size_t i = 0; i < camera.size(); ++i) camera[i] = uint8_t(i * 7 + (i / 1024) * 13 + (i % 3) * 40);
  s.files["camera"] = camera;
  const std::string ppm = dir + "/page.ppm";
  std::string header = "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n";
  Bytes pnm(header.begin(), header.end());
  pnm.insert(pnm.end(), s.at("rgb").begin(), s.at("rgb").end());
  if (!writeFileBytes(ppm, pnm) ||
      uvo_test::runTool({"/usr/bin/convert", ppm, "-depth", "8", "psd:" + dir + "/psd"}).exitCode != 0)
    throw std::runtime_error("cannot make the PSD source with ImageMagick");
  s.files["psd"] = readFileBytes(dir + "/psd");
  unlink(ppm.c_str());
  for (const auto &f : s.files)
    if (!writeFileBytes(s.path(f.first), f.second)) throw std::runtime_error("cannot write " + f.first);
  return s;
}

/* A PDF's document identifier is new for every document written (a digest
 * of the time among others): its hex digits are blanked, so that two runs
 * of one conversion compare equal. Other bytes are left as they are. */
inline Bytes withoutDocumentId(Bytes bytes) {
  static const char kKey[] = "/ID [<";
  const size_t n = sizeof kKey - 1;
  for (size_t at = 0; at + n <= bytes.size(); ++at) {
    if (memcmp(&bytes[at], kKey, n) != 0) continue;
    for (size_t i = at + n; i < bytes.size() && bytes[i] != ']'; ++i)
      if (isxdigit(bytes[i])) bytes[i] = '0';
  }
  return bytes;
}

/* One conversion: given the sources and a scratch directory of the caller's
 * (one per thread), the bytes it produced; false on failure. */
struct Conversion {
  std::string name;
  std::function<bool(const Sources &, const std::string &scratch, Bytes *)> run;
};

inline Conversion recordConversion(const std::string &name, const Input &in, const Stages &stages,
                                   const Output &out) {
  return {name, [=](const Sources &s, const std::string &scratch, Bytes *result) {
            if (!runRecord(s, in, stages, out, scratch + "/" + name, result)) return false;
            if (out.type == QIL_ImagePdf) *result = withoutDocumentId(std::move(*result));
            return true;
          }};
}

/* A translation from an encoded source (rawLayout 0) or from raw rows. */
inline Conversion translation(const std::string &name, const std::string &key, int32_t sourceType,
                              int32_t destType, int32_t rawLayout = 0) {
  return {name, [=](const Sources &s, const std::string &, Bytes *result) {
            return translate(s.at(key), sourceType, rawLayout, s.cols, s.rows, destType, result);
          }};
}

inline const char *cmykProfile() { return "/usr/share/color/icc/ghostscript/default_cmyk.icc"; }
inline const char *adobeRgbProfile() { return "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"; }

/* Every format module and every family of stages, and the whole-file
 * shortcuts (an output right behind a file or buffer input). The camera raw
 * conversion decodes a whole 1024 x 768 sensor (more than all the others
 * together take): withCameraRaw false leaves it out. */
inline std::vector<Conversion> conversions(bool withCameraRaw = true) {
  const Input rgb{"rgb", QIL_ImageRaw, 3, 8, false}, gray{"gray", QIL_ImageRaw, 1, 8, false},
      bilevel{"bilevel", QIL_ImageRaw, 1, 1, false};
  auto file = [](const char *key, uint32_t type, uint32_t channels, uint32_t bits, bool byName = false) {
    return Input{key, type, channels, bits, byName};
  };
  const Output toRaw{QIL_ImageRaw, false};
  std::vector<Conversion> c;
  c.push_back(recordConversion("png_quarter_turn_tiff", file("png", QIL_ImagePng, 3, 8, true),
                               [](ProcessADT *p) { return QIL_setRotate(p, 90, 1); },
                               {QIL_ImageTiff, false}));
  c.push_back(recordConversion("jpeg_rescale_up_png", file("jpeg", QIL_ImageJpeg, 3, 8),
                               [](ProcessADT *p) {
                                 uint32_t rows = 0, cols = 0, ch = 0, bits = 0, white = 0;
                                 if (QIL_getImageInfoIn(p, &rows, &cols, &ch, &bits, &white) != 0) return -1;
                                 return QIL_setRescale(p, rows * 2 + 3, cols * 2 + 1);
                               },
                               {QIL_ImagePng, true}));
  c.push_back(recordConversion("tiff_rescale_down_jpeg", file("tiff", QIL_ImageTiff, 3, 8),
                               [](ProcessADT *p) {
                                 uint32_t rows = 0, cols = 0, ch = 0, bits = 0, white = 0;
                                 if (QIL_getImageInfoIn(p, &rows, &cols, &ch, &bits, &white) != 0) return -1;
                                 return QIL_setRescale(p, rows / 2 + 1, cols / 3 + 1);
                               },
                               {QIL_ImageJpeg, false}));
  c.push_back(recordConversion("bmp_fast_rescale_bmp", file("bmp", QIL_ImageBmp, 3, 8),
                               [](ProcessADT *p) {
                                 uint32_t rows = 0, cols = 0, ch = 0, bits = 0, white = 0;
                                 if (QIL_getImageInfoIn(p, &rows, &cols, &ch, &bits, &white) != 0) return -1;
                                 return QIL_setFastRescale(p, rows * 3 / 2, cols * 2 / 3);
                               },
                               {QIL_ImageBmp, false}));
  c.push_back(recordConversion("jp2_shear_j2k", file("jp2", QIL_ImageJp2, 3, 8, true),
                               [](ProcessADT *p) { return QIL_setSmallRotate(p, 3.5); },
                               {QIL_ImageJ2k, false}));
  c.push_back(recordConversion("j2k_moire_reduction_jp2", file("j2k", QIL_ImageJ2k, 1, 8, true),
                               [](ProcessADT *p) {
                                 uint32_t rows = 0, cols = 0, ch = 0, bits = 0, white = 0;
                                 if (QIL_getImageInfoIn(p, &rows, &cols, &ch, &bits, &white) != 0) return -1;
                                 return QIL_setMoireReduction(p, rows * 3 / 4, cols * 3 / 4, 120, 2, 3, 2);
                               },
                               {QIL_ImageJp2, false}));
  c.push_back(recordConversion("gray_filter_flate", gray,
                               [](ProcessADT *p) {
                                 const int32_t k[9] = {0, -1, 0, -1, 8, -1, 0, -1, 0};
                                 const uint32_t three = 3, divisor = 4;
                                 const int32_t offset = 0;
                                 return QIL_set2DFilter(p, k, &three, &three, &divisor, &offset, 1);
                               },
                               {QIL_ImageFlateRaw, false}));
  c.push_back(recordConversion("rgb_sharpen_brightness_lzw", rgb,
                               [](ProcessADT *p) {
                                 return QIL_setSharpen(p, 300, 300, 3) ||
                                        QIL_setBrightnessAndContrast(p, 0.1, 0.2);
                               },
                               {QIL_ImageCompressedRaw, false}));
  c.push_back(recordConversion(
      "rgb_icc_cmyk_tiff", rgb,
      [](ProcessADT *p) { return QIL_setSRGBtoCMYK(p, cmykProfile(), QIL_INTENT_PERCEPTUAL); },
      {QIL_ImageTiff, false}));
  c.push_back(recordConversion("png_icc_device_rgb_jpeg", file("png", QIL_ImagePng, 3, 8, true),
                               [](ProcessADT *p) { return QIL_setDeviceRGBtoSRGB(p, adobeRgbProfile()); },
                               {QIL_ImageJpeg, false}));
  c.push_back(recordConversion("rgb_to_gray_halftone_g4", rgb,
                               [](ProcessADT *p) {
                                 static const uint8_t screen[16] = {15, 135, 45, 165, 195, 75,  225, 105,
                                                                    60, 180, 30, 150, 240, 120, 210, 90};
                                 return QIL_setRGBtoGray(p) || QIL_setHalftone(p, 4, 4, screen, 0);
                               },
                               {QIL_ImageCcittG4, false}));
  c.push_back(recordConversion("gray_error_diffuse_tiff", gray,
                               [](ProcessADT *p) { return QIL_setErrorDiffuse(p, 0, nullptr, 0); },
                               {QIL_ImageTiff, false}));
  c.push_back(recordConversion("rgb_scan_enhance_jpeg", rgb,
                               [](ProcessADT *p) {
                                 return QIL_setEnhanceScannedImage(p, 0, 200, 0, 300, 0, nullptr, nullptr,
                                                                   nullptr, QIL_ENHANCE_FIND_BACKGROUND, 0,
                                                                   nullptr);
                               },
                               {QIL_ImageJpeg, false}));
  c.push_back(recordConversion("g4_despeckle_tiff", file("g4", QIL_ImageCcittG4, 1, 1),
                               [](ProcessADT *p) { return QIL_setDespeckle(p, 0, 2); },
                               {QIL_ImageTiff, false}));
  c.push_back(recordConversion("g3_invert_bmp", file("g3", QIL_ImageCcittG3, 1, 1),
                               [](ProcessADT *p) { return QIL_setInvert(p); }, {QIL_ImageBmp, false}));
  c.push_back(recordConversion("rgb_flip_pdf", rgb, [](ProcessADT *p) { return QIL_setHorizontalFlip(p); },
                               {QIL_ImagePdf, true}));
  c.push_back(recordConversion("gray_threshold_postscript", gray,
                               [](ProcessADT *p) { return QIL_setThreshold(p, 128, 0); },
                               {QIL_ImagePostScript, true}));
  c.push_back(recordConversion("pdf_in_crop_png", file("pdf", QIL_ImagePdf, 3, 8, true),
                               [](ProcessADT *p) { return QIL_setCrop(p, 2, 3, 30, 25); },
                               {QIL_ImagePng, true}));
  c.push_back(recordConversion("lzw_vertical_flip_flate", file("lzw", QIL_ImageCompressedRaw, 3, 8),
                               [](ProcessADT *p) { return QIL_setVerticalFlip(p); },
                               {QIL_ImageFlateRaw, false}));
  c.push_back(recordConversion(
      "flate_lut_raw", file("flate", QIL_ImageFlateRaw, 1, 8),
      [](ProcessADT *p) {
        uint8_t lut[256];
        for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i / 2);
        return QIL_setLut8Bit(p, lut, 256, 1);
      },
      toRaw));
  c.push_back(recordConversion(
      "rle_gray_to_rgb_raw", file("rle", QIL_ImageCompressedRaw2, 1, 8),
      [](ProcessADT *p) { return QIL_setGraytoRGB(p); }, toRaw));
  c.push_back(recordConversion("jxr_half_turn_tiff", file("jxr", QIL_ImageJpegXr, 3, 8, true),
                               [](ProcessADT *p) { return QIL_setRotate(p, 180, 1); },
                               {QIL_ImageTiff, false}));
  c.push_back(recordConversion("psd_ycc_round_trip_png", file("psd", QIL_ImagePsd, 3, 8, true),
                               [](ProcessADT *p) { return QIL_setRGBtoYCC(p) || QIL_setYCCtoRGB(p); },
                               {QIL_ImagePng, true}));
  c.push_back(recordConversion("bilevel_quarter_turn_g4", bilevel,
                               [](ProcessADT *p) { return QIL_setRotate(p, 270, 1); },
                               {QIL_ImageCcittG4, false}));
  if (withCameraRaw)
    c.push_back(
        recordConversion("camera_raw_rescale_down_jpeg", file("camera", QIL_ImageCameraRaw, 3, 8, true),
                         [](ProcessADT *p) { return QIL_setRescale(p, 96, 128); }, {QIL_ImageJpeg, false}));
  /* Whole-file shortcuts: nothing between the input and the output. */
  c.push_back(recordConversion("shortcut_jpeg_to_pdf", file("jpeg", QIL_ImageJpeg, 3, 8, true), nullptr,
                               {QIL_ImagePdf, true}));
  c.push_back(recordConversion("shortcut_tiff_g4_to_pdf", file("tiff_g4", QIL_ImageTiff, 1, 1, true), nullptr,
                               {QIL_ImagePdf, true}));
  c.push_back(recordConversion("shortcut_pdf_to_pdf", file("pdf", QIL_ImagePdf, 3, 8, true), nullptr,
                               {QIL_ImagePdf, true}));
  c.push_back(recordConversion("shortcut_jpeg_to_tiff", file("jpeg", QIL_ImageJpeg, 3, 8), nullptr,
                               {QIL_ImageTiff, false}));
  c.push_back(recordConversion("shortcut_png_to_jpeg", file("png", QIL_ImagePng, 3, 8, true), nullptr,
                               {QIL_ImageJpeg, false}));
  /* The formats only the translation library reaches. */
  c.push_back(translation("jbig_to_raw", "jbig", ryxJBIG, ryxRAW));
  c.push_back(translation("jbig2_to_raw", "jbig2", ryxJBIG2, ryxRAW));
  c.push_back(translation("bzip2_to_raw", "bzip2", ryxBZIP2, ryxRAW));
  c.push_back(translation("raw_to_asc85", "gray", ryxRAW, ryxASC85, ryxRAWGRAY));
  c.push_back(translation("rle_to_raw", "rle", ryxRLE, ryxRAW));
  c.push_back(translation("raw_to_jbig", "bilevel", ryxRAW, ryxJBIG, ryxRAWBILEVEL));
  c.push_back(translation("raw_to_jxr", "rgb", ryxRAW, ryxWMP, ryxRAWRGB));
  c.push_back(translation("raw_to_bzip2", "gray", ryxRAW, ryxBZIP2, ryxRAWGRAY));
  return c;
}

}  // namespace uvo_mix

#endif

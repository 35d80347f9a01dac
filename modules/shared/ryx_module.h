// The exports of a format module, written in one place. libryxcore binds a
// format word F (TIFF, G4, PNG, Flate ...) by looking up, in the module it
// loads, ryx<F>GetInfo, ryx<F>ReadNextScanLine, ryx<F>WriteNextScanLine,
// ryx<F>ToFrameBuffer, ryxFrameBufferTo<F>, ryxDestroy<F>, ryx<F>CopyPage,
// ryx<F>Transform, ryx<F>QuickGetImageInfo and ryx<F>CheckStream, each with
// the signature of its ryx_*_export type; a missing one is a call the format
// does not serve. Before any of them it calls the module's version test
// ryxGet<V>Version.
//
// A module writes its entry points as ordinary functions and names here the
// exports it serves; each macro below emits one export with its name and
// signature, forwarding to the function given. The version a module serves
// is the one ryx_codes.h gives for its word (RYX_MODULE_VERSION_<V>), the
// same that libryxcore asks for.
#ifndef RYX_MODULE_H
#define RYX_MODULE_H

#include <type_traits>

#include "ryx_codes.h"
#include "ryx_info.h"
#include "ryx_module_assert.h"

// Checks an emitted export against the type libryxcore looks it up as.
#define RYX_EXPORT_CHECK(type, name) \
  static_assert(std::is_same<decltype(&name), type>::value, #name " differs from the type it is bound as")

// An export by its whole name taking the record, or a source and a
// destination record, forwarding to fn (for the exports libryxcore looks up
// by a name of their own).
#define RYX_EXPORT_RECORD_CALL(name, fn) \
  extern "C" RYX_MODULE_API int name(ryx_info *info) { return fn(info); }
#define RYX_EXPORT_PAGE_CALL(name, fn) \
  extern "C" RYX_MODULE_API int name(ryx_info *source, ryx_info *dest) { return fn(source, dest); }

// One export each of a format word, forwarding to fn; written with a
// semicolon after it.
#define RYX_EXPORT_GET_INFO(fmt, fn)            \
  RYX_EXPORT_RECORD_CALL(ryx##fmt##GetInfo, fn) \
  RYX_EXPORT_CHECK(ryx_getinfo_export, ryx##fmt##GetInfo)
#define RYX_EXPORT_READ_LINE(fmt, fn)                                                          \
  extern "C" RYX_MODULE_API int32_t ryx##fmt##ReadNextScanLine(ryx_info *info, uint8_t *bytes, \
                                                               int32_t size) {                 \
    return fn(info, bytes, size);                                                              \
  }                                                                                            \
  RYX_EXPORT_CHECK(ryx_readline_export, ryx##fmt##ReadNextScanLine)
#define RYX_EXPORT_WRITE_LINE(fmt, fn)                                                                \
  extern "C" RYX_MODULE_API int32_t ryx##fmt##WriteNextScanLine(ryx_info *info, const uint8_t *bytes, \
                                                                int32_t size) {                       \
    return fn(info, bytes, size);                                                                     \
  }                                                                                                   \
  RYX_EXPORT_CHECK(ryx_writeline_export, ryx##fmt##WriteNextScanLine)
#define RYX_EXPORT_TO_FRAME(fmt, fn)                  \
  RYX_EXPORT_RECORD_CALL(ryx##fmt##ToFrameBuffer, fn) \
  RYX_EXPORT_CHECK(ryx_toframe_export, ryx##fmt##ToFrameBuffer)
#define RYX_EXPORT_FROM_FRAME(fmt, fn)              \
  RYX_EXPORT_RECORD_CALL(ryxFrameBufferTo##fmt, fn) \
  RYX_EXPORT_CHECK(ryx_fromframe_export, ryxFrameBufferTo##fmt)
#define RYX_EXPORT_DESTROY(fmt, fn)                                            \
  extern "C" RYX_MODULE_API void ryxDestroy##fmt(ryx_info *info) { fn(info); } \
  RYX_EXPORT_CHECK(ryx_destroy_export, ryxDestroy##fmt)
#define RYX_EXPORT_COPY_PAGE(fmt, fn)          \
  RYX_EXPORT_PAGE_CALL(ryx##fmt##CopyPage, fn) \
  RYX_EXPORT_CHECK(ryx_copypage_export, ryx##fmt##CopyPage)
#define RYX_EXPORT_TRANSFORM(fmt, fn)             \
  RYX_EXPORT_RECORD_CALL(ryx##fmt##Transform, fn) \
  RYX_EXPORT_CHECK(ryx_transform_export, ryx##fmt##Transform)
#define RYX_EXPORT_CHECK_STREAM(fmt, fn)            \
  RYX_EXPORT_RECORD_CALL(ryx##fmt##CheckStream, fn) \
  RYX_EXPORT_CHECK(ryx_checkstream_export, ryx##fmt##CheckStream)
#define RYX_EXPORT_QUICK_INFO(fmt, fn)                                                              \
  extern "C" RYX_MODULE_API int ryx##fmt##QuickGetImageInfo(                                        \
      ryx_info *info, int32_t *decodable, uint32_t *width, uint32_t *height, int32_t *colorspace) { \
    return fn(info, decodable, width, height, colorspace);                                          \
  }                                                                                                 \
  RYX_EXPORT_CHECK(ryx_quickinfo_export, ryx##fmt##QuickGetImageInfo)

// Declares, in namespace ns, the entry points a module spread over several
// files defines there and exports with the macros below: getInfo, readLine,
// writeLine, toFrame, fromFrame, transform and destroy. A module defines
// the ones it exports; the others are declared and never used.
#define RYX_DECLARE_ENTRY_POINTS(ns)                                     \
  namespace ns {                                                         \
  int getInfo(ryx_info *info);                                           \
  int32_t readLine(ryx_info *info, uint8_t *bytes, int32_t size);        \
  int32_t writeLine(ryx_info *info, const uint8_t *bytes, int32_t size); \
  int toFrame(ryx_info *info);                                           \
  int fromFrame(ryx_info *info);                                         \
  int transform(ryx_info *info);                                         \
  void destroy(ryx_info *info);                                          \
  }

// The exports of a format read and written line by line, from the functions
// impl::getInfo, impl::readLine, impl::writeLine and impl::destroy (impl a
// namespace, or a class with those static members).
#define RYX_EXPORT_LINE_FORMAT(fmt, impl)      \
  RYX_EXPORT_GET_INFO(fmt, impl::getInfo);     \
  RYX_EXPORT_READ_LINE(fmt, impl::readLine);   \
  RYX_EXPORT_WRITE_LINE(fmt, impl::writeLine); \
  RYX_EXPORT_DESTROY(fmt, impl::destroy)

// The exports of a filter (a byte stream with no header): line reads and
// writes, the whole stream to and from the frame buffer, and the end, from
// impl::readLine, impl::writeLine, impl::toFrame, impl::fromFrame and
// impl::destroy.
#define RYX_EXPORT_FILTER_FORMAT(fmt, impl)    \
  RYX_EXPORT_READ_LINE(fmt, impl::readLine);   \
  RYX_EXPORT_WRITE_LINE(fmt, impl::writeLine); \
  RYX_EXPORT_TO_FRAME(fmt, impl::toFrame);     \
  RYX_EXPORT_FROM_FRAME(fmt, impl::fromFrame); \
  RYX_EXPORT_DESTROY(fmt, impl::destroy)

// Emits ryxGet<word>Version. longReport: a refusal adds the report lines
// that name the versions and the module's file. source names the module in
// a failed assertion (a NULL record).
#define RYX_MODULE_VERSION_TEST(word, longReport, source)                                               \
  extern "C" RYX_MODULE_API int ryxGet##word##Version(ryx_info *info, int32_t major, int32_t minor,     \
                                                      int32_t micro) {                                  \
    RYX_MODULE_ASSERT(info != NULL, source);                                                            \
    static const ryx_moduleversion kVersion = {#word, RYX_MODULE_VERSION_##word, longReport,            \
                                               reinterpret_cast<const void *>(&ryxGet##word##Version)}; \
    return ryxModuleVersionTest(info, &kVersion, major, minor, micro);                                  \
  }

// Emits ryxGet<alias>Version, the same test under a second spelling of the
// word.
#define RYX_MODULE_VERSION_ALIAS(alias, word)                                                        \
  extern "C" RYX_MODULE_API int ryxGet##alias##Version(ryx_info *info, int32_t major, int32_t minor, \
                                                       int32_t micro) {                              \
    return ryxGet##word##Version(info, major, minor, micro);                                         \
  }

#endif

// The export every format module has in the same form: the version test
// ryxGet<V>Version, which libryxcore calls when it loads the module. The
// version a module serves is the one ryx_codes.h gives for its word
// (RYX_MODULE_VERSION_<V>), the same that libryxcore asks for.
#ifndef RYX_MODULE_H
#define RYX_MODULE_H

#include "ryx_codes.h"
#include "ryx_info.h"
#include "ryx_module_assert.h"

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

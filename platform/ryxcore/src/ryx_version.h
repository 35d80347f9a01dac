/* The version rule shared by libryxcore's own check and the module version
 * test. */
#pragma once

#include <cstdint>
#include <string>

struct ryx_version {
  const char *word;
  int32_t major, minor, micro;
};

namespace ryx {

/* NULL when the caller's version is served, else "Major", "Minor" or
 * "Micro": the part that refuses it. */
const char *versionRefusal(const ryx_version &own, int32_t major, int32_t minor, int32_t micro);
/* "<Part> <word> Version Mismatch: Incorrect <part> version." */
std::string versionText(const ryx_version &own, const char *refusal);

}  // namespace ryx

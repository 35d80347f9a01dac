/*
 * Ties a translation record to the lifetime of a C++ object and picks the error texts out of its
 * message list.
 */
#include "module_record.h"

Record::Record(ryx_allocfn a, ryx_freefn f, ryx_reallocfn r)
    : info_(_ryxCreateInfo(a, f, r, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR, RYX_VERSION_MINOR,
                           RYX_VERSION_MICRO)) {}

Record::~Record() {
  /* A decoded frame is the caller's to free. */
  if (info_->fbuffer) info_->freefn(info_->fbuffer);
  // Leaves no pointer to the freed frame in the record when ryxDestroyInfo runs.
  info_->fbuffer = nullptr;
  ryxDestroyInfo(&info_);
}

std::vector<std::string> Record::errors() const {
  std::vector<std::string> out;
  for (int32_t i = 0; i < ryxGetMessageCount(info_); ++i) {
    const char *text = nullptr;
    int32_t kind = 0;
    if (ryxGetMessageAt(info_, i, &text, &kind, nullptr) && kind == ryxMSGERROR) out.emplace_back(text);
  }
  return out;
}

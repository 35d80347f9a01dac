/* The table of format families served outside io/. */
#include "io/family_io.h"

#include <atomic>

namespace {

constexpr size_t kFamilies = static_cast<size_t>(QIL_FormatFamily::PdfLibrary) + 1;

/* Zero before any registration; written once per family at start-up. */
std::atomic<const QIL_FamilyIO *> families[kFamilies];

}  // namespace

void qil_registerFamilyIO(QIL_FormatFamily family, const QIL_FamilyIO *functions) {
  const size_t index = static_cast<size_t>(family);
  if (!QIL_CHECK(index < kFamilies)) return;
  families[index].store(functions, std::memory_order_release);
}

const QIL_FamilyIO *qil_familyIO(uint32_t type) {
  const QIL_Format *format = qil_format(type);
  if (format == nullptr) return nullptr;
  const size_t index = static_cast<size_t>(format->family);
  return index < kFamilies ? families[index].load(std::memory_order_acquire) : nullptr;
}

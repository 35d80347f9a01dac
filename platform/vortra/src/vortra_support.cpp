/* Shared services of the library: the log, the C boundary, kept passwords,
 * the numeric locale and the document tables. */
#include <qpdf/QPDFExc.hh>

#include <cstdarg>
#include <cstring>
#include <new>

#include "uvo_basics.h"
#include "vortra_internal.h"

namespace vortra {

/* Lines go to the basics library's logger, which is silent unless the host
 * gives it a sink or asks for standard error. */
void logLine(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  _uvo_VariadicLog("platform/vortra/vortra", 0, "<?>", UVO_LOG_BY_TEXT, "%s", text);
}

void drainWarnings(QPDF &pdf) {
  for (const QPDFExc &warning : pdf.getWarnings()) logLine("vortra: WARNING - %s\n", warning.what());
}

SecretBytes &SecretBytes::operator=(const SecretBytes &other) {
  if (this != &other) assign(other.data(), other.size());
  return *this;
}

void SecretBytes::assign(const uint8_t *bytes, size_t length) {
  clear();
  bytes_.assign(length + 1, 0);
  if (length > 0) std::memcpy(bytes_.data(), bytes, length);
}

void SecretBytes::clear() {
  if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
  bytes_.clear();
  bytes_.shrink_to_fit();
}

void logCaughtException(const char *call) {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    logLine("%s: ERROR - out of memory\n", call);
  } catch (const std::exception &e) {
    logLine("%s: ERROR - %s\n", call, e.what());
  } catch (...) {
    logLine("%s: ERROR - unexpected failure\n", call);
  }
}

CNumericScope::CNumericScope()
    : cLocale_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))),
      previous_(cLocale_ ? uselocale(cLocale_) : static_cast<locale_t>(nullptr)) {}

CNumericScope::~CNumericScope() {
  if (cLocale_) {
    uselocale(previous_);
    freelocale(cLocale_);
  }
}

OutputDocument *findOutput(PDFContext *context, int32_t document) {
  if (context == nullptr) return nullptr;
  auto it = context->outputs.find(document);
  return it == context->outputs.end() ? nullptr : it->second.get();
}

ReadDocument *findReader(PDFContext *context, int32_t document) {
  if (context == nullptr) return nullptr;
  auto it = context->readers.find(document);
  return it == context->readers.end() ? nullptr : it->second.get();
}

}  // namespace vortra

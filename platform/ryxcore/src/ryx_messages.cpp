/* The message list of a record: texts from ryxError and ryxWarning, from the
 * default codec handlers and from libryxcore itself, read back with
 * ryxGetMessage. */
#include <new>

#include "ryx_host.h"

#include <cstdio>

namespace {

void listError(int32_t code, const char *text, void *record) {
  ryx::addMessage(static_cast<ryx_info *>(record), ryxMSGERROR, code, text);
}

void listWarning(int32_t code, const char *text, void *record) {
  ryx::addMessage(static_cast<ryx_info *>(record), ryxMSGWARNING, code, text);
}

void listInfo(int32_t code, const char *text, void *record) {
  ryx::addMessage(static_cast<ryx_info *>(record), ryxMSGINFO, code, text);
}

/* First-form handlers have no record to report to; the default ones stay
 * silent so that a codec may call them unchecked. */
void silent(int32_t, const char *) {}

/* Hands a text of libryxcore or of a module to the caller's own handler, if
 * the caller installed one in place of the defaults. */
void forward(ryx_info *info, int32_t kind, const char *text) {
  if (info->usehandlers2) {
    ryx_handler2fn fn = kind == ryxMSGERROR     ? info->errorfn2
                        : kind == ryxMSGWARNING ? info->warningfn2
                                                : info->messagefn2;
    if (fn && fn != listError && fn != listWarning && fn != listInfo) fn(0, text, info->handlerptr);
    return;
  }
  ryx_handlerfn fn = kind == ryxMSGERROR     ? info->errorfn
                     : kind == ryxMSGWARNING ? info->warningfn
                                             : info->messagefn;
  if (fn && fn != silent) fn(0, text);
}

}  // namespace

namespace ryx {

void addMessage(ryx_info *info, int32_t kind, int32_t code, const char *text) {
  if (!info || !info->host) return;
  // A message that cannot be stored for want of memory is dropped: the
  // failing call still returns its failure to the caller.
  try {
    info->host->messages.push_back(RyxMessage{kind, code, text ? text : ""});
  } catch (const std::bad_alloc &) {
  }
}

size_t errorCount(const ryx_info *info) {
  size_t n = 0;
  for (const RyxMessage &m : info->host->messages) n += m.kind == ryxMSGERROR;
  return n;
}

void errorf(ryx_info *info, const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ryxError(info, text);
}

void adoptMessages(ryx_info *parent, ryx_info *child) {
  try {
    for (RyxMessage &m : child->host->messages) parent->host->messages.push_back(std::move(m));
  } catch (const std::bad_alloc &) {
  }
  child->host->messages.clear();
}

}  // namespace ryx

extern "C" {

/* A module may call these on a record another host made (when that host
 * does not provide them itself): such a record has no list here, and the
 * text goes only to the handlers the record names. */
RYX_API void ryxError(ryx_info *info, const char *text) {
  if (!info) return;
  if (ryx::stateOf(info)) ryx::addMessage(info, ryxMSGERROR, 0, text);
  forward(info, ryxMSGERROR, text ? text : "");
}

RYX_API void ryxWarning(ryx_info *info, const char *text) {
  if (!info) return;
  if (ryx::stateOf(info)) ryx::addMessage(info, ryxMSGWARNING, 0, text);
  forward(info, ryxMSGWARNING, text ? text : "");
}

RYX_API int ryxUseDefaultHandlers(ryx_info *info) {
  if (!info) return 0;
  info->errorfn2 = listError;
  info->warningfn2 = listWarning;
  info->messagefn2 = listInfo;
  info->handlerptr = info;
  info->usehandlers2 = 1;
  if (!info->errorfn) info->errorfn = silent;
  if (!info->warningfn) info->warningfn = silent;
  if (!info->messagefn) info->messagefn = silent;
  return 1;
}

RYX_API int32_t ryxGetMessageCount(ryx_info *info) {
  return info && info->host ? static_cast<int32_t>(info->host->messages.size()) : 0;
}

RYX_API int ryxGetMessageAt(ryx_info *info, int32_t index, const char **text, int32_t *kind, int32_t *code) {
  const RyxMessage *m = nullptr;
  if (info && info->host && index >= 0 && index < ryxGetMessageCount(info))
    m = &info->host->messages[static_cast<size_t>(index)];
  if (text) *text = m ? m->text.c_str() : "";
  if (kind) *kind = m ? m->kind : ryxMSGNONE;
  if (code) *code = m ? m->code : 0;
  return m != nullptr;
}

RYX_API int ryxGetMessage(ryx_info *info, const char **text, int32_t *kind, int32_t *code) {
  return ryxGetMessageAt(info, ryxGetMessageCount(info) - 1, text, kind, code);
}

RYX_API void ryxClearMessages(ryx_info *info) {
  if (info && info->host) info->host->messages.clear();
}

}  // extern "C"

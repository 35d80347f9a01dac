/* Colour-space descriptions of an image for the PDF library: device spaces,
 * ICC-based spaces and DeviceN spaces named by the image's channel names. */
#include "pdf/pdf_binding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/icc_profile.h"
#include "pdf/pdf_output.h"

namespace {

const char *deviceSpace(uint32_t channels) {
  return channels == 1 ? "/DeviceGray" : channels == 3 ? "/DeviceRGB" : "/DeviceCMYK";
}

int describeIcc(PdfColorSpaceInfo *info, PdfIccStreamRef *icc, const ImageAttributes *attrs) {
  const uint32_t c = attrs->channels;
  info->kind = PDF_CS_ICC;
  char *name = static_cast<char *>(malloc(10));
  if (name == nullptr) {
    QIL_LOG("pdfSetColorSpace: can't malloc %d bytes forbuf\n", 10);
    return -1;
  }
  /* The resource name identifies the profile by the low 32 bits of the
   * address of its bytes. */
  snprintf(name, 10, "/%x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(attrs->iccProfile.data())));
  info->u.icc.resourceName = name;
  info->u.icc.channels = c;
  info->u.icc.alternate = deviceSpace(c);
  info->u.icc.zero = 0;
  icc->profile = attrs->iccProfile.data();
  icc->form = 2;
  icc->length = attrs->iccProfile.size();
  info->u.icc.icc = icc;
  return 0;
}

/* A name written as it stands after "/" in PostScript and in PDF: no
 * white space, delimiters, "#" or bytes outside printable ASCII. Any other
 * name goes as a PostScript string, which the PDF library turns into a PDF
 * name with "#" escapes. */
bool plainName(const char *name) {
  if (*name == '\0') return false;
  for (const unsigned char *p = (const unsigned char *)name; *p; ++p)
    if (*p <= 0x20 || *p > 0x7E || strchr("()<>[]{}/%#", *p) != nullptr) return false;
  return true;
}

int describeDeviceN(PdfColorSpaceInfo *info, const ImageAttributes *attrs) {
  const uint32_t c = attrs->channels;
  info->kind = PDF_CS_DEVICEN;
  std::string text;
  for (uint32_t i = 0; i < c; ++i) {
    const char *name = attrs->colorantNames[i];
    if (!QIL_CHECK(name != nullptr)) return -1;
    text += plainName(name) ? "/" + std::string(name) : QIL_pdfPostScriptString(name);
    text += ' ';
  }
  if (text.size() >= 0x7FFFFFFF) return -1;
  char *names = static_cast<char *>(malloc(text.size() + 1));
  if (names == nullptr) {
    QIL_LOG("pdfSetColorSpace: can't malloc %d bytes forsnames\n", (int)(text.size() + 1));
    return -1;
  }
  memcpy(names, text.c_str(), text.size() + 1);
  info->u.deviceN.names = names;
  /* Components beyond those of the alternate space are dropped by the tint
   * transform; the first ones go to the alternate space unchanged. */
  uint32_t dropped;
  if (c >= 4) {
    info->u.deviceN.alternate = "/DeviceCMYK";
    dropped = c - 4;
  } else if (c == 3) {
    info->u.deviceN.alternate = "/DeviceRGB";
    dropped = 0;
  } else {
    info->u.deviceN.alternate = "/DeviceGray";
    dropped = c - 1;
  }
  uint64_t tintSize = 4ull * dropped + 3;
  char *tint = static_cast<char *>(malloc(tintSize));
  if (tint == nullptr) {
    QIL_LOG("pdfSetColorSpace: can't malloc %d bytes fortinttransform\n", (int)tintSize);
    return -1;
  }
  char *t = tint;
  *t++ = '{';
  for (uint32_t i = 0; i < dropped; ++i, t += 4) memcpy(t, "pop ", 4);
  *t++ = '}';
  *t = '\0';
  info->u.deviceN.tintTransform = tint;
  info->u.deviceN.channels = c;
  info->u.deviceN.four = 4;
  return 0;
}

char *dupString(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char *copy = static_cast<char *>(malloc(n));
  if (copy == nullptr) {
    QIL_LOG("QIL_pdfColorSpaceInfoDup: can't malloc %d bytes fordup\n", (int)n);
    return nullptr;
  }
  memcpy(copy, s, n);
  return copy;
}

}  // namespace

int QIL_pdfSetColorSpace(PdfImageSpec *spec, PdfColorSpaceInfo *info, PdfIccStreamRef *icc,
                         const ImageAttributes *attrs) {
  if (!QIL_CHECK(info != nullptr) || !QIL_CHECK(icc != nullptr) || !QIL_CHECK(attrs != nullptr)) return -1;
  const uint32_t c = attrs->channels;
  const bool named = attrs->colorantNames != nullptr;
  if (c != 1 && c != 3 && c != 4 && !(named && c != 0)) {
    QIL_LOG("QIL_pdfSetColorSpace: ERROR - invalid number (= %d) of color channels\n", (int)c);
    return -1;
  }
  int result = 0;
  /* An ICC-based space must have as many components as the image has
   * channels: a profile of another colour space would make the file
   * invalid, so such an image goes in its device space. */
  const bool hasProfile = !attrs->iccProfile.empty();
  const bool profileFits = hasProfile && qil_profileDescribes(*attrs, c);
  if (hasProfile && !profileFits)
    QIL_LOG(
        "QIL_pdfSetColorSpace: WARNING - the ICC profile does not describe %d channels; "
        "the image is written in its device space without it\n",
        (int)c);
  if (profileFits) {
    result = describeIcc(info, icc, attrs);
  } else if (named) {
    result = describeDeviceN(info, attrs);
  } else {
    info->kind = c == 1 ? PDF_CS_GRAY : c == 3 ? PDF_CS_RGB : PDF_CS_CMYK;
  }
  if (result != 0) return -1;
  if (spec != nullptr) {
    spec->colorSpace = info->kind;
    spec->colorInfo = (info->kind == PDF_CS_ICC || info->kind == PDF_CS_DEVICEN) ? info : nullptr;
  }
  return 0;
}

PdfColorSpaceInfo *QIL_pdfColorSpaceInfoDup(const PdfColorSpaceInfo *info) {
  if (info == nullptr || info->kind != PDF_CS_DEVICEN) return nullptr;
  PdfColorSpaceInfo *copy = static_cast<PdfColorSpaceInfo *>(calloc(1, sizeof *copy));
  if (copy == nullptr) {
    QIL_LOG("QIL_pdfColorSpaceInfoDup: can't malloc %d bytes fordup\n", (int)sizeof *copy);
    return nullptr;
  }
  *copy = *info;
  copy->u.deviceN.names = dupString(info->u.deviceN.names);
  copy->u.deviceN.alternate = dupString(info->u.deviceN.alternate);
  copy->u.deviceN.tintTransform = dupString(info->u.deviceN.tintTransform);
  if ((info->u.deviceN.names && !copy->u.deviceN.names) ||
      (info->u.deviceN.alternate && !copy->u.deviceN.alternate) ||
      (info->u.deviceN.tintTransform && !copy->u.deviceN.tintTransform)) {
    pdfColorSpaceInfoFree(&copy);
    return nullptr;
  }
  return copy;
}

void pdfColorSpaceInfoRelease(PdfColorSpaceInfo *info) {
  if (info == nullptr) return;
  if (info->kind == PDF_CS_DEVICEN) {
    free(info->u.deviceN.names);
    info->u.deviceN.names = nullptr;
    free(info->u.deviceN.tintTransform);
    info->u.deviceN.tintTransform = nullptr;
  } else if (info->kind == PDF_CS_ICC) {
    free(info->u.icc.resourceName);
    info->u.icc.resourceName = nullptr;
  }
}

void pdfColorSpaceInfoFree(PdfColorSpaceInfo **info) {
  if (info == nullptr || *info == nullptr || (*info)->kind != PDF_CS_DEVICEN) return;
  PdfColorSpaceInfo *copy = *info;
  free(copy->u.deviceN.names);
  free(const_cast<char *>(copy->u.deviceN.alternate));
  free(copy->u.deviceN.tintTransform);
  free(copy);
  *info = nullptr;
}

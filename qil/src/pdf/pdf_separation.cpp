/* The separation header of a PostScript output: which of the image's
 * channels are process colours and which are spot colours, told to the
 * document's comments and to the page device, so that a separating RIP
 * makes one plate per channel. Spot names go in as PostScript strings, so
 * any name (spaces, parentheses, backslashes) survives. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pdf/pdf_output.h"

namespace {

const char *const kProcessNames[] = {"Cyan", "Magenta", "Yellow", "Black"};

bool isProcessName(const char *name) {
  for (const char *p : kProcessNames)
    if (strcmp(name, p) == 0) return true;
  return false;
}

/* The channel names of the image; a four-channel image without names is
 * CMYK. NULL when there are none to separate by. */
const char *const *channelNames(const ImageAttributes *a) {
  if (a->colorantNames != nullptr) return a->colorantNames;
  if (a->channels == 4) return kProcessNames;
  return nullptr;
}

/* In the process text, the space in front of each name becomes "/",
 * turning " Cyan  Magenta  " into "/Cyan /Magenta  ". */
std::string asNames(const std::string &text) {
  std::string names = text;
  for (size_t i = 0; i + 1 < names.size(); i++) {
    char next = names[i + 1];
    if (names[i] == ' ' && next != ' ' && next != '\n' && next != '(') names[i] = '/';
  }
  return names;
}

}  // namespace

std::string QIL_pdfPostScriptString(const char *text) {
  std::string out = "(";
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    if (*p == '(' || *p == ')' || *p == '\\') {
      out += '\\';
      out += (char)*p;
    } else if (*p < 0x20 || *p > 0x7E) {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", *p);
      out += octal;
    } else {
      out += (char)*p;
    }
  }
  return out + ")";
}

int getseparationcolornames(const ImageAttributes *a, char ***process, int32_t *processCount, char ***spot,
                            int32_t *spotCount) {
  if (!QIL_CHECK(a != nullptr && process != nullptr && processCount != nullptr && spot != nullptr &&
                 spotCount != nullptr))
    return -1;
  *process = *spot = nullptr;
  *processCount = *spotCount = 0;
  const char *const *names = channelNames(a);
  if (names == nullptr) {
    QIL_LOG("getseparationcolornames: ERROR - the image carries no channel names\n");
    return -1;
  }
  uint32_t c = a->channels;
  size_t bytes = sizeof(char *) * (c ? c : 1);
  *process = (char **)malloc(bytes);
  if (*process == nullptr) {
    QIL_LOG("getseparationcolornames: can't malloc %d bytes forprocessclr\n", (int)bytes);
    return -1;
  }
  *spot = (char **)malloc(bytes);
  if (*spot == nullptr) {
    QIL_LOG("getseparationcolornames: can't malloc %d bytes forseparationclr\n", (int)bytes);
    free(*process);
    *process = nullptr;
    return -1;
  }
  for (uint32_t i = 0; i < c; i++) {
    if (!QIL_CHECK(names[i] != nullptr)) continue;
    if (isProcessName(names[i]))
      (*process)[(*processCount)++] = (char *)names[i];
    else
      (*spot)[(*spotCount)++] = (char *)names[i];
  }
  return 0;
}

int QIL_pdfWriteSeparationHeader(PDFContext *context, int32_t document, const ImageAttributes *attributes) {
  char **process, **spot;
  int32_t processCount, spotCount;
  if (getseparationcolornames(attributes, &process, &processCount, &spot, &spotCount) != 0) return -1;
  std::string processText = " ";
  for (int32_t i = 0; i < processCount; i++) processText += std::string(process[i]) + "  ";
  std::string spotText;
  for (int32_t i = 0; i < spotCount; i++) spotText += QIL_pdfPostScriptString(spot[i]) + " ";
  free(process);
  free(spot);

  std::string header = "%%DocumentProcessColors: " + processText;
  if (spotCount > 0) header += "\n%%DocumentCustomColors: " + spotText;
  header += "\n<</Separations true\n/ProcessColorModel /DeviceCMYK\n/SeparationColorNames [" +
            asNames(processText) + spotText + "]\n/SeparationOrder [/Cyan/Magenta/Yellow/Black" + spotText +
            "]>> setpagedevice\n";
  if (PDFWritePostScript(context, document, header.c_str()) != 0) {
    QIL_LOG("QIL_fileOutGetAttribute: error writing the separation header\n");
    return -1;
  }
  return 0;
}

// The file header, the three sections before the pixel data, the image
// resources and the alpha-channel records built from them.
#include <string.h>

#include "pshop_internal.h"

namespace {

const int32_t kHeaderBytes = 26;
const int32_t kMaxChannels = 56;
const int32_t kMaxSidePSD = 30000;
const int32_t kMaxSidePSB = 300000;
const int32_t kMaxAlpha = 1000;
const uint16_t kResourceAlphaNames = 1006;
const uint16_t kResourceAlphaDisplay = 1077;
const uint32_t kAlphaDisplayEntry = 13;

int32_t be32s(const uint8_t *p) { return int32_t(psdBE32(p)); }

bool knownColorMode(uint32_t mode) {
  return mode <= PSD_MODE_CMYK || mode == PSD_MODE_MULTICHANNEL || mode == PSD_MODE_DUOTONE ||
         mode == PSD_MODE_LAB;
}

char *copyName(PSDContext *ctx, const uint8_t *text, uint32_t length) {
  char *name = static_cast<char *>(psdAlloc(ctx, uint64_t(length) + 1));
  if (!name) return nullptr;
  memcpy(name, text, length);
  name[length] = '\0';
  return name;
}

void freeResourceList(PSDContext *ctx, PSDResourceNode *node) {
  while (node) {
    PSDResourceNode *next = node->next;
    psdFree(ctx, node->resource.name);
    psdFree(ctx, node->resource.data);
    psdFree(ctx, node);
    node = next;
  }
}

// Parses the resources back to back in the section's bytes. Any resource
// that does not start with "8BIM" or does not fit in what is left of the
// section drops the whole list, as does a failed allocation: the document
// then has no resources.
PSDBlock *parseResources(PSDContext *ctx, const uint8_t *bytes, uint32_t length) {
  PSDResourceNode *head = nullptr, **tail = &head;
  int32_t count = 0;
  uint32_t pos = 0;
  bool ok = true;
  while (ok && pos < length) {
    // Signature, id and the name's length byte.
    if (length - pos < 7 || memcmp(bytes + pos, "8BIM", 4) != 0) {
      ok = false;
      break;
    }
    uint16_t id = psdBE16(bytes + pos + 4);
    uint32_t nameLength = bytes[pos + 6];
    uint32_t nameField = (1 + nameLength + 1) & ~1u;  // even, length byte included
    uint64_t sizeAt = uint64_t(pos) + 6 + nameField;
    if (sizeAt + 4 > length) {
      ok = false;
      break;
    }
    uint32_t size = psdBE32(bytes + sizeAt);
    uint64_t dataAt = sizeAt + 4;
    if (size > length - dataAt) {
      ok = false;
      break;
    }
    auto *node = static_cast<PSDResourceNode *>(psdAllocZeroed(ctx, sizeof(PSDResourceNode)));
    if (!node) {
      ok = false;
      break;
    }
    *tail = node;
    tail = &node->next;
    node->resource.id = id;
    node->resource.size = int32_t(size);
    if (nameLength > 0 && !(node->resource.name = copyName(ctx, bytes + pos + 7, nameLength))) ok = false;
    if (size > 0) {
      node->resource.data = static_cast<uint8_t *>(psdAlloc(ctx, size));
      if (node->resource.data)
        memcpy(node->resource.data, bytes + dataAt, size);
      else
        ok = false;
    }
    ++count;
    // The data, then a pad byte after an odd size (a last one may be
    // missing at the section's end).
    uint64_t next = dataAt + size + (size & 1);
    pos = uint32_t(next < length ? next : length);
  }
  if (!ok || !head) {
    freeResourceList(ctx, head);
    return nullptr;
  }
  auto *block = static_cast<PSDBlock *>(psdAllocZeroed(ctx, sizeof(PSDBlock)));
  if (!block) {
    freeResourceList(ctx, head);
    return nullptr;
  }
  block->count = count;
  block->data = head;
  return block;
}

// Reads a section's length (4 bytes, 8 for the layer section of a PSB
// document) and its bytes. ok is false when the section cannot be read;
// block stays NULL for an empty section and for the skipped layer section.
PSDBlock *readSection(PSDContext *ctx, int32_t which, bool &ok) {
  ok = false;
  uint8_t field[8];
  uint64_t length;
  if (which == 2 && ctx->psb) {
    if (!psdReadBytes(ctx, field, 8)) return nullptr;
    length = psdBE64(field);
  } else {
    if (!psdReadBytes(ctx, field, 4)) return nullptr;
    length = psdBE32(field);
  }
  if (which == 2) {
    ok = psdSkipBytes(ctx, length);
    return nullptr;
  }
  if (length == 0) {
    ok = true;
    return nullptr;
  }
  if (length > uint64_t(INT32_MAX)) return nullptr;
  uint8_t *bytes = psdReadBlock(ctx, length);
  if (!bytes) return nullptr;
  ok = true;
  if (which == 1) {
    PSDBlock *resources = parseResources(ctx, bytes, uint32_t(length));
    psdFree(ctx, bytes);
    return resources;
  }
  auto *block = static_cast<PSDBlock *>(psdAllocZeroed(ctx, sizeof(PSDBlock)));
  if (!block) {
    psdFree(ctx, bytes);
    ok = false;
    return nullptr;
  }
  block->count = int32_t(length);
  block->data = bytes;
  return block;
}

// Display values of the alpha channels: a version that must be 1, then one
// 13-byte entry per channel, as many as the resource holds.
void readAlphaDisplay(PSDHeader *h, const PSDResource *r) {
  if (r->size < 4 || psdBE32(r->data) != 1) return;
  uint32_t entries = (uint32_t(r->size) - 4) / kAlphaDisplayEntry;
  for (uint32_t i = 0; i < entries && i < uint32_t(h->alphaCount); ++i) {
    const uint8_t *e = r->data + 4 + i * kAlphaDisplayEntry;
    PSDAlphaRecord &a = h->alpha[i];
    a.colorSpace = int16_t(psdBE16(e));
    for (int j = 0; j < 4; ++j) a.components[j] = psdBE16(e + 2 + 2 * j);
    a.opacity = psdBE16(e + 10);
  }
}

// Names of the alpha channels: counted strings back to back, as many as fit
// in the resource; an empty one leaves the name NULL.
bool readAlphaNames(PSDContext *ctx, PSDHeader *h, const PSDResource *r) {
  uint32_t pos = 0, size = uint32_t(r->size);
  for (int32_t i = 0; i < h->alphaCount && pos < size; ++i) {
    uint32_t length = r->data[pos];
    if (length > size - pos - 1) break;
    if (length > 0 && !(h->alpha[i].name = copyName(ctx, r->data + pos + 1, length))) return false;
    pos += 1 + length;
  }
  return true;
}

}  // namespace

int32_t psdBaseChannels(uint32_t colorMode) {
  switch (colorMode) {
    case PSD_MODE_RGB:
    case PSD_MODE_LAB:
      return 3;
    case PSD_MODE_CMYK:
      return 4;
    case PSD_MODE_MULTICHANNEL:
      return 0;
    default:
      return 1;
  }
}

const PSDResource *psdFindResource(const PSDContext *ctx, int32_t id) {
  if (!ctx->resources) return nullptr;
  for (auto *node = static_cast<const PSDResourceNode *>(ctx->resources->data); node; node = node->next)
    if (node->resource.id == id) return &node->resource;
  return nullptr;
}

bool psdPrepareAlpha(PSDContext *ctx) {
  PSDHeader *h = ctx->header;
  int32_t alpha = h->channels - psdBaseChannels(h->colorMode);
  h->alphaCount = 0;
  if (alpha == 0) return true;
  if (alpha < 0 || alpha > kMaxAlpha) return false;
  h->alpha = static_cast<PSDAlphaRecord *>(psdAllocZeroed(ctx, uint64_t(alpha) * sizeof(PSDAlphaRecord)));
  if (!h->alpha) return false;
  h->alphaCount = alpha;
  if (const PSDResource *display = psdFindResource(ctx, kResourceAlphaDisplay)) readAlphaDisplay(h, display);
  const PSDResource *names = psdFindResource(ctx, kResourceAlphaNames);
  return !names || readAlphaNames(ctx, h, names);
}

void psdFreeHeader(PSDContext *ctx, PSDHeader *header) {
  if (!header) return;
  for (int32_t i = 0; header->alpha && i < header->alphaCount; ++i) psdFree(ctx, header->alpha[i].name);
  psdFree(ctx, header->alpha);
  psdFree(ctx, header);
}

void psdFreeBlock(PSDContext *ctx, PSDBlock *block, int32_t which) {
  if (!block) return;
  if (which == 1)
    freeResourceList(ctx, static_cast<PSDResourceNode *>(block->data));
  else
    psdFree(ctx, block->data);
  psdFree(ctx, block);
}

extern "C" PSD_API PSDHeader *PSD_readHeader(PSD_MallocFn, PSD_ReallocFn, PSD_FreeFn, void *,
                                             PSDContext *ctx) {
  if (!ctx) return nullptr;
  uint8_t b[kHeaderBytes];
  if (!psdReadBytes(ctx, b, kHeaderBytes)) return nullptr;
  const uint32_t version = psdBE16(b + 4);
  const int32_t channels = psdBE16(b + 12);
  const int32_t height = be32s(b + 14), width = be32s(b + 18);
  const uint32_t depth = psdBE16(b + 22), mode = psdBE16(b + 24);
  const int32_t side = ctx->psb ? kMaxSidePSB : kMaxSidePSD;
  const bool valid = memcmp(b, "8BPS", 4) == 0 && version == (ctx->psb ? 2u : 1u) && psdBE32(b + 6) == 0 &&
                     psdBE16(b + 10) == 0 && channels >= 1 && channels <= kMaxChannels && height >= 1 &&
                     height <= side && width >= 1 && width <= side &&
                     (depth == 1 || depth == 8 || depth == 16) && knownColorMode(mode);
  if (!valid) return nullptr;
  auto *h = static_cast<PSDHeader *>(psdAllocZeroed(ctx, sizeof(PSDHeader)));
  if (!h) return nullptr;
  h->version = version;
  h->channels = channels;
  h->height = height;
  h->width = width;
  h->depth = depth;
  h->colorMode = mode;
  return h;
}

extern "C" PSD_API PSDBlock *PSD_readBlockData(PSD_MallocFn, PSD_ReallocFn, PSD_FreeFn, void *,
                                               PSDContext *ctx, int32_t which) {
  if (!ctx || which < 0 || which > 2) return nullptr;
  bool ok;
  return readSection(ctx, which, ok);
}

// The three sections in order; false when one cannot be read.
bool psdReadSections(PSDContext *ctx) {
  bool ok;
  ctx->colorModeData = readSection(ctx, 0, ok);
  if (!ok) return false;
  ctx->resources = readSection(ctx, 1, ok);
  if (!ok) return false;
  readSection(ctx, 2, ok);
  return ok;
}

// Lossless quarter turns and transposition of a whole JPEG file (a
// translation from JPEG to JPEG with rows asked turned, or the image asked
// transposed): the DCT coefficients are moved and their signs changed, so
// no pixel is decoded or re-encoded.
//
// Memory stays near the size of the coefficients that are not zero: libjpeg
// reads the source through a stream (never a whole copy of the file), and
// the coefficient arrays it would hold whole are replaced through its
// per-instance memory manager. The decompressor writes each row of blocks
// into a small scratch that is then packed (non-zero coefficients only);
// the compressor asks for each row of the turned image as it codes it, and
// that row is unpacked, turned, from the packed source. The output goes to
// the destination in chunks.
//
// When the image size is not a whole number of coding blocks along an edge
// the turn moves, the turn cannot be exact; the host then decodes, turns and
// encodes every row, and this module hands the source's own quantisation
// tables and sampling factors to that encoder so that the result stays as
// close to the source as re-encoding allows. A transposition moves no edge
// away from the right or the bottom and is always exact.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "codec_bytes.h"
#include "ryxjpeg_internal.h"

namespace {

// Natural (row-major) index of each position in zigzag order: packing in
// zigzag order puts the zero high frequencies at the end of a block.
const uint8_t kZigzag[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A packed block: one byte with the number of zigzag positions up to the
// last non-zero coefficient, a bit mask of the non-zero ones among them
// (one bit per position, in whole bytes), then each non-zero value as one
// signed byte, or kWideValue followed by the value's two bytes
// (little-endian) when it does not fit.
const uint8_t kWideValue = 0x80;
const size_t kPackedBlockMax = 1 + DCTSIZE2 / 8 + 3 * DCTSIZE2;

// The transposition, among the turns: rows become columns, the first pixel
// stays first.
const int32_t kTranspose = -1;

// Where the coefficient at each zigzag position goes in the turned block
// and whether it changes sign. A quarter turn is a transpose plus a mirror;
// mirroring a block negates its odd frequencies along the mirrored axis.
struct BlockTurn {
  uint8_t to[DCTSIZE2];
  int8_t sign[DCTSIZE2];
};

bool swapsAxes(int32_t turn) { return turn == 90 || turn == 270 || turn == kTranspose; }

BlockTurn blockTurnOf(int32_t turn) {
  BlockTurn t;
  for (int k = 0; k < DCTSIZE2; ++k) {
    const int natural = kZigzag[k], v = natural / DCTSIZE, u = natural % DCTSIZE;
    bool negate = false;
    t.to[k] = uint8_t(natural);
    switch (turn) {
      case 90:  // transpose, then mirror left to right
        t.to[k] = uint8_t(u * DCTSIZE + v);
        negate = v % 2 == 1;
        break;
      case 270:  // mirror left to right, then transpose
        t.to[k] = uint8_t(u * DCTSIZE + v);
        negate = u % 2 == 1;
        break;
      case 180:  // mirror both ways
        negate = (u + v) % 2 == 1;
        break;
      case kTranspose:
        t.to[k] = uint8_t(u * DCTSIZE + v);
        break;
      default:
        break;
    }
    t.sign[k] = negate ? -1 : 1;
  }
  return t;
}

size_t packBlock(const JCOEF *block, uint8_t *out) {
  int count = 0;
  for (int k = DCTSIZE2 - 1; k >= 0; --k) {
    if (block[kZigzag[k]] != 0) {
      count = k + 1;
      break;
    }
  }
  uint8_t *at = out;
  *at++ = uint8_t(count);
  uint8_t *mask = at;
  const int maskBytes = (count + 7) / 8;
  memset(mask, 0, size_t(maskBytes));
  at += maskBytes;
  for (int k = 0; k < count; ++k) {
    const int value = block[kZigzag[k]];
    if (value == 0) continue;
    mask[k / 8] = uint8_t(mask[k / 8] | (1u << (k % 8)));
    if (value >= -127 && value <= 127) {
      *at++ = uint8_t(int8_t(value));
    } else {
      *at++ = kWideValue;
      *at++ = uint8_t(unsigned(value) & 0xFF);
      *at++ = uint8_t((unsigned(value) >> 8) & 0xFF);
    }
  }
  return size_t(at - out);
}

// Unpacks one block into out (all 64 coefficients written), placed and
// signed as turn says; the bytes after the block.
const uint8_t *unpackBlock(const uint8_t *in, JCOEF *out, const BlockTurn &turn) {
  memset(out, 0, sizeof(JBLOCK));
  const int count = *in++;
  const uint8_t *mask = in;
  in += (count + 7) / 8;
  for (int k = 0; k < count; ++k) {
    if (((mask[k / 8] >> (k % 8)) & 1) == 0) continue;
    int value = int8_t(*in++);
    if (value == int8_t(kWideValue)) {
      value = int16_t(uint16_t(in[0] | (in[1] << 8)));
      in += 2;
    }
    out[turn.to[k]] = JCOEF(turn.sign[k] * value);
  }
  return in;
}

const uint8_t *skipBlock(const uint8_t *in) {
  const int count = *in++;
  const uint8_t *mask = in;
  in += (count + 7) / 8;
  for (int k = 0; k < count; ++k)
    if ((mask[k / 8] >> (k % 8)) & 1) in += *in == kWideValue ? 3 : 1;
  return in;
}

// One row of packed blocks, with a read position that moves forward as the
// turned rows are made (cursor: byte offset of the block at position).
struct PackedRow {
  uint8_t *bytes;
  size_t size;
  size_t cursor;
  JDIMENSION position;
};

// One component's source blocks. Rows are stored with their blocks left to
// right, or right to left when the turn reads them that way.
struct SourceArray {
  JDIMENSION width = 0, height = 0;           // blocks per row and rows, padded as libjpeg asks
  JDIMENSION blocksWide = 0, blocksHigh = 0;  // blocks that hold the image
  bool reversed = false;
  PackedRow *rows = nullptr;
  uint8_t *packing = nullptr;  // a row being packed (decoder pool)
  // The rows the decoder holds in scratch: first, count (0: none).
  JBLOCKARRAY scratch = nullptr;
  JDIMENSION scratchRows = 0, openFirst = 0, openCount = 0;
};

// One component of the turned image, made row by row for the compressor.
struct TurnedArray {
  int component = 0;
  JBLOCKARRAY scratch = nullptr;
  JDIMENSION scratchRows = 0;
};

}  // namespace

struct JpegTurnStore {
  int32_t turn = 0;
  BlockTurn stored, turned;
  int components = 0;
  SourceArray source[MAX_COMPONENTS];
  TurnedArray turnedArrays[MAX_COMPONENTS];
  jvirt_barray_ptr turnedHandles[MAX_COMPONENTS];

  ~JpegTurnStore() {
    for (SourceArray &array : source) {
      if (!array.rows) continue;
      for (JDIMENSION y = 0; y < array.height; ++y) free(array.rows[y].bytes);
      free(array.rows);
    }
  }
};

void jpegDropTurnStore(JpegCodec *codec) {
  delete codec->turnStore;
  codec->turnStore = nullptr;
}

namespace {

JpegTurnStore *storeOf(j_common_ptr common) { return static_cast<JpegTurnStore *>(common->client_data); }

// --- the decompressor's coefficient arrays -----------------------------------------

// libjpeg asks for one array per component, in component order.
jvirt_barray_ptr requestSource(j_common_ptr common, int, boolean, JDIMENSION width, JDIMENSION height,
                               JDIMENSION) {
  JpegTurnStore *store = storeOf(common);
  if (store->components == MAX_COMPONENTS) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
  SourceArray &array = store->source[store->components++];
  array.width = width;
  array.height = height;
  array.reversed = store->turn != 90 && store->turn != kTranspose;
  array.rows = static_cast<PackedRow *>(calloc(std::max<JDIMENSION>(height, 1), sizeof(PackedRow)));
  if (!array.rows) ERREXIT1(common, JERR_OUT_OF_MEMORY, 0);
  array.packing = static_cast<uint8_t *>((*common->mem->alloc_large)(
      common, JPOOL_IMAGE, size_t(std::max<JDIMENSION>(width, 1)) * kPackedBlockMax));
  return reinterpret_cast<jvirt_barray_ptr>(&array);
}

JDIMENSION storedColumn(const SourceArray &array, JDIMENSION position) {
  return array.reversed ? array.width - 1 - position : position;
}

void packRow(j_common_ptr common, SourceArray &array, JDIMENSION y, JBLOCKROW blocks) {
  size_t size = 0;
  for (JDIMENSION p = 0; p < array.width; ++p)
    size += packBlock(blocks[storedColumn(array, p)], array.packing + size);
  PackedRow &row = array.rows[y];
  auto *bytes = static_cast<uint8_t *>(realloc(row.bytes, size));
  if (!bytes) ERREXIT1(common, JERR_OUT_OF_MEMORY, 1);
  memcpy(bytes, array.packing, size);
  row.bytes = bytes;
  row.size = size;
  row.cursor = 0;
  row.position = 0;
}

void closeOpenRows(j_common_ptr common, SourceArray &array) {
  for (JDIMENSION r = 0; r < array.openCount; ++r)
    packRow(common, array, array.openFirst + r, array.scratch[r]);
  array.openCount = 0;
}

// The decoder fills rows of blocks in order and, for a progressive source,
// comes back to them scan after scan: the rows asked are unpacked into the
// scratch (zeros where nothing was stored yet) and packed again when the
// decoder moves on.
JBLOCKARRAY accessSource(j_common_ptr common, jvirt_barray_ptr handle, JDIMENSION first, JDIMENSION count,
                         boolean) {
  JpegTurnStore *store = storeOf(common);
  SourceArray &array = *reinterpret_cast<SourceArray *>(handle);
  if (count == 0 || first > array.height || count > array.height - first)
    ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
  if (array.openCount == count && array.openFirst == first) return array.scratch;
  closeOpenRows(common, array);
  if (count > array.scratchRows) {
    array.scratch =
        (*common->mem->alloc_barray)(common, JPOOL_IMAGE, std::max<JDIMENSION>(array.width, 1), count);
    array.scratchRows = count;
  }
  for (JDIMENSION r = 0; r < count; ++r) {
    const PackedRow &row = array.rows[first + r];
    JBLOCKROW blocks = array.scratch[r];
    if (!row.bytes) {
      memset(blocks, 0, size_t(array.width) * sizeof(JBLOCK));
      continue;
    }
    const uint8_t *at = row.bytes;
    for (JDIMENSION p = 0; p < array.width; ++p)
      at = unpackBlock(at, blocks[storedColumn(array, p)], store->stored);
  }
  array.openFirst = first;
  array.openCount = count;
  return array.scratch;
}

// --- the compressor's coefficient arrays ---------------------------------------------

// The source block that becomes block (row, column) of a turned component,
// unpacked turned into out (zeros outside the source).
void fetchTurned(JpegTurnStore *store, int component, int64_t row, int64_t column, JCOEF *out) {
  SourceArray &array = store->source[component];
  int64_t y, x;
  switch (store->turn) {
    case 90:
      y = int64_t(array.blocksHigh) - 1 - column;
      x = row;
      break;
    case 270:
      y = column;
      x = int64_t(array.blocksWide) - 1 - row;
      break;
    case kTranspose:
      y = column;
      x = row;
      break;
    default:  // 180
      y = int64_t(array.blocksHigh) - 1 - row;
      x = int64_t(array.blocksWide) - 1 - column;
      break;
  }
  if (y < 0 || y >= int64_t(array.height) || x < 0 || x >= int64_t(array.width) || !array.rows[y].bytes) {
    memset(out, 0, sizeof(JBLOCK));
    return;
  }
  PackedRow &packed = array.rows[y];
  const JDIMENSION position = storedColumn(array, JDIMENSION(x));
  if (position < packed.position) {  // a second pass over the image
    packed.cursor = 0;
    packed.position = 0;
  }
  const uint8_t *at = packed.bytes + packed.cursor;
  for (; packed.position < position; ++packed.position) at = skipBlock(at);
  at = unpackBlock(at, out, store->turned);
  packed.cursor = size_t(at - packed.bytes);
  packed.position = position + 1;
}

JBLOCKARRAY accessTurned(j_common_ptr common, jvirt_barray_ptr handle, JDIMENSION first, JDIMENSION count,
                         boolean) {
  JpegTurnStore *store = storeOf(common);
  TurnedArray &array = *reinterpret_cast<TurnedArray *>(handle);
  const jpeg_component_info &info = reinterpret_cast<j_compress_ptr>(common)->comp_info[array.component];
  const JDIMENSION width = info.width_in_blocks;
  if (count > array.scratchRows) {
    array.scratch = (*common->mem->alloc_barray)(common, JPOOL_IMAGE, std::max<JDIMENSION>(width, 1), count);
    array.scratchRows = count;
  }
  // Rows below the image are not read by the compressor.
  for (JDIMENSION r = 0; r < count && first + r < info.height_in_blocks; ++r)
    for (JDIMENSION x = 0; x < width; ++x)
      fetchTurned(store, array.component, first + r, x, array.scratch[r][x]);
  return array.scratch;
}

// --- the turn ----------------------------------------------------------------------

// Whether the edges the turn moves to the top or left hold whole coding
// units, as an exact turn needs (single-component images code 8×8 blocks
// whatever their sampling factors say).
bool turnIsExact(j_decompress_ptr decoder, int32_t turn) {
  const bool single = decoder->num_components == 1;
  const JDIMENSION unitWidth = DCTSIZE * (single ? 1 : decoder->max_h_samp_factor);
  const JDIMENSION unitHeight = DCTSIZE * (single ? 1 : decoder->max_v_samp_factor);
  const bool wholeWidth = decoder->image_width % unitWidth == 0;
  const bool wholeHeight = decoder->image_height % unitHeight == 0;
  switch (turn) {
    case 90:
      return wholeHeight;
    case 270:
      return wholeWidth;
    case 180:
      return wholeWidth && wholeHeight;
    case kTranspose:
      return true;
    default:
      return false;
  }
}

// Keeps the source's tables and sampling factors for the re-encoding.
void keepSourceCoding(ryx_info *info, j_decompress_ptr decoder) {
  for (int n = 0; n < 4; ++n) {
    const JQUANT_TBL *table = decoder->quant_tbl_ptrs[n];
    if (!table || (info->destqtableset & (1u << n))) continue;
    for (int i = 0; i < DCTSIZE2; ++i) info->destqtable[n][i] = table->quantval[i];
    info->destqtableset |= 1u << n;
  }
  if (info->destsubsamplingcount == 0 && decoder->num_components <= 4) {
    for (int c = 0; c < decoder->num_components; ++c) {
      info->destsubsamplingh[c] = decoder->comp_info[c].h_samp_factor;
      info->destsubsamplingv[c] = decoder->comp_info[c].v_samp_factor;
    }
    info->destsubsamplingcount = decoder->num_components;
  }
}

// The turned image's parameters: width and height, sampling factors and
// quantisation tables transposed by a quarter turn or a transposition. A
// single component is coded with 1×1 sampling.
void turnParameters(j_compress_ptr encoder, int32_t turn) {
  if (encoder->num_components == 1) {
    encoder->comp_info[0].h_samp_factor = 1;
    encoder->comp_info[0].v_samp_factor = 1;
  }
  if (!swapsAxes(turn)) return;
  std::swap(encoder->image_width, encoder->image_height);
  for (int c = 0; c < encoder->num_components; ++c)
    std::swap(encoder->comp_info[c].h_samp_factor, encoder->comp_info[c].v_samp_factor);
  for (JQUANT_TBL *table : encoder->quant_tbl_ptrs) {
    if (!table) continue;
    for (int v = 0; v < DCTSIZE; ++v)
      for (int u = 0; u < v; ++u)
        std::swap(table->quantval[v * DCTSIZE + u], table->quantval[u * DCTSIZE + v]);
  }
}

// Reads the source coefficients into the store (through the decompressor's
// replaced array functions).
void readSource(j_decompress_ptr decoder, JpegTurnStore *store) {
  decoder->client_data = store;
  decoder->mem->request_virt_barray = requestSource;
  decoder->mem->access_virt_barray = accessSource;
  if (!jpeg_read_coefficients(decoder)) ERREXIT(decoder, JERR_CANT_SUSPEND);
  if (store->components != decoder->num_components) ERREXIT(decoder, JERR_BAD_VIRTUAL_ACCESS);
  for (int c = 0; c < store->components; ++c) {
    SourceArray &array = store->source[c];
    closeOpenRows(j_common_ptr(decoder), array);
    array.blocksWide = decoder->comp_info[c].width_in_blocks;
    array.blocksHigh = decoder->comp_info[c].height_in_blocks;
  }
}

// Writes the turned image: the critical parameters of the source, turned,
// and the turned coefficients made row by row as the compressor asks.
void writeTurned(ryx_info *info, JpegCodec *codec, JpegTurnStore *store) {
  j_compress_ptr encoder = &codec->encoder;
  jpeg_create_compress(encoder);
  codec->encoding = true;
  jpeg_copy_critical_parameters(&codec->decoder, encoder);
  turnParameters(encoder, store->turn);
  jpegConnectDestination(info, codec);
  encoder->client_data = store;
  encoder->mem->access_virt_barray = accessTurned;
  for (int c = 0; c < store->components; ++c) {
    store->turnedArrays[c].component = c;
    store->turnedHandles[c] = reinterpret_cast<jvirt_barray_ptr>(&store->turnedArrays[c]);
  }
  // The source's markers are not copied: what the caller keeps of them
  // (the profile, EXIF, comments) is in the record's metadata.
  jpeg_write_coefficients(encoder, store->turnedHandles);
  if (info->destmetadata) jpegWriteMetadata(info, encoder);
  jpeg_finish_compress(encoder);
}

// 1, 0 or -1 as transform; libjpeg errors land here. The source is read
// once, as the stream check reads it before a copy: what that check refuses
// (an error of the data, more scans than the components can use, arrays
// of several scans beyond the memory limit) fails the turn.
int turnFile(ryx_info *info, JpegCodec *codec) {
  if (setjmp(codec->errors.jump)) return 0;
  j_decompress_ptr decoder = &codec->decoder;
  jpegOpenDecoder(info, codec);
  jpeg_read_header(decoder, TRUE);
  if (!jpegCoefficientsMayBeHeld(info, decoder)) return 0;
  const int32_t turn = info->srctranspose ? kTranspose : info->srcrotate;
  if (!turnIsExact(decoder, turn)) {
    keepSourceCoding(info, decoder);
    return -1;
  }
  codec->turnStore = new (std::nothrow) JpegTurnStore;
  if (!codec->turnStore) ERREXIT1(decoder, JERR_OUT_OF_MEMORY, 2);
  codec->turnStore->turn = turn;
  codec->turnStore->stored = blockTurnOf(0);
  codec->turnStore->turned = blockTurnOf(turn);
  readSource(decoder, codec->turnStore);
  writeTurned(info, codec, codec->turnStore);
  return 1;
}

}  // namespace

// 1: the turned (or transposed) file was written; 0: failure (reported); -1:
// the image cannot be turned exactly, and its rows are to be turned and
// encoded instead.
int ryxjpeg::transform(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  RYX_ASSERT(info->state == ryxDEFAULTSTATE);
  if (info->src == ryxBUFFER && (info->srcsize == 0 || !info->srcbuffer)) {
    ryxError(info, "The JPEG source is empty.");
    return 0;
  }
  JpegCodec *codec = new (std::nothrow) JpegCodec;
  if (!codec) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  info->handle = codec;
  jpegInitErrors(codec->errors, info);
  codec->decoder.err = &codec->errors.pub;
  codec->encoder.err = &codec->errors.pub;
  const int status = turnFile(info, codec);
  if (status == 1) codecFinishDestination(info);
  jpegDropCodec(info);
  return status;
}

/* A format module for the tests of libryxcore. Its format: per page a
 * 16-byte header ("RXTP", width and height as u32 little-endian, raw layout,
 * bits per sample, page count, flags with bit 0 = 1 is black), the rows with
 * every byte XORed with 0xA5, and the trailer "END!". It reads and writes
 * every source and destination kind through libryxcore's byte adaptors, keeps
 * its state in the record, adds the page count to the first header when it
 * appends (keeping the header's old bytes with uvo_AppendSaveBytes first),
 * and writes the trailer when the writer is destroyed, so that a
 * destination that runs full at the end shows. */
#include "ryx_info.h"
#include "uvo_basics.h"

#include <cstdio>
#include <cstring>

namespace {

// The magic opens each page, and every header read is checked against it, so a walk over the pages
// notices when it has lost its place.
const uint8_t kMagic[4] = {'R', 'X', 'T', 'P'};
const uint8_t kTrailer[4] = {'E', 'N', 'D', '!'};
const uint8_t kKey = 0xA5;
const int kHeaderSize = 16;

// Lives from the first read or write call until the destroy call, held in info->handle. The test
// format counts finished rows in rowsDone. The hex filter has no rows: it starts with zeros, and
// its reader turns rows to 1 once it has met ">". The writing flag decides whether destroying
// emits closing bytes.
struct Codec {
  int32_t rowBytes;
  int32_t rows;
  int32_t rowsDone;
  bool writing;
};

// The top byte is cast before its shift because a value from 0x80 up, promoted to int, would be
// shifted into the sign bit. The bytes 2C 01 00 00 give 300.
uint32_t le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Rows are packed and rounded up to whole bytes: 10 bilevel pixels take (10 + 7) / 8 = 2 bytes, 5
// RGB pixels of 8 bits take 15. The product is formed in 64 bits because ryxTestGetInfo calls this
// before it has checked the width.
int32_t rowBytesOf(int32_t layout, int32_t width, int32_t bits) {
  int32_t samples = layout == ryxRAWRGB ? 3 : layout == ryxRAWCMYK ? 4 : 1;
  if (layout == ryxRAWBILEVEL) bits = 1;
  return static_cast<int32_t>((static_cast<int64_t>(width) * samples * bits + 7) / 8);
}

/* Reads exactly n bytes from the source kind. */
bool readSource(ryx_info *info, uint8_t *dest, int32_t n) {
  int32_t got = 0;
  while (got < n) {
    // Stays 0 for a source kind that no branch handles, so the loop ends in failure instead of
    // spinning.
    int32_t r = 0;
    if (info->src == ryxFILE)
      r = readSourceFile(dest + got, n - got, info);
    else if (info->src == ryxBUFFER)
      r = readSourceBuffer(dest + got, n - got, info);
    else if (info->src == ryxFUNCTION)
      r = info->srcfn(dest + got, n - got, info->srcfnptr);
    // A short read is no failure, the loop asks for the rest; only zero or a negative count ends
    // it.
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

// Page positions are counted from the start of the source, so each header walk begins here. A
// function source cannot be rewound and is therefore accepted only for the first page. A file goes
// back to srcoffset, which need not be 0.
bool restartSource(ryx_info *info) {
  if (info->src == ryxFILE) return fseek(info->srcfp, info->srcoffset, SEEK_SET) == 0;
  if (info->src == ryxBUFFER) {
    info->buffer = info->srcbuffer;
    info->curp = info->srcbuffer;
    info->datasize = info->srcsize;
    return true;
  }
  return info->srccurrentpage <= 1;
}

bool writeDest(ryx_info *info, const uint8_t *bytes, int32_t n) {
  switch (info->dest) {
    case ryxFILE:
      return writeDestFile(bytes, n, info) == n;
    case ryxBUFFER:
      return appendWorkBuffer(bytes, n, info) == n;
    case ryxBOUNDEDBUFFER:
      return writeBoundedBuffer(bytes, n, info) == n;
    case ryxFUNCTION:
      break;
    default:
      return false;
  }
  // A destination function gets at most destfnbufsize bytes a call, or 4096 if no size is set:
  // 10000 bytes then go out as 4096, 4096 and 1808. It must take each part whole, as a smaller
  // count fails the write.
  int32_t chunk = info->destfnbufsize > 0 ? info->destfnbufsize : 4096;
  for (int32_t done = 0; done < n; done += chunk) {
    int32_t part = n - done < chunk ? n - done : chunk;
    if (info->destfn(bytes + done, part, info->destfnptr) != part) return false;
  }
  return true;
}

/* Adds one to the page count of the first header of the file being
 * appended to, the header's bytes kept first for the staging that puts
 * them back when the append fails. */
bool countAppendedPage(ryx_info *info) {
  uint8_t header[kHeaderSize];
  if (fseek(info->destfp, 0, SEEK_SET) != 0 || fread(header, 1, kHeaderSize, info->destfp) != kHeaderSize ||
      memcmp(header, kMagic, 4) != 0 || uvo_AppendSaveBytes(fileno(info->destfp), 0, kHeaderSize) != 0)
    return false;
  header[14] = static_cast<uint8_t>(header[14] + 1);
  // C requires a reposition between reading and writing the same stream, so this seek is needed
  // for more than the position. The last seek leaves the stream at the end, where the new page's
  // header goes.
  return fseek(info->destfp, 0, SEEK_SET) == 0 &&
         fwrite(header, 1, kHeaderSize, info->destfp) == kHeaderSize && fseek(info->destfp, 0, SEEK_END) == 0;
}

/* Sets the destination kind up for the first write; an appending file gets
 * its page count raised first. */
bool setUpDestination(ryx_info *info) {
  switch (info->dest) {
    case ryxFILE:
      if (info->destmode != 0) {
        if (!countAppendedPage(info)) {
          ryxError(info, "Test module: cannot append to this file.");
          return false;
        }
        return true;
      }
      // A new file starts at destoffset, while an appending one was left at its end by
      // countAppendedPage.
      return fseek(info->destfp, info->destoffset, SEEK_SET) == 0;
    case ryxBUFFER:
      *static_cast<uint8_t **>(info->destbuffer) = nullptr;
      *info->destdatasize = 0;
      // The caller's pointer and size are cleared before collecting starts, so they hold no stale
      // values if writing fails later.
      ryxResetWorkBuffer(info);
      return true;
    case ryxBOUNDEDBUFFER:
      info->curp = static_cast<uint8_t *>(info->destbuffer);
      return true;
    default:
      // A function needs no preparation. An unknown kind passes here too, but writeDest refuses
      // its first byte.
      return true;
  }
}

/* Hangs a codec on the record and enters the given state. */
Codec *attachCodec(ryx_info *info, Codec codec, int32_t state) {
  // The memory comes from the record's allocfn, so the destroy functions must release it with
  // freefn. The state changes only after the allocation has succeeded; on failure the record stays
  // in the state it had.
  auto *held = static_cast<Codec *>(info->allocfn(sizeof(Codec)));
  if (!held) {
    ryxError(info, "Memory allocation error.");
    return nullptr;
  }
  *held = codec;
  info->handle = held;
  info->state = state;
  info->linecount = 0;
  return held;
}

bool startWriting(ryx_info *info, int32_t size) {
  int32_t bits = info->srcbitspersample;
  int32_t rowBytes = rowBytesOf(info->rawcolorspace, info->srcwidth, bits);
  // Checked before the destination is touched, so a wrong first row neither writes a header nor
  // raises the page count of a file being appended to.
  if (size != rowBytes) {
    ryxError(info, "Test module: row size does not match the raw description.");
    return false;
  }
  if (!setUpDestination(info)) return false;
  uint8_t header[kHeaderSize] = {};
  memcpy(header, kMagic, 4);
  ryxMake4ByteIntLittle(header + 4, static_cast<uint32_t>(info->srcwidth));
  ryxMake4ByteIntLittle(header + 8, static_cast<uint32_t>(info->srcheight));
  header[12] = static_cast<uint8_t>(info->rawcolorspace);
  header[13] = static_cast<uint8_t>(bits);
  // Each page's own header says 1; the total stands in the first header alone, which
  // countAppendedPage raises.
  header[14] = 1;
  header[15] = info->rawblackis1 ? 1 : 0;
  if (!writeDest(info, header, kHeaderSize)) {
    ryxError(info, "Test module: unable to write the header.");
    return false;
  }
  return attachCodec(info, Codec{rowBytes, info->srcheight, 0, true}, ryxWRITINGLINES) != nullptr;
}

/* Writes the closing bytes and finishes the destination as the filter
 * modules do: lowers a bounded size slot, closes a file that is not the
 * caller's. */
void finishWriting(ryx_info *info, const uint8_t *closing, int32_t n) {
  // The destroy functions return nothing, so a failed closing write can only be reported as a
  // message on the record.
  if (!writeDest(info, closing, n)) ryxError(info, "Test module: unable to write the trailer.");
  // The slot is lowered, never raised: a datasize of 300 against a slot of 1000 leaves 300.
  if (info->dest == ryxBOUNDEDBUFFER && info->datasize < *info->destdatasize)
    *info->destdatasize = info->datasize;
  // The name "dummyfile" marks a stream the caller opened, which stays open. After closing, the
  // pointer is cleared so that the stream is not closed a second time.
  if (info->dest == ryxFILE && info->destfp && strcmp(info->destfilename, "dummyfile") != 0) {
    fclose(info->destfp);
    info->destfp = nullptr;
  }
}

}  // namespace

extern "C" {

// The frame and hex version functions end up here as well, so all three are tested against this
// one entry.
RYX_MODULE_API int ryxGetTestVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  static const ryx_moduleversion own = {"Test", 1, 2,
                                        3,      1, reinterpret_cast<const void *>(&ryxGetTestVersion)};
  return ryxModuleVersionTest(info, &own, major, minor, micro);
}

// Pages have no index, so the walk reads header after header, skipping the data between, until it
// reaches srccurrentpage. It stops right behind that header, where the first row begins. A page
// number past the end fails at the next header with "not a test image".
RYX_MODULE_API int ryxTestGetInfo(ryx_info *info) {
  if (!restartSource(info)) {
    ryxError(info, "Test module: the source cannot be read again.");
    return 0;
  }
  uint8_t header[kHeaderSize];
  for (int32_t page = 1;; ++page) {
    if (!readSource(info, header, kHeaderSize) || memcmp(header, kMagic, 4) != 0) {
      ryxError(info, "Test module: not a test image.");
      return 0;
    }
    if (page == 1) info->srcpagecount = header[14];
    int32_t width = static_cast<int32_t>(le32(header + 4));
    int32_t height = static_cast<int32_t>(le32(header + 8));
    int32_t rowBytes = rowBytesOf(header[12], width, header[13]);
    // A stored size of 2^31 or more turns negative in the cast and is caught by the same test. The
    // upper limit keeps the row size of an accepted page well within 32 bits.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
      ryxError(info, "Test module: bad image size.");
      return 0;
    }
    if (page == info->srccurrentpage) {
      info->srcwidth = width;
      info->srcheight = height;
      info->srcbitspersample = header[13];
      // The polarity flag in byte 15 counts only when the layout is none of RGB, CMYK and grey.
      info->srccolorspace = header[12] == ryxRAWRGB    ? ryxCSRGB
                            : header[12] == ryxRAWCMYK ? ryxCSCMYK
                            : header[12] == ryxRAWGRAY ? ryxCSGRAY
                            : header[15]               ? ryxCSBILEVELBLACK1
                                                       : ryxCSBILEVELBLACK0;
      // One pixel of 8-bit samples takes as many bytes as it has samples: 3 for RGB, 4 for CMYK,
      // otherwise 1.
      info->srcsamplesperpixel = rowBytesOf(header[12], 1, 8);
      info->srcxdpi = info->srcydpi = 300.0f;
      info->linesize = rowBytes;
      if (info->srcmetadata) ryxAddMetadataRecord(info->srcmetadata, ryxMETACOMMENT, 0, 0, "test page", 9);
      static const char kText[] = "test image";
      // The description is optional: if its allocation fails, the page still opens without it.
      info->srcdescription = static_cast<char *>(info->allocfn(sizeof kText));
      if (info->srcdescription) memcpy(info->srcdescription, kText, sizeof kText);
      return attachCodec(info, Codec{rowBytes, height, 0, false}, ryxINITEDREAD) != nullptr;
    }
    uint8_t skip[256];
    // The extra 4 are the trailer, passed over unchecked. Ten rows of 100 bytes make 1004, read as
    // three blocks of 256 and one of 236.
    for (int64_t left = static_cast<int64_t>(rowBytes) * height + 4; left > 0; left -= 256)
      if (!readSource(info, skip, left < 256 ? static_cast<int32_t>(left) : 256)) {
        ryxError(info, "Test module: page not found.");
        return 0;
      }
  }
}

RYX_MODULE_API void ryxDestroyTest(ryx_info *info) {
  auto *codec = static_cast<Codec *>(info->handle);
  // Without a codec nothing was started, so no trailer is written and the file is not closed here.
  // The record returns to its default state and can begin another page.
  if (codec && codec->writing) finishWriting(info, kTrailer, 4);
  if (codec) info->freefn(codec);
  info->handle = nullptr;
  info->state = ryxDEFAULTSTATE;
  info->linecount = 0;
}

RYX_MODULE_API int32_t ryxTestReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  // Reading the header first is optional; the first row request does it if the caller has not.
  if (info->state == ryxDEFAULTSTATE && !ryxTestGetInfo(info)) return 0;
  auto *codec = static_cast<Codec *>(info->handle);
  if (size < codec->rowBytes) {
    ryxError(info, "Test module: buffer smaller than a row.");
    return 0;
  }
  // The end of the page returns 0 like a failure, but leaves no message.
  if (codec->rowsDone >= codec->rows) return 0;
  if (!readSource(info, bytes, codec->rowBytes)) {
    ryxError(info, "Test module: the image data ends early.");
    return 0;
  }
  // XOR with the same key undoes itself, so this matches the writer's coding.
  for (int32_t i = 0; i < codec->rowBytes; ++i) bytes[i] ^= kKey;
  codec->rowsDone++;
  info->state = ryxREADINGLINES;
  info->linecount++;
  return codec->rowBytes;
}

RYX_MODULE_API int32_t ryxTestWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  if (info->state == ryxDEFAULTSTATE && !startWriting(info, size)) return 0;
  // A record whose header was read is in a reading state and is turned away here.
  if (info->state != ryxWRITINGLINES) {
    ryxError(info, "Can not write while reading.");
    return 0;
  }
  auto *codec = static_cast<Codec *>(info->handle);
  if (size != codec->rowBytes) {
    ryxError(info, "Test module: row size changed.");
    return 0;
  }
  // The caller's row is const, so it is coded through this block: 5000 bytes go out as 4096 and
  // 904. If a later block fails, the earlier ones remain written and the row is not counted.
  uint8_t coded[4096];
  for (int32_t done = 0; done < size;) {
    int32_t n = size - done < 4096 ? size - done : 4096;
    for (int32_t i = 0; i < n; ++i) coded[i] = bytes[done + i] ^ kKey;
    if (!writeDest(info, coded, n)) {
      ryxError(info, "Test module: the destination does not take the row.");
      return 0;
    }
    done += n;
  }
  codec->rowsDone++;
  info->linecount++;
  return size;
}

/* The same format read as a whole frame: a module without a row reader. */
RYX_MODULE_API int ryxGetFrameVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  return ryxGetTestVersion(info, major, minor, micro);
}

RYX_MODULE_API int ryxFrameGetInfo(ryx_info *info) { return ryxTestGetInfo(info); }

// Rows come from the row reader, which continues at rowsDone. The frame therefore needs a codec
// from which no row has been taken; otherwise the rows run out and the call fails.
RYX_MODULE_API int ryxFrameToFrameBuffer(ryx_info *info) {
  if (info->state == ryxDEFAULTSTATE && !ryxTestGetInfo(info)) return 0;
  auto *codec = static_cast<Codec *>(info->handle);
  uint32_t size = static_cast<uint32_t>(codec->rowBytes) * static_cast<uint32_t>(codec->rows);
  ryxResetFrameBuffer(info);
  info->fbuffer = static_cast<uint8_t *>(info->allocfn(size));
  if (!info->fbuffer) {
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  for (int32_t r = 0; r < codec->rows; ++r)
    if (ryxTestReadNextScanLine(info, info->fbuffer + static_cast<size_t>(r) * codec->rowBytes,
                                codec->rowBytes) != codec->rowBytes) {
      // A partly filled frame is never handed out, and the sizes below are set only after the last
      // row.
      info->freefn(info->fbuffer);
      ryxResetFrameBuffer(info);
      return 0;
    }
  info->fbuffersize = info->fbufdatasize = size;
  info->fbufwidth = info->srcwidth;
  info->fbufheight = info->srcheight;
  info->fbufbitspersample = info->srcbitspersample;
  // Three samples mean RGB and four CMYK; with one, a depth of 1 bit gives bilevel and any other
  // depth grey.
  info->fbufcolorspace = rowBytesOf(ryxRAWRGB, 1, 8) == info->srcsamplesperpixel ? ryxRAWRGB
                         : info->srcsamplesperpixel == 4                         ? ryxRAWCMYK
                         : info->srcbitspersample == 1                           ? ryxRAWBILEVEL
                                                                                 : ryxRAWGRAY;
  return 1;
}

RYX_MODULE_API void ryxDestroyFrame(ryx_info *info) { ryxDestroyTest(info); }

/* A byte filter: any bytes become two lower-case hex digits each, the
 * stream ends with ">". */
RYX_MODULE_API int ryxGetHexVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  return ryxGetTestVersion(info, major, minor, micro);
}

// The first call attaches a writing codec even for no bytes, so ryxDestroyHex still ends the
// stream with ">". The byte 0x3C becomes "3c". A return of 0 means failure or an empty input.
RYX_MODULE_API int32_t ryxHexWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  if (info->state == ryxDEFAULTSTATE &&
      (!setUpDestination(info) || !attachCodec(info, Codec{0, 0, 0, true}, ryxWRITINGLINES)))
    return 0;
  static const char kDigits[] = "0123456789abcdef";
  for (int32_t i = 0; i < size; ++i) {
    uint8_t pair[2] = {static_cast<uint8_t>(kDigits[bytes[i] >> 4]),
                       static_cast<uint8_t>(kDigits[bytes[i] & 15])};
    if (!writeDest(info, pair, 2)) {
      ryxError(info, "Test module: the destination does not take the bytes.");
      return 0;
    }
  }
  return size;
}

// Fewer bytes than asked come back only at the end of the stream, and later calls return 0 without
// touching the source. A stream that stops before ">" fails, and bytes decoded in that call are
// not reported.
RYX_MODULE_API int32_t ryxHexReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  if (info->state == ryxDEFAULTSTATE &&
      (!restartSource(info) || !attachCodec(info, Codec{0, 0, 0, false}, ryxREADINGLINES)))
    return 0;
  auto *codec = static_cast<Codec *>(info->handle);
  int32_t got = 0;
  while (got < size && codec->rows == 0) {
    uint8_t pair[2];
    // Read singly, because the end mark stands where a pair's first digit would and nothing need
    // follow it.
    if (!readSource(info, pair, 1)) {
      ryxError(info, "Test module: the hex stream has no end.");
      return 0;
    }
    if (pair[0] == '>') {
      codec->rows = 1;
      break;
    }
    if (!readSource(info, pair + 1, 1)) {
      ryxError(info, "Test module: the hex stream has no end.");
      return 0;
    }
    // For "3c" the digits are 3 and 12, giving 3 * 16 + 12 = 60.
    auto digit = [](uint8_t c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes[got++] = static_cast<uint8_t>(digit(pair[0]) << 4 | digit(pair[1]));
  }
  return got;
}

RYX_MODULE_API void ryxDestroyHex(ryx_info *info) {
  auto *codec = static_cast<Codec *>(info->handle);
  // Only a writer owes the end mark; a reader just gives back its codec.
  if (codec && codec->writing) finishWriting(info, reinterpret_cast<const uint8_t *>(">"), 1);
  if (codec) info->freefn(codec);
  info->handle = nullptr;
  info->state = ryxDEFAULTSTATE;
}

}  // extern "C"

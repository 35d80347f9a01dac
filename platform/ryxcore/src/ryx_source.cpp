/* The source of a record: the four source kinds, raw rows read by the
 * library itself, the header read and the row read dispatched to the module
 * of the source format, and pages. */
#include "ryx_host.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

bool sourceIsRaw(const ryx_info *info) { return info->srctype == ryxRAW; }

/* Leaves the previous source: ends the reader and closes a stream the
 * library opened, so that a new source starts from a clean state. */
void replaceSource(ryx_info *info) {
  // The reader ends first, so that a module's destroy runs while the old stream is still open and
  // the source fields still describe it.
  ryx::endReader(info);
  ryx::closeSource(info);
  info->srcfilename = nullptr;
  info->srcfp = nullptr;
  info->srcbuffer = nullptr;
  info->srcsize = 0;
  info->srcfn = nullptr;
  info->srcfnptr = nullptr;
  info->srcfnbufsize = 0;
  info->srcoffset = 0;
  // This bit marks a stream handed in by the client; ryxSetSourceFilePtr sets it again after this
  // call.
  info->fpflags &= static_cast<uint8_t>(~2u);
  info->host->srcPositioned = false;
  info->host->rawCursor = 0;
  info->host->infoRead = false;
}

/* Reads exactly n bytes of a raw source; false at a short read. */
bool readRawBytes(ryx_info *info, uint8_t *dest, int32_t n) {
  ryx_host *host = info->host;
  switch (info->src) {
    case ryxFILE:
      // The seek to srcoffset happens once, at the first row; later rows go on from wherever the
      // stream stands. Clearing srcPositioned makes the next read start at the offset again.
      if (!host->srcPositioned) {
        if (fseeko(info->srcfp, info->srcoffset, SEEK_SET) != 0) return false;
        host->srcPositioned = true;
      }
      return fread(dest, 1, static_cast<size_t>(n), info->srcfp) == static_cast<size_t>(n);
    case ryxBUFFER:
      // Compares with what is left instead of adding n to the cursor, which could wrap. With 100
      // bytes, the cursor at 90 and 20 asked, 10 is less than 20 and the cursor stays where it
      // was.
      if (info->srcsize - host->rawCursor < static_cast<uint32_t>(n)) return false;
      memcpy(dest, info->srcbuffer + host->rawCursor, static_cast<size_t>(n));
      host->rawCursor += static_cast<uint32_t>(n);
      return true;
    case ryxFUNCTION: {
      int32_t got = 0;
      // The callback may deliver a row in pieces. With a chunk size of 400 a row of 1000 bytes is
      // asked for as 400, 400 and 200. A zero, a negative answer or more than was asked ends the
      // read as a failure.
      while (got < n) {
        int32_t ask = n - got;
        if (info->srcfnbufsize > 0) ask = std::min(ask, info->srcfnbufsize);
        int32_t r = info->srcfn(dest + got, ask, info->srcfnptr);
        if (r <= 0 || r > ask) return false;
        got += r;
      }
      return true;
    }
    default:
      return false;
  }
}

/* Colour space and channels a raw source reports for its layout. */
void describeRawSource(ryx_info *info) {
  static const struct {
    int32_t layout, colorspace, channels, alpha;
  } table[] = {
      {ryxRAWBILEVEL, ryxCSBILEVELBLACK1, 1, 0},
      {ryxRAWGRAY, ryxCSGRAY, 1, 0},
      {ryxRAWGRAYALPHA, ryxCSGRAY, 1, 1},
      {ryxRAWCMYK1, ryxCSCMYK, 4, 0},
      {ryxRAWCMYK, ryxCSCMYK, 4, 0},
      {ryxRAWCMYKALPHA, ryxCSCMYK, 4, 1},
      {ryxRAWRGBALPHA, ryxCSRGB, 3, 1},
      {ryxRAWRGB, ryxCSRGB, 3, 0},
  };
  // These values stand for the layouts missing from the table, the multichannel ones, where the
  // client's channel count is all that is known.
  info->srccolorspace = ryxCSMULTICHANNEL;
  info->srcchannels = info->rawchannels;
  info->alphacount = info->rawchannels;
  for (const auto &row : table)
    if (row.layout == info->rawcolorspace) {
      info->srccolorspace = row.colorspace;
      info->srcchannels = row.channels;
      info->alphacount = row.alpha;
    }
  if (info->rawcolorspace == ryxRAWBILEVEL && !info->rawblackis1) info->srccolorspace = ryxCSBILEVELBLACK0;
  info->srcsamplesperpixel = info->srcchannels + info->alphacount;
  // For multichannel rows both counts hold rawchannels, so their sum would count each channel
  // twice: 6 channels would give 12. The other layouts need the sum, such as 3 + 1 for RGB with
  // alpha.
  if (info->srccolorspace == ryxCSMULTICHANNEL) info->srcsamplesperpixel = info->rawchannels;
  info->srcpagecount = 1;
}

bool ensureSourceSet(ryx_info *info) {
  if (info->src == ryxFILE || info->src == ryxBUFFER || info->src == ryxFUNCTION) return true;
  ryxError(info, "No source has been set.");
  return false;
}

/* Serves a row from the frame buffer a module without a row reader decoded
 * whole. */
int readFrameRow(ryx_info *info, const RyxBinding &b, uint8_t *bytes, int32_t size) {
  RyxFrameRows &frame = info->host->frame;
  // The first row decodes the whole image; later calls only copy from the block until endReader
  // drops it.
  if (!frame.block) {
    ryxResetFrameBuffer(info);
    RyxModuleCall call(info);
    if (!b.toFrame(info)) return 0;
    int64_t rowBytes =
        ryx::rawRowBytes(info->fbufcolorspace, info->fbufwidth, info->fbufbitspersample, info->rawchannels);
    int64_t held = info->fbuffersize;
    // The block passes from the record to the frame state, and endReader frees it. The pointer and
    // the size are taken before the reset that follows.
    frame.block = info->fbuffer;
    ryxResetFrameBuffer(info);
    // The size the module reports must cover all the rows its description implies, or the copy
    // below would run past the block. The product is formed in 64 bits.
    if (rowBytes <= 0 || info->fbufheight <= 0 || rowBytes * info->fbufheight > held) {
      ryxError(info, "The decoded frame does not match its description.");
      return 0;
    }
    frame.rowBytes = rowBytes;
    frame.rows = info->fbufheight;
    frame.next = 0;
  }
  if (frame.next >= frame.rows) {
    ryxError(info, "No more rows in the source.");
    return 0;
  }
  // A request must be for exactly one row here, because rows are found by their index in the
  // block. A module with its own row reader can be asked for other sizes.
  if (size != frame.rowBytes) {
    ryx::errorf(info, "A row of this source has %lld bytes, not %d.", static_cast<long long>(frame.rowBytes),
                size);
    return 0;
  }
  memcpy(bytes, frame.block + frame.rowBytes * frame.next++, static_cast<size_t>(size));
  return 1;
}

/* Asks the module for rows until size bytes are filled. */
int readModuleBytes(ryx_info *info, const RyxBinding &b, uint8_t *bytes, int32_t size) {
  RyxModuleCall call(info);
  // The count shows whether the module reported an error of its own; only a silent end gets the
  // general message about missing rows.
  size_t errorsBefore = ryx::errorCount(info);
  int32_t got = 0;
  while (got < size) {
    // A module may return part of a row, so it is asked again for the rest, placed right behind
    // what has arrived.
    int32_t n = b.readLine(info, bytes + got, size - got);
    if (n <= 0) {
      if (got > 0)
        ryx::errorf(info, "The source ended after %d of %d bytes of a row.", got, size);
      else if (ryx::errorCount(info) == errorsBefore)
        ryxError(info, "No more rows in the source.");
      return 0;
    }
    // Checked before the total is raised, so got never exceeds size.
    if (n > size - got) {
      ryxError(info, "The module delivered more bytes than asked for.");
      return 0;
    }
    got += n;
  }
  return 1;
}

}  // namespace

namespace ryx {

// Walks the names by alphacount, so it has to run before that count is changed for another page.
// Pointers are cleared after the release, which makes a second call do nothing.
void freeListedPageAttributes(ryx_info *info) {
  if (info->srciccprofile) info->freefn(info->srciccprofile);
  info->srciccprofile = nullptr;
  info->srciccprofilelen = 0;
  if (info->alphanames) {
    for (int32_t i = 0; i < info->alphacount; ++i)
      if (info->alphanames[i]) info->freefn(info->alphanames[i]);
    info->freefn(info->alphanames);
  }
  info->alphanames = nullptr;
}

void freePageAttributes(ryx_info *info) {
  freeListedPageAttributes(info);
  if (info->srcdescription) info->freefn(info->srcdescription);
  info->srcdescription = nullptr;
}

}  // namespace ryx

/* The page's text is a field of libryxcore's own settings: a record another
 * host made has only the contract's fields, whose attributes are freed. */
RYX_API void ryxReleasePageAttributes(ryx_info *info) {
  if (!info) return;
  if (ryx::stateOf(info))
    ryx::freePageAttributes(info);
  else
    ryx::freeListedPageAttributes(info);
}

namespace ryx {

void endReader(ryx_info *info) {
  ryx_host *host = info->host;
  // The module is found by srctype, so this must run before the type changes. A record with no
  // handle and in its default state has no reader to destroy.
  if (!sourceIsRaw(info) && (info->handle || info->state != ryxDEFAULTSTATE))
    for (const RyxBinding &b : host->bindings)
      if (b.code == info->srctype && b.destroy) b.destroy(info);
  if (host->frame.block) info->freefn(host->frame.block);
  host->frame = RyxFrameRows{};
  // Only the two reading states are taken back; a record in some other state keeps its state and
  // its line count.
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    info->state = ryxDEFAULTSTATE;
    info->linecount = 0;
  }
  /* The next read starts with a header read, which makes them again. */
  if (info->state == ryxDEFAULTSTATE) freePageAttributes(info);
}

void closeSource(ryx_info *info) {
  // Only a stream the library opened itself is closed; a client's stream stays open and is merely
  // forgotten.
  if (info->host->srcOwnStream && info->srcfp) fclose(info->srcfp);
  info->host->srcOwnStream = false;
  info->srcfp = nullptr;
  info->host->checked = RyxStreamVerdict();  // a stream opened next may take its place
}

int64_t sourceRowBytes(const ryx_info *info) {
  int32_t bits = info->srcbitspersample;
  // Modules deliver 16-bit samples only when the destination asks for 16; raw rows come as they
  // are stored. A 16-bit RGB row of 100 pixels is 300 bytes from a module by default, and 600 when
  // 16 is asked or the source is raw.
  if (!sourceIsRaw(info) && bits == 16 && info->destbitspersample != 16) bits = 8;
  return rawRowBytes(info->rawcolorspace, info->srcwidth, bits, info->rawchannels);
}

// Gives the bytes of one packed row, or -1 for an unknown layout, a bad width or depth, or a row
// too long. The one-bit layouts ignore the depth passed in, and only the multichannel ones use
// channels.
int64_t rawRowBytes(int32_t layout, int32_t width, int32_t bits, int32_t channels) {
  int64_t samples;
  switch (layout) {
    case ryxRAWBILEVEL:
      samples = 1;
      bits = 1;
      break;
    case ryxRAWCMYK1:
      samples = 4;
      bits = 1;
      break;
    case ryxRAWGRAY:
      samples = 1;
      break;
    case ryxRAWGRAYALPHA:
      samples = 2;
      break;
    case ryxRAWCMYK:
    case ryxRAWRGBALPHA:
      samples = 4;
      break;
    case ryxRAWRGB:
      samples = 3;
      break;
    case ryxRAWCMYKALPHA:
      samples = 5;
      break;
    case ryxRAWMULTICHANNEL:
    case ryxRAWMULTICHANNELALPHA:
      samples = channels;
      break;
    default:
      return -1;
  }
  if (width <= 0 || samples <= 0 || (bits != 1 && bits != 8 && bits != 16)) return -1;
  // Rows end on a whole byte, so the bits are rounded up: a bilevel row of 10 pixels takes (10 +
  // 7) / 8 = 2 bytes. The widening comes before the multiplication to keep it out of 32-bit range.
  int64_t bytes = (static_cast<int64_t>(width) * samples * bits + 7) / 8;
  // Row sizes are passed on as int32_t, so a longer row is reported as invalid instead of being
  // cut short.
  return bytes > INT32_MAX ? -1 : bytes;
}

}  // namespace ryx

namespace {

// Notes which stream the record reads now. The verdict is left at its initial value for the caller
// to fill in.
RyxStreamVerdict streamOf(const ryx_info *info) {
  RyxStreamVerdict s;
  s.type = info->srctype;
  s.src = info->src;
  s.fp = info->srcfp;
  s.buffer = info->srcbuffer;
  s.size = info->srcsize;
  s.offset = info->srcoffset;
  return s;
}

// Compares where the data lies, not its bytes, and leaves the verdicts out.
bool sameStream(const RyxStreamVerdict &a, const RyxStreamVerdict &b) {
  return a.type == b.type && a.src == b.src && a.fp == b.fp && a.buffer == b.buffer && a.size == b.size &&
         a.offset == b.offset;
}

}  // namespace

extern "C" {

RYX_API int ryxSetSourceType(ryx_info *info, int32_t type) {
  if (!info) return 0;
  // A chained format is accepted only as a destination.
  if (!ryx::isKnownFormat(type) || ryx::isChainedFormat(type)) {
    ryx::errorf(info, "Unknown source format %d.", type);
    return 0;
  }
  /* A client's new type ends the reader of the old one; the camera-raw
   * module re-points the record from inside its own reader and keeps it. */
  if (info->host->moduleDepth == 0 && type != info->srctype) ryx::endReader(info);
  info->srctype = type;
  info->host->infoRead = false;
  return 1;
}

RYX_API int ryxSetSourceFile(ryx_info *info, const char *filename) {
  if (!info || !filename || !*filename) return 0;
  // The new file is opened before the old source is touched, so a wrong name leaves the record
  // reading what it read before.
  FILE *fp = fopen(filename, "rb");
  if (!fp) {
    ryx::errorf(info, "Unable to open source file %s.", filename);
    return 0;
  }
  // The one step that can run out of memory comes before the old stream is closed; the swap
  // further down cannot fail. Copying first also allows filename to be the record's own
  // srcfilename.
  std::string name;
  try {
    name = filename;
  } catch (const std::bad_alloc &) {
    fclose(fp);
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  /* The camera-raw module re-points the record while its reader runs, so
   * the reader's state stays; only the stream is replaced. */
  ryx::closeSource(info);
  info->host->srcName.swap(name);
  // Points into the string the record owns, so it has to be set after the swap.
  info->srcfilename = &info->host->srcName[0];
  info->srcfp = fp;
  info->host->srcOwnStream = true;
  info->fpflags &= static_cast<uint8_t>(~2u);
  info->src = ryxFILE;
  info->srcoffset = 0;
  info->host->srcPositioned = false;
  info->host->infoRead = false;
  return 1;
}

RYX_API int ryxSetSourceFileOffset(ryx_info *info, uint32_t offset) {
  // The field is a signed 32-bit number, hence the upper bound.
  if (!info || info->src != ryxFILE || offset > INT32_MAX) return 0;
  info->srcoffset = static_cast<int32_t>(offset);
  info->host->srcPositioned = false;
  return 1;
}

RYX_API int ryxSetSourceFilePtr(ryx_info *info, FILE *fp) {
  if (!info || !fp) return 0;
  // Reading starts where the client's stream stands now, not at the start of the file. A stream
  // that cannot tell its position, such as a pipe, is refused while the old source is still in
  // place.
  off_t at = ftello(fp);
  if (at < 0 || at > INT32_MAX) {
    ryxError(info, "The source stream has no usable position.");
    return 0;
  }
  replaceSource(info);
  info->srcfp = fp;
  info->fpflags |= 2u;
  info->src = ryxFILE;
  info->srcoffset = static_cast<int32_t>(at);
  return 1;
}

// The bytes are not copied: the client must keep the buffer alive and unchanged for as long as the
// record reads from it.
RYX_API int ryxSetSourceBuffer(ryx_info *info, const uint8_t *buffer, uint32_t size) {
  if (!info || !buffer) return 0;
  replaceSource(info);
  info->srcbuffer = const_cast<uint8_t *>(buffer);
  info->srcsize = size;
  info->src = ryxBUFFER;
  return 1;
}

RYX_API int ryxSetSourceFunction(ryx_info *info, ryx_readfn fn, int32_t chunksize, void *userptr) {
  if (!info || !fn || chunksize < 0) return 0;
  replaceSource(info);
  info->srcfn = fn;
  info->srcfnptr = userptr;
  // Zero sets no limit, and raw rows are then asked for in one piece.
  info->srcfnbufsize = chunksize;
  info->src = ryxFUNCTION;
  return 1;
}

static int ryxGetImageInfoUnguarded(ryx_info *info) {
  if (!info) return 0;
  if (sourceIsRaw(info)) {
    // A raw source needs no stream for this answer, so its description is checked before a source
    // is asked for.
    if (ryx::sourceRowBytes(info) <= 0 || info->srcheight <= 0) {
      ryxError(info, "Raw rows need a layout, a width and a height.");
      return 0;
    }
    describeRawSource(info);
    info->host->infoRead = true;
    return 1;
  }
  if (!ensureSourceSet(info)) return 0;
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (!b) return 0;
  if (!b->getInfo) {
    // The module has no header reader, so the size must come from ryxSetSourceInfo or one of its
    // relatives.
    if (info->srcwidth <= 0 || info->srcheight <= 0) {
      ryxError(info, "This source format needs its width and height from the caller.");
      return 0;
    }
    info->srcpagecount = 1;
    info->host->infoRead = true;
    return 1;
  }
  // Seeks only while no reader runs, since moving the stream under a running one would spoil its
  // position.
  if (info->src == ryxFILE && info->srcfp && info->state == ryxDEFAULTSTATE)
    fseeko(info->srcfp, info->srcoffset, SEEK_SET);
  // Attributes and metadata of the page before are dropped here, so that the module fills empty
  // fields. While a reader runs they are kept.
  if (info->state == ryxDEFAULTSTATE) {
    ryx::freePageAttributes(info);
    if (info->srcmetadata) ryx::clearMetadata(info->srcmetadata);
  }
  RyxModuleCall call(info);
  if (!b->getInfo(info)) return 0;
  // A module that leaves the page fields unset is taken to have one page, with the first one
  // current. ryxGetNumPages can then use 0 for failure.
  if (info->srcpagecount < 1) info->srcpagecount = 1;
  if (info->srccurrentpage < 1) info->srccurrentpage = 1;
  info->host->infoRead = true;
  return 1;
}

RYX_API int ryxGetImageInfo(ryx_info *info) {
  if (!info) return 0;
  return ryx::guardMemory(info, [&] { return ryxGetImageInfoUnguarded(info); });
}

// Decodable is cleared before the first step that can fail, so a caller sees 0 there after a later
// failure. The header is not marked as read, and ryxGetImageInfo still has to run before a
// translation relies on it.
RYX_API int ryxQuickGetImageInfo(ryx_info *info, int32_t *decodable, uint32_t *width, uint32_t *height,
                                 int32_t *rawcolorspace) {
  if (!info) return 0;
  if (!decodable || !width || !height || !rawcolorspace) {
    ryxError(info, "A quick identification needs all four answers' places.");
    return 0;
  }
  *decodable = 0;
  if (!ensureSourceSet(info)) return 0;
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (!b) return 0;
  if (!b->quickInfo) {
    ryx::errorf(info, "Module %s cannot identify a source quickly.", b->file.c_str());
    return 0;
  }
  RyxModuleCall call(info);
  return b->quickInfo(info, decodable, width, height, rawcolorspace) ? 1 : 0;
}

RYX_API int ryxCheckSourceStream(ryx_info *info) {
  if (!info) return 0;
  if (!ensureSourceSet(info)) return 0;
  // A function source can be read only once, so checking it would use up the data; -1 says that no
  // verdict can be given, as it does for a module without a check.
  if (info->src != ryxFILE && info->src != ryxBUFFER) return -1;
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (!b) return 0;
  if (!b->checkStream) return -1;
  RyxModuleCall call(info);
  const int verdict = ryx::guardMemory(info, [&] { return b->checkStream(info); });
  // The stream's identity is stored with the verdict, which is what lets checkedSourceStream reuse
  // it. The assignment replaces the whole structure, so the verdict has to be written after it.
  info->host->checked = streamOf(info);
  info->host->checked.verdict = verdict;
  return verdict;
}

static int ryxReadNextScanLineUnguarded(ryx_info *info, uint8_t *bytes, int32_t size) {
  if (!info) return 0;
  if (!bytes || size <= 0) {
    ryxError(info, "A row read needs a buffer and a size.");
    return 0;
  }
  if (!ensureSourceSet(info)) return 0;
  // Raw rows are read by the library itself and must branch off before bind, which looks for a
  // module.
  if (sourceIsRaw(info)) {
    if (!readRawBytes(info, bytes, size)) {
      ryxError(info, "The raw source ended before the row was complete.");
      return 0;
    }
    return 1;
  }
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (!b) return 0;
  // A module's own row reader is preferred; decoding the whole image into memory is the fallback.
  if (b->readLine) return readModuleBytes(info, *b, bytes, size);
  if (b->toFrame) return readFrameRow(info, *b, bytes, size);
  ryx::errorf(info, "Module %s cannot read rows.", b->file.c_str());
  return 0;
}

RYX_API int ryxReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  if (!info) return 0;
  return ryx::guardMemory(info, [&] { return ryxReadNextScanLineUnguarded(info, bytes, size); });
}

RYX_API int32_t ryxGetNumPages(ryx_info *info) {
  if (!info) return 0;
  // Zero means that the header could not be read. The header is read only when no earlier read is
  // still valid.
  if (!info->host->infoRead && !ryxGetImageInfo(info)) return 0;
  return info->srcpagecount;
}

RYX_API int ryxSetCurrentPage(ryx_info *info, int32_t page) {
  int32_t pages = ryxGetNumPages(info);
  if (pages == 0) return 0;
  if (page < 1 || page > pages) {
    ryx::errorf(info, "Page %d is out of range (1..%d).", page, pages);
    return 0;
  }
  // A raw source has one page, so there is nothing to move to, and rows already read stay read.
  if (sourceIsRaw(info)) return 1;
  // Ending the reader returns the record to its default state, without which the header read below
  // would neither seek to the start nor drop the old page's attributes. The page number is set in
  // between, where the module finds it.
  ryx::endReader(info);
  info->srccurrentpage = page;
  info->host->infoRead = false;
  return ryxGetImageInfo(info);
}

// This getter and those after it return what the record holds and read no header themselves, so
// ryxGetImageInfo comes first for a source that has one. A null record gives zero.
RYX_API int32_t ryxGetSourceWidth(ryx_info *info) { return info ? info->srcwidth : 0; }
RYX_API int32_t ryxGetSourceHeight(ryx_info *info) { return info ? info->srcheight : 0; }
RYX_API int32_t ryxGetSourceBitsPerSample(ryx_info *info) { return info ? info->srcbitspersample : 0; }
RYX_API int32_t ryxGetSourceColorSpace(ryx_info *info) { return info ? info->srccolorspace : 0; }
RYX_API int32_t ryxGetSourceAlphaCount(ryx_info *info) { return info ? info->alphacount : 0; }
RYX_API float ryxGetSourceXDPI(ryx_info *info) { return info ? info->srcxdpi : 0.0f; }
RYX_API float ryxGetSourceYDPI(ryx_info *info) { return info ? info->srcydpi : 0.0f; }
RYX_API int32_t ryxGetSourceOrientation(ryx_info *info) { return info ? info->srcorientation : 0; }
RYX_API int32_t ryxGetSourceCompression(ryx_info *info) { return info ? info->srccompression : 0; }
RYX_API int32_t ryxGetSourceStoredInverted(ryx_info *info) { return info ? info->srcinverted : 0; }

RYX_API int32_t ryxGetSourceImageOrder(ryx_info *info) {
  if (!info) return 0;
  // A module that stores no order is taken to deliver interleaved samples.
  return info->srcimageorder ? info->srcimageorder : ryxORDERINTERLEAVED;
}

RYX_API int ryxGetSourceAlphaNames(ryx_info *info, char **names) {
  if (!info || !names) return 0;
  // The array needs alphacount places. The strings still belong to the record and end with its
  // page attributes, so a caller that moves to another page must copy them first; channels without
  // names give null.
  for (int32_t i = 0; i < info->alphacount; ++i) names[i] = info->alphanames ? info->alphanames[i] : nullptr;
  return 1;
}

RYX_API int ryxGetSourceICCProfile(ryx_info *info, const uint8_t **profile, uint32_t *length) {
  if (!info || !profile || !length) return 0;
  // A missing profile is no failure: the call returns 1 with null and length 0. A profile that is
  // returned stays the record's property, like the names above.
  bool has = info->srciccprofile && info->srciccprofilelen > 0;
  *profile = has ? info->srciccprofile : nullptr;
  *length = has ? static_cast<uint32_t>(info->srciccprofilelen) : 0;
  return 1;
}

RYX_API const char *ryxGetSourceImageDescription(ryx_info *info) {
  // Returns an empty string instead of null, so the result can be used without a test.
  return info && info->srcdescription ? info->srcdescription : "";
}

RYX_API int32_t ryxGetColorSpaceIfConvertedToRaw(ryx_info *info) {
  if (!info) return ryxRAWNONE;
  // Neither kind has a colour space of its own to go by, so the layout the client set is the
  // answer, with gray as the default.
  if (sourceIsRaw(info) || ryx::isFilterFormat(info->srctype))
    return info->rawcolorspace ? info->rawcolorspace : ryxRAWGRAY;
  // Extra channels count only when the client asked to keep them. In the cases below none gives
  // the plain layout, one gives the layout with alpha, and more need the multichannel layout: CMYK
  // with two kept channels becomes ryxRAWMULTICHANNEL.
  int32_t alpha = info->keepalpha ? info->alphacount : 0;
  switch (info->srccolorspace) {
    case ryxCSBILEVELBLACK1:
    case ryxCSBILEVELBLACK0:
      return ryxRAWBILEVEL;
    case ryxCSGRAY:
    case ryxCSGRAYWHITE0:
      return alpha == 0 ? ryxRAWGRAY : alpha == 1 ? ryxRAWGRAYALPHA : ryxRAWMULTICHANNEL;
    case ryxCSRGB:
    // Palette sources are answered as RGB, so their rows are counted at three samples a pixel and
    // not one index.
    case ryxCSPALETTE:
    case ryxCSOTHER3:
      return alpha == 0 ? ryxRAWRGB : alpha == 1 ? ryxRAWRGBALPHA : ryxRAWMULTICHANNEL;
    case ryxCSCMYK:
    case ryxCSOTHER4:
      return alpha == 0 ? ryxRAWCMYK : alpha == 1 ? ryxRAWCMYKALPHA : ryxRAWMULTICHANNEL;
    case ryxCSMULTICHANNEL:
      return ryxRAWMULTICHANNEL;
    default:
      return ryxRAWNONE;
  }
}

}  // extern "C"

int ryx::checkedSourceStream(ryx_info *info) {
  const RyxStreamVerdict &last = info->host->checked;
  // Reuses a verdict of 0 or more while the record still reads the same stream from the same
  // offset, which spares a second pass over the data. A negative one is not reused, and the check
  // is asked for again.
  if (last.verdict >= 0 && ensureSourceSet(info) && sameStream(last, streamOf(info))) return last.verdict;
  return ryxCheckSourceStream(info);
}

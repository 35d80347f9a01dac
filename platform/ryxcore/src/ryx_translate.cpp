/* Whole-file translation: a pump that reads the source through its reader
 * (a module or raw rows) and writes it through the destination's writer,
 * page by page for page extraction and concatenation. */
#include "ryx_host.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

bool sourceSet(const ryx_info *info) {
  return info->src == ryxFILE || info->src == ryxBUFFER || info->src == ryxFUNCTION;
}

bool destinationSet(const ryx_info *info) {
  return info->dest == ryxFILE || info->dest == ryxFUNCTION || info->dest == ryxBUFFER ||
         info->dest == ryxBOUNDEDBUFFER;
}

/* A decoded byte stream goes on as a byte stream when neither side has rows
 * of its own. */
bool pumpsBytes(const ryx_info *info) {
  return ryx::isFilterFormat(info->srctype) &&
         (info->desttype == ryxRAW || ryx::isFilterFormat(info->desttype));
}

bool readerUsable(ryx_info *info) {
  if (info->srctype == ryxRAW) {
    if (ryx::sourceRowBytes(info) > 0 && info->srcheight > 0) return true;
    ryxError(info, "Raw rows need a layout, a width and a height.");
    return false;
  }
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (b && !b->readLine && !b->toFrame) ryx::errorf(info, "Module %s cannot read.", b->file.c_str());
  return b && (b->readLine || b->toFrame);
}

bool writerUsable(ryx_info *info) {
  if (info->desttype == ryxRAW) return true;
  const RyxBinding *b = ryx::bind(info, ryx::chainedBaseFormat(info->desttype));
  if (b && !b->writeLine) ryx::errorf(info, "Module %s cannot write.", b->file.c_str());
  if (!b || !b->writeLine) return false;
  return !ryx::isChainedFormat(info->desttype) || ryx::bind(info, ryxASC85);
}

/* Bits per sample of the rows the reader delivers. */
int32_t deliveredBits(const ryx_info *info, int32_t layout) {
  if (layout == ryxRAWBILEVEL || layout == ryxRAWCMYK1) return 1;
  if (info->srctype == ryxRAW) return info->srcbitspersample;
  return info->srcbitspersample == 16 && info->destbitspersample == 16 ? 16 : 8;
}

/* Describes the reader's rows as the raw source of the writer record. */
bool describeRows(ryx_info *info, ryx_info *writer, int64_t &rowBytes) {
  int32_t layout = ryxGetColorSpaceIfConvertedToRaw(info);
  if (layout == ryxRAWNONE) {
    ryxError(info, "The source's colour space cannot be translated.");
    return false;
  }
  int32_t bits = deliveredBits(info, layout);
  int32_t channels = info->srctype == ryxRAW ? info->rawchannels : info->srcsamplesperpixel;
  writer->srcbitspersample = bits;
  writer->rawchannels = channels;
  /* Rows read turned by a quarter turn exchange width and height. */
  bool sideways = info->srctype != ryxRAW && (info->srcrotate == 90 || info->srcrotate == 270);
  int32_t width = sideways ? info->srcheight : info->srcwidth;
  int32_t height = sideways ? info->srcwidth : info->srcheight;
  if (!ryxSetRawSourceInfo(writer, layout, width, height)) return false;
  writer->srcbitspersample = bits;
  writer->rawblackis1 =
      info->srctype == ryxRAW ? info->rawblackis1 : info->srccolorspace == ryxCSBILEVELBLACK1;
  writer->srcxdpi = info->srcxdpi;
  writer->srcydpi = info->srcydpi;
  if (!writer->destcompression) writer->destcompression = info->srccompression;
  rowBytes = info->srctype != ryxRAW && info->linesize > 0 ? info->linesize
                                                           : ryx::rawRowBytes(layout, width, bits, channels);
  if (rowBytes <= 0) {
    ryxError(info, "The source's rows cannot be described.");
    return false;
  }
  return true;
}

bool pumpRows(ryx_info *info, ryx_info *writer) {
  int64_t rowBytes = 0;
  if (!describeRows(info, writer, rowBytes)) return false;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  auto n = static_cast<int32_t>(rowBytes);
  for (int32_t r = 0; r < writer->srcheight; ++r)
    if (!ryxReadNextScanLine(info, row.data(), n) || !ryxWriteNextScanLine(writer, row.data(), n))
      return false;
  return true;
}

bool pumpBytes(ryx_info *info, ryx_info *writer) {
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (!b || !b->readLine || !ryxSetRawSourceInfo(writer, ryxRAWGRAY, 1, INT32_MAX)) return false;
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(4096);
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  for (;;) {
    size_t errorsBefore = ryx::errorCount(info);
    int32_t n;
    {
      RyxModuleCall call(info);
      n = b->readLine(info, chunk.data(), static_cast<int32_t>(chunk.size()));
    }
    if (n < 0 || n > static_cast<int32_t>(chunk.size()) || ryx::errorCount(info) > errorsBefore) return false;
    if (n == 0) return ryx::finishOutput(writer);
    if (!ryxWriteNextScanLine(writer, chunk.data(), n)) return false;
  }
}

/* A raw buffer encoded whole into a new ASCII85 block goes through the
 * module's one-call encoder when it has one: 1 or 0 for its result, -1 when
 * the translation takes the row pump instead. */
int encodeBufferWhole(ryx_info *info) {
  if (info->srctype != ryxRAW || info->src != ryxBUFFER || info->dest != ryxBUFFER ||
      info->desttype != ryxASC85 || info->srcoffset != 0 || info->concatenate ||
      ryx::sourceRowBytes(info) * info->srcheight != static_cast<int64_t>(info->srcsize))
    return -1;
  const RyxBinding *b = ryx::bind(info, ryxASC85);
  auto whole = b ? reinterpret_cast<int (*)(ryx_info *)>(dlsym(b->lib, "ryxToASC85")) : nullptr;
  if (!whole) return -1;
  info->host->destPrepared = true;
  info->host->destFinished = true;
  return whole(info) ? 1 : 0;
}

/* Offers the page to the source module's page copy, which writes the data
 * it stores when the destination (the source's own format, or a bare stream
 * of the page's coding) can hold it as it is: 1 copied, 0 failed, -1 the
 * rows must be pumped. */
bool bareStream(int32_t format) { return format == ryxJPEG || format == ryxG4; }

int offerPageCopy(ryx_info *info, ryx_info *writer) {
  if (info->srctype == ryxRAW || info->state != ryxINITEDREAD || info->host->frame.block) return -1;
  if (writer->desttype != info->srctype && !bareStream(writer->desttype)) return -1;
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (!b || !b->copyPage) return -1;
  if (writer->destcompression && writer->destcompression != info->srccompression) return -1;
  if (info->srcbitspersample == 16 && writer->destbitspersample != 16) return -1;
  if (!ryx::prepareOutput(writer)) return 0;
  return b->copyPage(info, writer);
}

/* A JPEG source going to a JPEG-compressed TIFF is offered whole to the
 * TIFF module, which wraps the stream as the page's one strip with its own
 * tables: 1 wrapped, 0 failed, -1 the rows must be pumped (progressive or
 * arithmetic coding, sampling a TIFF cannot name, a turn asked). The
 * stream is read through first, as its reader would read it: a stream the
 * reader refuses fails here, one it reads only past damage is decoded (a
 * TIFF reader would meet the damage in the strip), and a source that cannot
 * be read twice is decoded too. A caller that checked the stream on the
 * record before is not made to wait for a second reading. */
int offerJpegWrap(ryx_info *info, ryx_info *writer) {
  if (info->srctype != ryxJPEG || writer->desttype != ryxTIFF || writer->destcompression != ryxTIFFCOMPJPEG ||
      info->srcrotate != 0 || info->state != ryxINITEDREAD || info->host->frame.block)
    return -1;
  const RyxBinding *b = ryx::bind(writer, ryxTIFF);
  auto wrap =
      b ? reinterpret_cast<int (*)(ryx_info *, ryx_info *)>(dlsym(b->lib, "ryxTIFFWrapJPEG")) : nullptr;
  if (!wrap) return -1;
  const int verdict = ryx::checkedSourceStream(info);
  if (verdict != 1) return verdict == 0 ? 0 : -1;
  if (!ryx::prepareOutput(writer)) return 0;
  size_t errorsBefore = ryx::errorCount(writer);
  int wrapped = wrap(info, writer);
  if (wrapped < 0 && ryx::errorCount(writer) > errorsBefore) return 0;
  if (wrapped < 0) {
    /* The wrap read the file through: the rows are read from its start. */
    ryx::endReader(info);
    info->host->infoRead = false;
    if (!ryxGetImageInfo(info)) return 0;
  }
  return wrapped;
}

/* A bare JPEG or G4 destination with a compression set, written from a
 * source of another format, asks for the page's stored data: a page that
 * cannot be copied fails instead of being encoded anew. */
int copyPage(ryx_info *info, ryx_info *writer) {
  const bool storedOnly = bareStream(writer->desttype) && info->srctype != ryxRAW &&
                          writer->desttype != info->srctype && writer->destcompression != 0;
  int copied = offerPageCopy(info, writer);
  if (copied < 0 && storedOnly) {
    ryxError(info, "The page's stored data cannot be copied as it is.");
    return 0;
  }
  return copied;
}

/* A translation to the source's own format with the rows asked turned is
 * offered whole to the source module first (JPEG turns losslessly). */
bool offersWholeTurn(const ryx_info *info) {
  return (info->srcrotate != 0 || info->srctranspose) && info->srctype != ryxRAW &&
         ryx::chainedBaseFormat(info->desttype) == info->srctype;
}

/* A record over the same source that writes its result to a block of its
 * own. */
ryx_info *newTurnRecord(ryx_info *info, uint8_t **block, uint32_t *length) {
  ryx_info *turner = ryx::newChildWriter(info);
  if (!turner) return nullptr;
  turner->srctype = info->srctype;
  turner->src = info->src;
  turner->srcfp = info->srcfp;
  turner->fpflags |= 2u;
  turner->srcoffset = info->srcoffset;
  turner->srcbuffer = info->srcbuffer;
  turner->srcsize = info->srcsize;
  turner->srcfn = info->srcfn;
  turner->srcfnptr = info->srcfnptr;
  turner->srcfnbufsize = info->srcfnbufsize;
  turner->srcrotate = info->srcrotate;
  turner->srctranspose = info->srctranspose;
  turner->desttype = info->srctype;
  turner->destfp = nullptr;
  turner->destfilename = nullptr;
  turner->fpflags &= static_cast<uint8_t>(~1u);
  if (!ryxSetDestinationBuffer(turner, block, length) || !ryx::prepareOutput(turner)) {
    ryx::adoptMessages(info, turner);
    ryxDestroyInfo(&turner);
    return nullptr;
  }
  return turner;
}

/* 1: the turned file is in the destination; 0: failure; -1: the rows are to
 * be turned and written instead, with the coding the module chose. */
int turnWholeFile(ryx_info *info) {
  const RyxBinding *b = ryx::bind(info, info->srctype);
  if (!b || !b->transform) return b ? -1 : 0;
  ryx::endReader(info);
  info->host->infoRead = false;
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ryx_info *turner = newTurnRecord(info, &block, &length);
  if (!turner) return 0;
  const RyxBinding *own = ryx::bind(turner, turner->srctype);
  int result = own && own->transform ? own->transform(turner) : 0;
  if (result == 1) result = ryx::finishOutput(turner) ? 1 : 0;
  if (result < 0) {
    info->destqtableset = turner->destqtableset;
    memcpy(info->destqtable, turner->destqtable, sizeof info->destqtable);
    info->destsubsamplingcount = turner->destsubsamplingcount;
    memcpy(info->destsubsamplingh, turner->destsubsamplingh, sizeof info->destsubsamplingh);
    memcpy(info->destsubsamplingv, turner->destsubsamplingv, sizeof info->destsubsamplingv);
  }
  ryx::adoptMessages(info, turner);
  ryxDestroyInfo(&turner);
  if (result == 1) result = ryx::writeWholeOutput(info, block, length) && ryx::finishOutput(info) ? 1 : 0;
  if (block) info->freefn(block);
  return result;
}

/* Translates the current page into the destination, as a further page when
 * append is set. */
bool translatePage(ryx_info *info, bool append) {
  ryx_info *writer = ryx::newChildWriter(info);
  if (!writer) return false;
  if (append) {
    writer->destmode = ryxDESTAPPEND;
    off_t end = -1;
    if (writer->destfp &&
        (fseeko(writer->destfp, 0, SEEK_END) != 0 || (end = ftello(writer->destfp)) < 0 || end > INT32_MAX)) {
      ryxError(info, "Unable to append to the destination file.");
      ryxDestroyInfo(&writer);
      return false;
    }
    writer->destoffset = static_cast<int32_t>(end < 0 ? 0 : end);
  }
  // A failed allocation while the page is written still destroys the
  // writer below.
  bool ok = ryx::guardMemory(info, [&] {
              int copied = pumpsBytes(info) ? -1 : offerJpegWrap(info, writer);
              if (copied < 0 && !pumpsBytes(info)) copied = copyPage(info, writer);
              if (copied >= 0) return copied == 1 ? 1 : 0;
              return (pumpsBytes(info) ? pumpBytes(info, writer) : pumpRows(info, writer)) ? 1 : 0;
            }) == 1;
  if (writer->host->destPrepared)
    ok = ryx::finishOutput(writer) && ok;
  else if (ok)
    ok = false;
  ryx::adoptMessages(info, writer);
  ryxDestroyInfo(&writer);
  return ok;
}

/* Closes a file the library opened for the destination once every page is
 * in it; a failed translation (ok false) puts nothing in the file's place,
 * and a file added to is put back as it was once its stream is closed (a
 * byte still buffered would otherwise land after the file was cut back). */
bool closeTranslatedFile(ryx_info *info, bool ok) {
  info->host->destPrepared = true;
  info->host->destFinished = true;
  if (!ok && info->host->destStaging) ryx::closeDestination(info);
  return ryx::finishOutputFile(info) && ok;
}

}  // namespace

extern "C" {

RYX_API int ryxCheckTranslate(ryx_info *info) {
  if (!info) return ryxTRANSLATEINVALID;
  if (!info->srctype || !info->desttype || !sourceSet(info) || !destinationSet(info)) {
    ryxError(info, "A translation needs a source and a destination with their formats.");
    return ryxTRANSLATEINVALID;
  }
  if (info->host->destPrepared) {
    ryxError(info, "The destination has already been written.");
    return ryxTRANSLATEINVALID;
  }
  if (info->concatenate && info->dest != ryxFILE) {
    ryxError(info, "Pages can only be concatenated into a file.");
    return ryxTRANSLATEINVALID;
  }
  if (info->srctype == ryxRAW && !readerUsable(info)) return ryxTRANSLATEINVALID;
  /* Only a module's Transform transposes, and it does not turn as well. */
  if (info->srctranspose && (info->srcrotate != 0 || !offersWholeTurn(info))) {
    ryxError(info,
             "Only a whole file translated into its own format can be transposed, and it is not turned too.");
    return ryxTRANSLATEUNSUPPORTED;
  }
  if (!readerUsable(info) || !writerUsable(info)) return ryxTRANSLATEUNSUPPORTED;
  return ryxTRANSLATEOK;
}

static int ryxTranslateUnguarded(ryx_info *info) {
  if (!info || ryxCheckTranslate(info) != ryxTRANSLATEOK) return 0;
  if (pumpsBytes(info)) {
    bool ok = translatePage(info, false);
    return closeTranslatedFile(info, ok) ? 1 : 0;
  }
  if (offersWholeTurn(info)) {
    int turned = turnWholeFile(info);
    if (turned < 0 && info->srctranspose) {
      ryxError(info, "The image cannot be transposed without decoding it.");
      turned = 0;
    }
    if (turned >= 0) return closeTranslatedFile(info, turned == 1) ? 1 : 0;
  }
  if (!info->host->infoRead && !ryxGetImageInfo(info)) return 0;
  int whole = encodeBufferWhole(info);
  if (whole >= 0) return whole;
  int32_t first = info->srccurrentpage > 0 ? info->srccurrentpage : 1;
  int32_t last = first;
  if (info->extractpage > 0) {
    first = last = info->extractpage;
  } else if (info->concatenate) {
    first = 1;
    last = info->srcpagecount;
  }
  bool ok = true;
  for (int32_t page = first; ok && page <= last; ++page) {
    bool restart = page != info->srccurrentpage || info->state == ryxREADINGLINES || info->host->frame.block;
    if (info->srctype != ryxRAW && restart && !ryxSetCurrentPage(info, page))
      ok = false;
    else
      ok = translatePage(info, page > first);
  }
  return closeTranslatedFile(info, ok) ? 1 : 0;
}

RYX_API int ryxTranslate(ryx_info *info) {
  if (!info) return 0;
  return ryx::guardMemory(info, [&] { return ryxTranslateUnguarded(info); });
}

}  // extern "C"

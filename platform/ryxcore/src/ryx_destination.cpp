/* The destination of a record: the destination kinds, raw rows written by
 * the library itself, rows handed to the module of the destination format,
 * the ASCII85 stage behind JPEG and G4 writers, and finishing an output. */
#include <errno.h>

#include "ryx_host.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Stands in as the file name when the stream was not opened by the record itself. Its const is
// cast away on assignment, so the text must never be written through destfilename.
const char *const kCallerStream = "dummyfile";

bool destinationSet(ryx_info *info) {
  if (info->dest == ryxFILE || info->dest == ryxFUNCTION || info->dest == ryxBUFFER ||
      info->dest == ryxBOUNDEDBUFFER)
    return true;
  ryxError(info, "No destination has been set.");
  return false;
}

/* A new destination is taken only before the first row is written. */
bool replaceDestination(ryx_info *info) {
  if (info->host->destPrepared) {
    ryxError(info, "The destination cannot change once rows have been written.");
    return false;
  }
  // This has to come before the fields are cleared, since it needs destfp and the staging to
  // release the previous file.
  ryx::closeDestination(info);
  info->destfilename = nullptr;
  info->destoffset = 0;
  info->destmode = ryxDESTNEW;
  info->destbuffer = nullptr;
  info->destbuffersize = 0;
  info->destdatasize = nullptr;
  info->destfn = nullptr;
  info->destfnptr = nullptr;
  info->destfnbufsize = 0;
  // Bit 0 marks a stream lent by the caller; ryxSetDestinationFilePtr sets it again when it
  // applies.
  info->fpflags &= static_cast<uint8_t>(~1u);
  return true;
}

// Declared early because preparing a record can create a child record that is prepared by the same
// function.
bool prepareDestination(ryx_info *info);
bool writeRawBytes(ryx_info *info, const uint8_t *bytes, int32_t n);

/* Hands an ASCII85 writer's text to the raw sink record that holds the
 * caller's destination. */
int32_t feedSink(const uint8_t *bytes, int32_t size, void *user) {
  // The writer compares the returned count with what it sent, so a partial write is reported as 0.
  return writeRawBytes(static_cast<ryx_info *>(user), bytes, size) ? size : 0;
}

/* The ASCII85 module writes its text to a function only. For any other
 * destination kind a raw sink record takes the caller's destination over,
 * and the writer's text goes to it; finishing the writer finishes the sink. */
bool routeAscii85Text(ryx_info *info) {
  if (info->desttype != ryxASC85 || info->dest == ryxFUNCTION) return true;
  // The child copies the destination fields, so it must be created before they are overwritten
  // below.
  ryx_info *sink = ryx::newChildWriter(info);
  if (!sink) return false;
  // Being raw, the sink passes through routeAscii85Text unchanged, so no further record is stacked
  // below it.
  sink->desttype = ryxRAW;
  if (!prepareDestination(sink)) {
    // The child's messages are taken over before it is destroyed; otherwise the reason for the
    // failure would be lost with it.
    ryx::adoptMessages(info, sink);
    ryxDestroyInfo(&sink);
    return false;
  }
  // From here finishOutput finds the sink through host->chain and finishes it after the writer.
  info->host->chain = sink;
  info->dest = ryxFUNCTION;
  info->destfn = feedSink;
  info->destfnptr = sink;
  info->destfnbufsize = 4096;  // the encoder's buffer: lines of eight groups
  // The caller's slots now belong to the sink alone, which fills them when it is finished.
  info->destbuffer = nullptr;
  info->destdatasize = nullptr;
  return true;
}

// Runs as the destination function of the record's own writer; the count returned by the ASCII85
// module goes back to that writer unchanged.
int32_t feedChain(const uint8_t *bytes, int32_t size, void *user) {
  auto *chain = static_cast<ryx_info *>(user);
  const RyxBinding *b = ryx::bind(chain, ryxASC85);
  if (!b || !b->writeLine) return 0;
  return b->writeLine(chain, bytes, size);
}

/* Puts an ASCII85 writer on the caller's destination and points the record's
 * own writer at it. */
bool startChain(ryx_info *info) {
  ryx_info *chain = ryx::newChildWriter(info);
  if (!chain) return false;
  chain->desttype = ryxASC85;
  // The length of the encoded data is not known in advance, so the largest int32 value is given;
  // the chain is ended by finishOutput and not by a row count.
  ryxSetRawSourceInfo(chain, ryxRAWGRAY, 1, INT32_MAX);
  const RyxBinding *b = ryx::bind(chain, ryxASC85);
  if (!b || !b->writeLine) {
    if (b) ryxError(chain, "Module libryxasc.so cannot write.");
    ryx::adoptMessages(info, chain);
    ryxDestroyInfo(&chain);
    return false;
  }
  // Preparing the ASCII85 record may add a raw sink below it. For a buffer destination the data
  // then runs from the record's writer through feedChain to the ASCII85 writer, and through
  // feedSink into the buffer.
  if (!prepareDestination(chain)) {
    ryx::adoptMessages(info, chain);
    ryxDestroyInfo(&chain);
    return false;
  }
  info->host->chain = chain;
  info->dest = ryxFUNCTION;
  info->destfn = feedChain;
  info->destfnptr = chain;
  info->destfnbufsize = 0;
  info->destbuffer = nullptr;
  info->destdatasize = nullptr;
  return true;
}

/* Sets the caller's slots and the counters before the first byte is
 * written. */
bool prepareDestination(ryx_info *info) {
  // Every row write passes here, but the slots and counters are set only once; resetting them
  // later would discard rows already collected.
  if (info->host->destPrepared) return true;
  info->host->destPrepared = true;
  switch (info->dest) {
    // The slots read null and zero until handOverWorkBuffer fills them, so an output that stops
    // early does not leave the caller with stray values.
    case ryxBUFFER:
      *static_cast<uint8_t **>(info->destbuffer) = nullptr;
      *info->destdatasize = 0;
      ryxResetWorkBuffer(info);
      break;
    // The length slot holds the capacity while writing and is lowered to the real size at the end:
    // with a capacity of 1000 and 300 bytes written it goes from 1000 to 300.
    case ryxBOUNDEDBUFFER:
      info->datasize = 0;
      info->curp = static_cast<uint8_t *>(info->destbuffer);
      *info->destdatasize = info->destbuffersize;
      break;
    case ryxFILE:
      /* A pipe or a device cannot be positioned; written from the start,
       * it needs not be. */
      if (fseeko(info->destfp, info->destoffset, SEEK_SET) != 0 &&
          !(errno == ESPIPE && info->destoffset == 0)) {
        ryxError(info, "Unable to position the destination file.");
        return false;
      }
      break;
    default:
      break;
  }
  if (ryx::isChainedFormat(info->desttype)) return startChain(info);
  return routeAscii85Text(info);
}

// Splits the data into pieces of at most chunk bytes: 10000 bytes with the default of 4096 go out
// as 4096, 4096 and 1808. Any return value other than the piece's size stops the output, and
// pieces already delivered are not taken back.
bool writeFunctionBytes(ryx_info *info, const uint8_t *bytes, int32_t n) {
  int32_t chunk = info->destfnbufsize > 0 ? info->destfnbufsize : 4096;
  for (int32_t done = 0; done < n;) {
    int32_t part = std::min(chunk, n - done);
    if (info->destfn(bytes + done, part, info->destfnptr) != part) {
      ryxError(info, "The destination function did not take the data.");
      return false;
    }
    done += part;
  }
  return true;
}

/* Writes bytes of raw rows to the destination kind. */
bool writeRawBytes(ryx_info *info, const uint8_t *bytes, int32_t n) {
  // Each adaptor returns the number of bytes it took, so anything short of n is a failure. A
  // bounded buffer may by then hold the part that did fit.
  switch (info->dest) {
    case ryxFILE:
      if (writeDestFile(bytes, n, info) == n) return true;
      ryxError(info, "Unable to write to the destination file.");
      return false;
    case ryxBUFFER:
      if (appendWorkBuffer(bytes, n, info) == n) return true;
      ryxError(info, "Memory allocation error.");
      return false;
    case ryxBOUNDEDBUFFER:
      if (writeBoundedBuffer(bytes, n, info) == n) return true;
      ryxError(info, "The destination buffer is full.");
      return false;
    case ryxFUNCTION:
      return writeFunctionBytes(info, bytes, n);
    default:
      return false;
  }
}

/* Gives a block left in the work buffer to the caller's slots, shrunk to its
 * data. */
bool handOverWorkBuffer(ryx_info *info) {
  if (info->dest != ryxBUFFER || !info->buffer) return true;
  uint8_t *block = info->buffer;
  uint32_t size = info->datasize;
  // An empty output gives the caller a null pointer and length 0, which also avoids reallocating
  // to size zero.
  if (size == 0) {
    info->freefn(block);
    block = nullptr;
  } else if (size < info->buffersize) {
    // A failed shrink is harmless to the result, because the larger block still holds the data and
    // is handed over as it is.
    auto *shrunk = static_cast<uint8_t *>(info->reallocfn(block, size));
    if (shrunk) block = shrunk;
  }
  *static_cast<uint8_t **>(info->destbuffer) = block;
  *info->destdatasize = size;
  // The block now belongs to the caller, so the record must forget it and not free or extend it
  // later.
  ryxResetWorkBuffer(info);
  return true;
}

}  // namespace

namespace ryx {

// Sends a complete output in one call. It leaves handing over the work buffer and closing the file
// to finishOutput.
bool writeWholeOutput(ryx_info *info, const uint8_t *bytes, uint32_t size) {
  if (!::prepareDestination(info)) return false;
  for (uint32_t done = 0; done < size;) {
    // The writers take a signed 32-bit count, so large sizes are split: 3000000000 bytes go out as
    // two parts of 1073741824 and one of 852516352.
    auto part = static_cast<int32_t>(std::min<uint32_t>(size - done, 1u << 30));
    if (!writeRawBytes(info, bytes + done, part)) return false;
    done += static_cast<uint32_t>(part);
  }
  if (info->dest == ryxBOUNDEDBUFFER && info->datasize < *info->destdatasize)
    *info->destdatasize = info->datasize;
  return true;
}

// Abandons a destination without committing it. Only a stream opened by the record is closed; a
// caller's stream is merely forgotten.
void closeDestination(ryx_info *info) {
  if (info->host->destOwnStream && info->destfp) fclose(info->destfp);
  info->host->destOwnStream = false;
  info->destfp = nullptr;
  if (info->host->destStaging) uvo_DropOutput(info->host->destStaging.get());
  info->host->destStaging.reset();
}

// Does its work once per record; a repeated call returns true at once, so the result of the first
// call is the one that tells how the output ended.
bool finishOutput(ryx_info *info) {
  ryx_host *host = info->host;
  if (host->destFinished) return true;
  host->destFinished = true;
  // Several steps below report trouble only as messages, so success is judged by whether the error
  // count has grown.
  size_t errorsBefore = errorCount(info);
  if (info->desttype != ryxRAW) {
    int32_t code = chainedBaseFormat(info->desttype);
    // Only modules already bound to this record are looked at, and only the one for the base
    // format is asked to clean up.
    for (const RyxBinding &b : host->bindings)
      if (b.code == code && b.destroy) b.destroy(info);
    info->state = ryxDEFAULTSTATE;
    info->linecount = 0;
  }
  // The chain is finished after the record's own writer, since that writer may still pass data
  // down while it is being destroyed.
  if (host->chain) {
    finishOutput(host->chain);
    adoptMessages(info, host->chain);
  }
  handOverWorkBuffer(info);
  if (info->desttype == ryxRAW && info->dest == ryxBOUNDEDBUFFER && info->datasize < *info->destdatasize)
    *info->destdatasize = info->datasize;
  finishOutputFile(info);
  return errorCount(info) == errorsBefore;
}

bool finishOutputFile(ryx_info *info) {
  ryx_host *host = info->host;
  bool closed = true;
  /* A format module may have closed the file itself. */
  if (info->destfp) {
    // Closing or flushing can be the first moment a buffered write fails, so the result counts as
    // part of the output. A caller's stream is flushed and left open.
    closed = host->destOwnStream ? fclose(info->destfp) == 0 : fflush(info->destfp) == 0;
    // The stream is gone after fclose even when it reports failure, so the pointer is cleared in
    // either case to prevent a second close.
    if (host->destOwnStream) {
      info->destfp = nullptr;
      host->destOwnStream = false;
    }
    if (!closed) ryxError(info, "Unable to finish the destination file.");
  }
  // The error count is compared with the one taken when the file was opened, so errors recorded
  // before that do not hold back a good output.
  if (host->destStaging) {
    /* Only a complete output replaces the file; a failed one leaves it. */
    if (closed && errorCount(info) == host->destErrorsAtOpen &&
        uvo_CommitOutput(host->destStaging.get()) != 0) {
      ryx::errorf(info, "Unable to put the destination file %s in place.", host->destStaging->target);
      closed = false;
    }
    uvo_DropOutput(host->destStaging.get());
    host->destStaging.reset();
  }
  return closed;
}

bool prepareOutput(ryx_info *info) { return prepareDestination(info); }

/* The mode the destination is written in. A caller's stream has no mode
 * of its own: asked to concatenate, it receives the pages after the TIFF it
 * holds, as a file opened for concatenation does. */
static int32_t concatenationMode(const ryx_info *info) {
  if (info->concatenate && info->destmode == ryxDESTNEW && info->dest == ryxFILE && (info->fpflags & 1u) &&
      !info->host->destOwnStream)
    return ryxDESTCONCATENATE;
  return info->destmode;
}

// Creates a record that writes to the parent's destination with the parent's output settings.
// Pointers are shared and not duplicated, so the parent's slots and stream must outlive the child.
// The caller must destroy the child or store it in host->chain.
ryx_info *newChildWriter(ryx_info *parent) {
  ryx_info *child = _ryxCreateInfo(parent->allocfn, parent->freefn, parent->reallocfn, nullptr, nullptr,
                                   nullptr, 0, RYX_VERSION_MAJOR, RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (!child) {
    ryxError(parent, "Memory allocation error.");
    return nullptr;
  }
  ryxUseDefaultHandlers(child);
  child->host->imageMemoryLimit = parent->host->imageMemoryLimit;
  child->desttype = parent->desttype;
  child->dest = parent->dest;
  // The stream is shared but destOwnStream is not passed on: finishing the child flushes the
  // stream, and closing it remains the parent's task.
  child->destfp = parent->destfp;
  if (parent->destfp) {
    child->destfilename = const_cast<char *>(kCallerStream);
    child->fpflags |= 1u;
  }
  child->destoffset = parent->destoffset;
  child->destbuffer = parent->destbuffer;
  child->destbuffersize = parent->destbuffersize;
  child->destdatasize = parent->destdatasize;
  child->destfn = parent->destfn;
  child->destfnptr = parent->destfnptr;
  child->destfnbufsize = parent->destfnbufsize;
  child->destbitspersample = parent->destbitspersample;
  child->destxdpi = parent->destxdpi;
  child->destydpi = parent->destydpi;
  child->destqualityset = parent->destqualityset;
  child->destquality = parent->destquality;
  child->destpredictor = parent->destpredictor;
  // The mode is settled from the parent's state, because the child's flags mark every inherited
  // stream as a caller's stream, even one the parent opened by name.
  child->destmode = concatenationMode(parent);
  child->destorientation = parent->destorientation;
  child->destcompression = parent->destcompression;
  child->destt6options = parent->destt6options;
  child->destfaxmode = parent->destfaxmode;
  child->destsubsamplingcount = parent->destsubsamplingcount;
  memcpy(child->destsubsamplingh, parent->destsubsamplingh, sizeof child->destsubsamplingh);
  memcpy(child->destsubsamplingv, parent->destsubsamplingv, sizeof child->destsubsamplingv);
  child->destqtableset = parent->destqtableset;
  memcpy(child->destqtable, parent->destqtable, sizeof child->destqtable);
  child->destmetadata = parent->destmetadata;
  child->keepimageconfig = parent->keepimageconfig;
  return child;
}

}  // namespace ryx

extern "C" {

RYX_API int ryxSetDestinationType(ryx_info *info, int32_t type) {
  if (!info) return 0;
  if (!ryx::isKnownFormat(type)) {
    ryx::errorf(info, "Unknown destination format %d.", type);
    return 0;
  }
  if (info->host->destPrepared) {
    ryxError(info, "The destination cannot change once rows have been written.");
    return 0;
  }
  // The format may be set before or after the destination, as the two are first combined in
  // prepareDestination.
  info->desttype = type;
  return 1;
}

// Arguments are checked before the old destination is given up; a failure after replaceDestination
// leaves the record without the earlier file. Each later failure closes what was opened and drops
// the staging before returning 0.
RYX_API int ryxSetDestinationFile2(ryx_info *info, const char *filename, int32_t mode) {
  if (!info || !filename || !*filename) return 0;
  if (mode != ryxDESTNEW && mode != ryxDESTAPPEND && mode != ryxDESTCONCATENATE) {
    ryx::errorf(info, "Unknown destination file mode %d.", mode);
    return 0;
  }
  if (!replaceDestination(info)) return 0;
  /* A new file is written beside the one it replaces; pages are added to an
   * existing file where it is, its old length and the bytes a writer
   * changes before it kept, so that a failure puts it back as it was. */
  std::unique_ptr<uvo_OutputStaging> staging;
  const char *written = filename;
  // A name on the temporary file list is written directly, without staging.
  if (!uvo_TempFileIsListed(filename)) {
    staging.reset(new (std::nothrow) uvo_OutputStaging());
    if (!staging) {
      ryxError(info, "Memory allocation error.");
      return 0;
    }
    const int how = mode == ryxDESTNEW ? uvo_StageOutput(filename, staging.get())
                                       : uvo_StageAppend(filename, staging.get());
    if (how < 0) {
      ryx::errorf(info, "Unable to open destination file %s.", filename);
      return 0;
    }
    // An empty temp name means the data goes straight to the file the caller named.
    if (staging->temp[0] != '\0') written = staging->temp;
    /* A file too large to be added to is refused before anything is
     * written to it. */
    if (staging->inPlace && staging->appendFrom > INT32_MAX) {
      uvo_DropOutput(staging.get());
      ryx::errorf(info, "Unable to append to destination file %s.", filename);
      return 0;
    }
  }
  // Adding pages needs the old content, so the file is opened without truncation. If that gives no
  // stream, as with a file that does not exist yet, an empty one is created and end stays 0.
  FILE *fp = mode == ryxDESTNEW ? nullptr : fopen(written, "r+b");
  bool existing = fp != nullptr;
  if (!fp) fp = fopen(written, "w+b");
  if (!fp) {
    if (staging) uvo_DropOutput(staging.get());
    ryx::errorf(info, "Unable to open destination file %s.", filename);
    return 0;
  }
  off_t end = 0;
  // The end becomes destoffset, an int32, so a length of 2147483647 is still accepted and one byte
  // more is refused.
  if (existing && (fseeko(fp, 0, SEEK_END) != 0 || (end = ftello(fp)) < 0 || end > INT32_MAX)) {
    fclose(fp);
    if (staging) uvo_DropOutput(staging.get());
    ryx::errorf(info, "Unable to append to destination file %s.", filename);
    return 0;
  }
  // Copying the name can throw while fp and the staging are held, so the exception is caught here,
  // where both can be released.
  try {
    info->host->destName = written;
  } catch (const std::bad_alloc &) {
    fclose(fp);
    if (staging) uvo_DropOutput(staging.get());
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  // Only a staging that has a temporary file or an in-place record is kept for finishOutputFile;
  // any other is freed when the function returns.
  if (staging && (staging->temp[0] != '\0' || staging->inPlace)) {
    info->host->destStaging = std::move(staging);
    info->host->destErrorsAtOpen = ryx::errorCount(info);
  }
  // This points into destName, so it becomes invalid once that string is changed.
  info->destfilename = &info->host->destName[0];
  info->destfp = fp;
  info->host->destOwnStream = true;
  info->destoffset = static_cast<int32_t>(end);
  info->destmode = mode;
  info->dest = ryxFILE;
  return 1;
}

RYX_API int ryxSetDestinationFile(ryx_info *info, const char *filename) {
  return ryxSetDestinationFile2(info, filename, ryxDESTNEW);
}

RYX_API int ryxSetDestinationFilePtr(ryx_info *info, FILE *fp) {
  if (!info || !fp || !replaceDestination(info)) return 0;
  // The current position becomes destoffset, and prepareDestination returns to it before the first
  // write. A stream whose position cannot be told or exceeds an int32 is refused.
  off_t at = ftello(fp);
  if (at < 0 || at > INT32_MAX) {
    ryxError(info, "The destination stream has no usable position.");
    return 0;
  }
  info->destfp = fp;
  info->destfilename = const_cast<char *>(kCallerStream);
  info->fpflags |= 1u;
  info->destoffset = static_cast<int32_t>(at);
  info->dest = ryxFILE;
  return 1;
}

// Both pointers are kept and written at the first row and at the end, so they must stay valid
// until the output is finished. The block then belongs to the caller.
RYX_API int ryxSetDestinationBuffer(ryx_info *info, uint8_t **block, uint32_t *length) {
  if (!info || !block || !length || !replaceDestination(info)) return 0;
  info->destbuffer = block;
  info->destdatasize = length;
  info->dest = ryxBUFFER;
  return 1;
}

RYX_API int ryxSetDestinationBoundedBuffer(ryx_info *info, uint8_t *buffer, uint32_t capacity,
                                           uint32_t *written) {
  if (!info || !buffer || !written || !replaceDestination(info)) return 0;
  info->destbuffer = buffer;
  info->destbuffersize = capacity;
  info->destdatasize = written;
  info->dest = ryxBOUNDEDBUFFER;
  return 1;
}

// A chunksize of 0 is accepted and means pieces of up to 4096 bytes for raw output. The function
// must return the size it was given, or writing stops.
RYX_API int ryxSetDestinationFunction(ryx_info *info, ryx_writefn fn, int32_t chunksize, void *userptr) {
  if (!info || !fn || chunksize < 0 || !replaceDestination(info)) return 0;
  info->destfn = fn;
  info->destfnptr = userptr;
  info->destfnbufsize = chunksize;
  info->dest = ryxFUNCTION;
  return 1;
}

static int ryxWriteNextScanLineUnguarded(ryx_info *info, const uint8_t *bytes, int32_t size) {
  if (!info) return 0;
  ryx_host *host = info->host;
  if (!bytes || size <= 0) {
    ryxError(info, "A row write needs bytes and a size.");
    return 0;
  }
  if (info->srctype != ryxRAW || info->srcheight <= 0) {
    ryxError(info, "Rows are written from raw rows described with ryxSetRawSourceInfo.");
    return 0;
  }
  if (!info->desttype) {
    ryxError(info, "No destination format has been set.");
    return 0;
  }
  if (!destinationSet(info)) return 0;
  // The row count comes from the source description, and a finished output accepts no more rows
  // even if fewer were written.
  if (host->destFinished || host->rowsWritten >= info->srcheight) {
    ryxError(info, "Every row of the output has been written.");
    return 0;
  }
  // The first row to get this far fixes the destination and format; the setters refuse changes
  // afterwards.
  if (!prepareDestination(info)) return 0;
  if (info->desttype == ryxRAW) {
    if (!writeRawBytes(info, bytes, size)) return 0;
  } else {
    const RyxBinding *b = ryx::bind(info, ryx::chainedBaseFormat(info->desttype));
    if (!b) return 0;
    if (!b->writeLine) {
      ryx::errorf(info, "Module %s cannot write rows.", b->file.c_str());
      return 0;
    }
    // A module's own message is preferred; the general one is added only if the module failed
    // without reporting anything.
    size_t errorsBefore = ryx::errorCount(info);
    if (b->writeLine(info, bytes, size) != size) {
      if (ryx::errorCount(info) == errorsBefore)
        ryx::errorf(info, "Module %s did not take the row.", b->file.c_str());
      return 0;
    }
  }
  // Only rows that were taken are counted. With srcheight 3, the third successful call also
  // finishes the output, so its result covers closing the file and handing over the buffer.
  if (++host->rowsWritten == info->srcheight) return ryx::finishOutput(info) ? 1 : 0;
  return 1;
}

RYX_API int ryxWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  // Tested here as well because guardMemory receives the record before the inner function can
  // check it.
  if (!info) return 0;
  return ryx::guardMemory(info, [&] { return ryxWriteNextScanLineUnguarded(info, bytes, size); });
}

}  // extern "C"

// The file the decoder program reads, and where the program is found.
#include <fcntl.h>
#include <unistd.h>

#include "ryxjbig2_internal.h"
#include "uvo_process.h"

namespace {

// Both the size of each copy step and the most bytes the source callback may report for one call.
constexpr int32_t kPiece = 4096;

// A count of 0 succeeds without touching bytes, which may then be null; a short write counts as a
// failure.
bool writePiece(ryx_info *info, FILE *out, const uint8_t *bytes, size_t count) {
  if (count > 0 && fwrite(bytes, 1, count, out) != count) {
    ryxError(info, "File I/O error");
    return false;
  }
  return true;
}

// Copies a stream from where it stands to its end.
bool copyStream(ryx_info *info, FILE *from, FILE *out) {
  uint8_t piece[kPiece];
  size_t got;
  // fread gives 0 at the end of the stream and on an error alike, so ferror has to tell them apart
  // after the loop.
  while ((got = fread(piece, 1, sizeof piece, from)) > 0)
    if (!writePiece(info, out, piece, got)) return false;
  if (ferror(from)) {
    ryxError(info, "File I/O error");
    return false;
  }
  return true;
}

bool copySource(ryx_info *info, FILE *out) {
  switch (info->src) {
    case ryxFILE: {
      // The caller's stream, or the named file reopened: either way from
      // the source's offset on.
      FILE *from = info->srcfp;
      // srcfp is null here when jbig2SourceToFile has closed the module's own stream. Only a
      // stream opened on this line is closed below; the caller's stays open.
      if (!from) from = info->srcfilename ? fopen(info->srcfilename, "rb") : nullptr;
      bool ok = from && fseeko(from, info->srcoffset, SEEK_SET) == 0;
      if (!ok) ryxError(info, "File I/O error");
      ok = ok && copyStream(info, from, out);
      if (from && from != info->srcfp) fclose(from);
      return ok;
    }
    case ryxFUNCTION: {
      uint8_t piece[kPiece];
      for (;;) {
        int32_t got = info->srcfn(piece, kPiece, info->srcfnptr);
        if (got == 0) return true;
        // Checked before the cast to size_t: a result of -1 would turn into a huge count and
        // writePiece would read far past piece.
        if (got < 0 || got > kPiece) {
          ryxError(info, "I/O error");
          return false;
        }
        if (!writePiece(info, out, piece, size_t(got))) return false;
      }
    }
    case ryxBUFFER:
      // A null buffer is accepted with size 0 and gives an empty file.
      if (!info->srcbuffer && info->srcsize > 0) {
        ryxError(info, "File I/O error");
        return false;
      }
      return writePiece(info, out, info->srcbuffer, info->srcsize);
    default:
      return false;
  }
}

}  // namespace

bool jbig2MakeTempFile(ryx_info *info, std::string &name, FILE *&out) {
  out = nullptr;
  int fd = uvo_process::makeTempFile("RYXT", name);
  if (fd < 0) {
    ryxError(info, "mkstemp() failed");
    return false;
  }
  out = fdopen(fd, "r+b");
  // After a failed fdopen the descriptor is still open and the file exists, so both are cleaned up
  // here.
  if (!out) {
    close(fd);
    uvo_process::removeTempFile(name.c_str());
    name.clear();
    ryxError(info, "fdopen() failed");
    return false;
  }
  return true;
}

bool jbig2FindDecoder(ryx_info *info, std::string &decoder) {
  // The caller's path is taken unchecked; a wrong one shows only when the child is run.
  if (info->jbig2executable) {
    decoder = info->jbig2executable;
    return true;
  }
  // Beside the module, else among the helper programs of the build or the
  // installation; never from the working directory.
  const void *self = reinterpret_cast<const void *>(&jbig2FindDecoder);
  decoder = uvo_process::executableIn(uvo_process::directoryOf(self), "jbig2dec");
  if (decoder.empty()) decoder = uvo_process::helperProgram(self, "jbig2dec");
  if (decoder.empty()) {
    ryxError(info, "Failed to retrieve jbig2dec path");
    return false;
  }
  return true;
}

bool jbig2SourceToFile(ryx_info *info, std::string &name, bool &temporary) {
  temporary = false;
  name.clear();
  // A caller's stream is copied even at offset 0, because the decoder is given a file name, not a
  // stream.
  const bool callersStream = (info->fpflags & 2) != 0;
  if (info->src == ryxFILE && !callersStream) {
    // The module's own stream is closed; the decoder opens the file itself.
    if (info->srcfp) {
      FILE *fp = info->srcfp;
      // Cleared before fclose, since the stream is unusable afterwards even when closing fails.
      info->srcfp = nullptr;
      if (fclose(fp) != 0) {
        ryxError(info, "fclose() failed");
        return false;
      }
    }
    if (!info->srcfilename) {
      ryxError(info, "Unsupported source object");
      return false;
    }
    // With offset 0 the source itself is named and temporary stays false, so it is never deleted.
    // With offset 512, the copy begins at byte 512.
    if (info->srcoffset == 0) {
      name = info->srcfilename;
      return true;
    }
    // The image starts further in: the decoder gets a copy from there on.
  } else if (info->src != ryxFILE && info->src != ryxFUNCTION && info->src != ryxBUFFER) {
    ryxError(info, "Unsupported source object");
    return false;
  }
  if (info->src == ryxFUNCTION && !info->srcfn) {
    ryxError(info, "Unsupported source object");
    return false;
  }

  ryxWarning(info, "Will transfer source to temporary file");
  FILE *out = nullptr;
  if (!jbig2MakeTempFile(info, name, out)) return false;
  bool ok = copySource(info, out);
  // fclose comes first in the test so that out is closed after a failed copy too. It also flushes
  // buffered bytes, so a write error may first appear here.
  if (fclose(out) != 0 && ok) {
    ryxError(info, "fclose() failed");
    ok = false;
  }
  if (!ok) {
    uvo_process::removeTempFile(name.c_str());
    name.clear();
    return false;
  }
  // Set only once the copy is complete; the failure paths above remove their own file.
  temporary = true;
  return true;
}

void jbig2DropTempFile(ryx_info *info, const std::string &name, bool temporary) {
  if (temporary && uvo_process::removeTempFile(name.c_str()) != 0)
    ryxWarning(info, "Could not delete temporary file");
}

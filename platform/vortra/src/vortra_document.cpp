/* Documents opened for writing (new or appended to) and for reading, and
 * page rotation of an output document. */
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <unistd.h>

#include <stdexcept>

#include "vortra_internal.h"

using vortra::guarded;
using vortra::logLine;
using vortra::OutputDocument;
using vortra::ReadDocument;
using vortra::Target;

namespace {

bool validMode(int32_t mode) { return mode == PDF_OUTPUT_CREATE || mode == PDF_OUTPUT_APPEND; }

/* The directory that will receive a path's replacement must take new files. */
void requireWritableDirectory(const std::string &path) {
  // "a.pdf" gives ".", "/a.pdf" gives "/", and "/tmp/a.pdf" gives "/tmp". The root needs its own
  // case because cutting at position 0 would leave an empty name.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (access(dir.c_str(), W_OK | X_OK) != 0) throw std::runtime_error("can't create files in " + dir);
}

// Tries the quick append first, then finds out whether the target holds anything, and parses that
// content or starts an empty PDF. The document is entered in the context as the last step, so a
// throw before that leaves neither an entry nor a used number.
int32_t openOutput(PDFContext *context, const Target &target, int32_t mode) {
  auto doc = std::make_unique<OutputDocument>();
  doc->target = target;
  doc->postscript = context->producePostScript;
  /* PostScript documents cannot take pages added later: they are written
   * whole, over whatever the target held. */
  doc->mode = doc->postscript ? PDF_OUTPUT_CREATE : mode;
  /* A file this process appended to last, unchanged since, takes the pages
   * without being parsed again. */
  if (doc->mode == PDF_OUTPUT_APPEND && !target.isStream() && context->outputEncryption == nullptr &&
      vortra::openQuickAppend(*doc)) {
    // The quick path returns before the common check further down, so it makes its own.
    requireWritableDirectory(target.path);
    // Output and read documents draw their numbers from this one counter, so within a context the
    // same number does not stand for one of each.
    int32_t id = context->nextDocument++;
    context->outputs[id] = std::move(doc);
    return id;
  }
  if (doc->mode == PDF_OUTPUT_APPEND) {
    if (target.isStream()) {
      doc->loadedBytes = vortra::readWholeStream(target.stream);
      doc->hadContent = !doc->loadedBytes.empty();
      if (doc->hadContent && !vortra::streamIsRewritable(target.stream))
        throw std::runtime_error("an appended stream must be a file open for reading and writing");
    } else {
      FILE *existing = fopen(target.path.c_str(), "rb");
      if (existing) {
        // One byte is enough to tell. An existing file of zero length, like a missing one, leaves
        // hadContent false and is then treated as a new document.
        doc->hadContent = fgetc(existing) != EOF;
        fclose(existing);
      }
    }
  }
  // Checked on opening, so that a place that takes no files is reported here and not after the
  // pages have been made.
  if (!target.isStream()) requireWritableDirectory(target.path);
  if (doc->hadContent) {
    if (target.isStream()) {
      /* Parse the bytes already read; they stay in the document. */
      doc->pdf = std::make_unique<QPDF>();
      doc->pdf->setSuppressWarnings(true);
      // qpdf reads from this memory without copying it, so loadedBytes must stay put while pdf
      // lives. Both belong to the same OutputDocument, and moving its unique_ptr into the map does
      // not move the object.
      doc->pdf->processMemoryFile("stream", doc->loadedBytes.data(), doc->loadedBytes.size());
      vortra::drainWarnings(*doc->pdf);
    } else {
      doc->pdf = vortra::openForReading(target, doc->loadedBytes);
      // Marks where additions begin: if the file has 10 objects when opened, the first one added
      // gets number 11. It is set for files and not for streams, just as PDFCloseOutputDocument
      // tries appendUpdate for files and not for streams.
      doc->firstNewObject = doc->pdf->getObjectCount() + 1;
    }
  } else {
    doc->pdf = std::make_unique<QPDF>();
    doc->pdf->setSuppressWarnings(true);
    doc->pdf->emptyPDF();
  }
  int32_t id = context->nextDocument++;
  context->outputs[id] = std::move(doc);
  return id;
}

int32_t openReader(PDFContext *context, const Target &source) {
  auto doc = std::make_unique<ReadDocument>();
  doc->source = source;
  // Parsing comes before the number is taken, so a source that can't be read leaves the context as
  // it was.
  doc->pdf = doc->keep.open(source, doc->loadedBytes);
  int32_t id = context->nextDocument++;
  context->readers[id] = std::move(doc);
  return id;
}

}  // namespace

extern "C" {

VORTRA_API int32_t PDFOpenOutputDocument(PDFContext *context, const char *path, int32_t mode) {
  if (context == nullptr || path == nullptr || *path == '\0' || !validMode(mode)) return -1;
  return guarded("PDFOpenOutputDocument", -1, [&] {
    Target target;
    target.path = path;
    return openOutput(context, target, mode);
  });
}

VORTRA_API int32_t PDFOpenOutputDocumentFILE(PDFContext *context, FILE *stream, int32_t mode) {
  if (context == nullptr || stream == nullptr || !validMode(mode)) return -1;
  return guarded("PDFOpenOutputDocumentFILE", -1, [&] {
    Target target;
    target.stream = stream;
    return openOutput(context, target, mode);
  });
}

// Tries the cheapest way of writing first and falls through to the next when one declines: quick
// append, an update after the existing bytes, the new file writer, and at last writeDocument. An
// output encryption rules out the first three, so such documents go to writeDocument.
VORTRA_API int32_t PDFCloseOutputDocument(PDFContext *context, int32_t document) {
  if (vortra::findOutput(context, document) == nullptr) return -1;
  // Taken out of the map before any writing, so the number is spent even when the write fails, and
  // closing it a second time returns -1.
  std::unique_ptr<OutputDocument> doc = std::move(context->outputs[document]);
  context->outputs.erase(document);
  return guarded("PDFCloseOutputDocument", -1, [&] {
    // Must come before doc->modified is looked at, so that drawing still pending can count as a
    // change.
    vortra::finishDrawing(context, document, *doc);
    if (doc->postscript) {
      vortra::writeBytes(doc->target,
                         [&](const vortra::ByteSink &out) { vortra::writePostScript(context, *doc, out); });
      return 0;
    }
    const vortra::EncryptionRequest *encryption = context->outputEncryption.get();
    /* A document appended to that received nothing stays as it is, byte for
     * byte; a new document is always written. */
    bool write =
        doc->mode == PDF_OUTPUT_CREATE || doc->modified || (doc->hadContent && encryption != nullptr);
    // Appending to a missing file and adding nothing therefore creates no file, while an untouched
    // file with content is still rewritten when an output password is set.
    if (!write) return 0;
    /* Pages added to a file go after its bytes, so that adding a page costs
     * the page, not the whole file. */
    if (doc->quickAppend) {
      if (encryption == nullptr && vortra::quickAppend(context, *doc)) return 0;
      // The ways below work on the parsed document, which a quick append has put off loading until
      // now.
      vortra::loadWholeDocument(*doc);
    }
    if (doc->hadContent && encryption == nullptr && !doc->target.isStream() &&
        vortra::appendUpdate(context, *doc))
      return 0;
    if (!doc->hadContent && encryption == nullptr && vortra::writeNewFile(context, *doc)) return 0;
    vortra::writeDocument(context, *doc->pdf, doc->target, doc->hadContent, encryption);
    return 0;
  });
}

VORTRA_API int32_t PDFRotatePages(PDFContext *context, int32_t document, const int32_t *angles,
                                  uint32_t count) {
  OutputDocument *doc = vortra::findOutput(context, document);
  if (doc == nullptr || (count > 0 && angles == nullptr)) return -1;
  // The whole list is checked before the document is loaded or changed, so one bad angle leaves it
  // as it was. Negative multiples such as -90 pass, as their remainder is 0 too.
  for (uint32_t i = 0; i < count; ++i)
    if (angles[i] % 90 != 0) {
      logLine("PDFRotatePages: ERROR - angle %d is not a multiple of 90\n", angles[i]);
      return -1;
    }
  return guarded("PDFRotatePages", -1, [&] {
    vortra::loadWholeDocument(*doc);
    std::vector<int32_t> list(angles, angles + count);
    // With no pages to turn yet, the angles are kept for the context's next file copy, in place of
    // any list kept before. The document is not marked as modified in this case.
    if (QPDFPageDocumentHelper(*doc->pdf).getAllPages().empty()) {
      context->copyRotations = list;
      return 0;
    }
    vortra::rotatePages(*doc->pdf, list);
    // Without this mark, closing an appended document would take it for untouched and skip the
    // write.
    doc->modified = true;
    return 0;
  });
}

VORTRA_API int32_t PDFOpenReadDocument(PDFContext *context, const char *path) {
  if (context == nullptr || path == nullptr) return -1;
  return guarded("PDFOpenReadDocument", -1, [&] {
    Target source;
    source.path = path;
    return openReader(context, source);
  });
}

VORTRA_API int32_t PDFOpenReadDocument_handle(PDFContext *context, const PdfSourceHandle *source) {
  if (context == nullptr) return -1;
  return guarded("PDFOpenReadDocument_handle", -1,
                 [&] { return openReader(context, vortra::targetFromHandle(source)); });
}

VORTRA_API int32_t PDFCloseReadDocument(PDFContext *context, int32_t document) {
  if (vortra::findReader(context, document) == nullptr) return -1;
  return guarded("PDFCloseReadDocument", -1, [&] {
    // Erasing destroys the QPDF, so it is done inside guarded, as in PDFDestroyContext.
    context->readers.erase(document);
    return 0;
  });
}

}  // extern "C"

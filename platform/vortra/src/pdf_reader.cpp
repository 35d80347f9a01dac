/* Readers of an image's samples, and the image pushed into a writer as
 * samples or as stored data. */
#include <cstring>
#include <new>
#include <vector>
#include <stdexcept>

#include "pdf_image_source.h"

using vortra::guarded;

namespace {

/* The image's rows, as openSampleRows gives them. */
struct ReaderData {
  uint32_t rowBytes = 0;
  std::unique_ptr<vortra::SampleRows> rows;
};

// Holds only for readers made by PDFReader_Create, which stores a ReaderData here.
ReaderData *dataOf(PullReader *reader) { return static_cast<ReaderData *>(reader->data); }

// The row data is reached through the reader and so goes first.
void readerDestroy(PullReader *reader) {
  if (!reader) return;
  delete dataOf(reader);
  delete reader;
}
uint32_t readerOptimalSize(PullReader *reader) {
  // One row of samples is the advised amount for a read; 0 means there is no usable reader.
  return reader && reader->data ? dataOf(reader)->rowBytes : 0;
}
int32_t readerAtEnd(PullReader *reader) {
  // A missing reader counts as finished, so a loop that tests for the end stops.
  if (!reader || !reader->data) return 1;
  return dataOf(reader)->rows->atEnd();
}
// Returns 0 even when fewer bytes than asked were left, so the caller must go by *got, which is 0
// at the end. It is cleared first, so a failed read reports no bytes; bytes may be null only for a
// count of 0.
int32_t readerRead(PullReader *reader, int32_t count, uint32_t *got, uint8_t *bytes) {
  if (got) *got = 0;
  if (!reader || !reader->data || !got || count < 0 || (count > 0 && !bytes)) return -1;
  ReaderData *d = dataOf(reader);
  return guarded("PDFReader read", -1, [&] {
    *got = static_cast<uint32_t>(d->rows->read(bytes, size_t(count)));
    return 0;
  });
}

QPDF &documentOf(PDFContext *context, int32_t document) {
  vortra::ReadDocument *doc = vortra::findReader(context, document);
  if (!doc) throw std::runtime_error("document not open for reading");
  return *doc->pdf;
}

/* Pushes what a source gives into the writer in its preferred pieces,
 * then finishes it. */
int32_t pushAll(PushWriter *writer, vortra::ByteSource &source) {
  // The writer's wish is taken between 1 byte and 1 MiB: 4096 is used as it is, while 0 or 2 MiB
  // becomes 65536. This bounds the buffer whatever the writer asks for.
  uint32_t piece = writer->optimalSize ? writer->optimalSize(writer) : 0;
  if (piece == 0 || piece > (1u << 20)) piece = 1u << 16;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    const size_t n = source.read(buffer.data(), piece);
    if (n == 0) break;
    int32_t put = writer->write(writer, static_cast<uint32_t>(n), buffer.data());
    // Any result of 1 or more counts as the whole piece taken. A refusal throws past the call of
    // finish below, so a writer is finished only after all the data went through, or at once for
    // an empty source.
    if (put < 1) throw std::runtime_error("writer refused the data");
  }
  if (writer->finish) writer->finish(writer);
  return 0;
}

// Only write is required, as pushAll tests the other two callbacks before calling them.
bool usableWriter(const PushWriter *writer) { return writer && writer->write; }

/* Stored data is bounded by the samples it stands for, with room. */
uint64_t storedDataLimit(PDFContext *context, const PdfImageInfo &image) {
  // For 1000 rows of 3000 bytes this is 3000000 + 67108864 = 70108864 bytes. The check against the
  // context's bound comes before any data is loaded.
  uint64_t limit = vortra::imageRowBytes(image) * image.rows + (uint64_t(64) << 20);
  if (limit > vortra::imageMemoryLimit(context)) throw std::runtime_error("image too large");
  return limit;
}

/* Pushes an image object's stored data as it is, for a writer that stores
 * Flate data: its one filter must be FlateDecode, without parameters. */
int32_t pushStoredFlate(PDFContext *context, QPDF &pdf, const PdfImageInfo &image, PushWriter *writer) {
  // An inline image has no object to fetch; its null handle leaves the chain empty and is refused
  // below. Parameters are refused too, since a predictor would leave more than plain samples after
  // inflating.
  QPDFObjectHandle stream =
      image.isInline ? QPDFObjectHandle::newNull() : pdf.getObjectByID(image.objectNumber, image.generation);
  vortra::FilterChain chain;
  if (stream.isStream()) chain = vortra::filterChain(stream.getDict());
  if (chain.size() != 1 || chain[0].first != "/FlateDecode" || !chain[0].second.isNull())
    throw std::runtime_error("the image's data is not Flate data alone");
  vortra::BoundedSink sink(storedDataLimit(context, image));
  vortra::pipeStoredData(stream, sink);
  // The sink only stops at its bound, so it must be asked afterwards whether the data was cut.
  if (sink.full()) throw std::runtime_error("image too large");
  return pushAll(writer, sink.bytes());
}

}  // namespace

extern "C" {

VORTRA_API int32_t PDFSetJBIG2Executable(PDFContext *context, const char *path, uint32_t length) {
  // The length includes the closing zero byte: a path of 5 characters comes with length 6, and 5
  // characters are stored.
  if (!context || !path || length == 0 || path[length - 1] != '\0') return -1;
  return guarded("PDFSetJBIG2Executable", -1, [&] {
    context->jbig2Executable.assign(path, length - 1);
    return 0;
  });
}

VORTRA_API int32_t PDFSetImageMemoryLimit(PDFContext *context, uint64_t bytes) {
  if (!context || bytes == 0) return -1;
  context->imageMemoryLimit = bytes;
  return 0;
}

VORTRA_API PullReader *PDFReader_Create(PDFContext *context, int32_t document, const PdfImageInfo *image) {
  if (!context || !image) return nullptr;
  // Stays null unless the reader is complete, so any failure inside gives the caller null.
  PullReader *result = nullptr;
  guarded("PDFReader_Create", -1, [&] {
    auto data = std::make_unique<ReaderData>();
    QPDF &pdf = documentOf(context, document);
    // Opening already reads the first row, so data damaged from its start fails here and not at
    // the first read. The last argument asks for samples mapped through /Decode.
    data->rows = vortra::openSampleRows(context, pdf, *image, true);
    data->rowBytes = static_cast<uint32_t>(vortra::imageRowBytes(*image));
    auto reader = std::make_unique<PullReader>();
    // Ownership passes only after the reader itself is allocated, so no failure leaks the rows.
    // From then on the caller frees both through the reader's destroy.
    reader->data = data.release();
    reader->destroy = readerDestroy;
    reader->optimalSize = readerOptimalSize;
    reader->atEnd = readerAtEnd;
    reader->read = readerRead;
    result = reader.release();
    return 0;
  });
  return result;
}

VORTRA_API int32_t PDFExtractImageByBlocks(PDFContext *context, int32_t document, const PdfImageInfo *image,
                                           PushWriter *writer) {
  if (!context || !image || !usableWriter(writer)) return -1;
  return guarded("PDFExtractImageByBlocks", -1, [&] {
    return pushAll(writer, *vortra::openSampleRows(context, documentOf(context, document), *image, true));
  });
}

VORTRA_API int32_t PDFExtractImageByBlocksCP(PDFContext *context, int32_t document, const PdfImageInfo *image,
                                             PushWriter *writer) {
  if (!context || !image || !usableWriter(writer)) return -1;
  return guarded("PDFExtractImageByBlocksCP", -1, [&] {
    QPDF &pdf = documentOf(context, document);
    // DCT and CCITT data goes out as stored. For other codings, a writer that takes Flate data
    // gets the stored bytes, and the rest get samples without the /Decode mapping, unlike
    // PDFExtractImageByBlocks.
    if (image->coding != PDF_CODING_DCT && image->coding != PDF_CODING_CCITT)
      return vortra::writerTakesStoredFlate(writer)
                 ? pushStoredFlate(context, pdf, *image, writer)
                 : pushAll(writer, *vortra::openSampleRows(context, pdf, *image, false));
    vortra::StoredImage stored = vortra::loadStoredImage(pdf, *image, storedDataLimit(context, *image));
    return pushAll(writer, stored.data);
  });
}

}  // extern "C"

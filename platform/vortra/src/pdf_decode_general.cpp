/* An image's data: the filter chain, the general filters removed through
 * qpdf, and the samples by the coding that remains. Every stage stops at
 * the size the image itself gives. */
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pdf_image_source.h"

namespace vortra {

namespace {

struct SinkFull : std::runtime_error {
  SinkFull() : std::runtime_error("image data larger than the image") {}
};

std::string fullFilterName(const std::string &name) {
  static const std::pair<const char *, const char *> names[] = {
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},
      {"/Fl", "/FlateDecode"},     {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
      {"/DCT", "/DCTDecode"}};
  for (auto &n : names)
    if (name == n.first) return n.second;
  return name;
}

bool isGeneral(const std::string &name) {
  return name == "/ASCIIHexDecode" || name == "/ASCII85Decode" || name == "/LZWDecode" ||
         name == "/FlateDecode" || name == "/RunLengthDecode";
}

std::string bufferText(const std::shared_ptr<Buffer> &buffer) {
  return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

/* Pipes a stream's data, with the general filters removed or as stored,
 * into a bounded sink; throws unless the data came whole (or filled the
 * sink). */
void pipeBounded(QPDFObjectHandle stream, BoundedSink &sink, bool decodeGeneral) {
  bool attempted = false;
  bool ok = false;
  try {
    ok = stream.pipeStreamData(&sink, &attempted, 0, decodeGeneral ? qpdf_dl_specialized : qpdf_dl_none, true,
                               false);
  } catch (const SinkFull &) {
    ok = true;
  }
  if (sink.full()) return;
  if (!ok || (decodeGeneral && !attempted)) throw std::runtime_error("image data can't be decoded");
}

/* Size of the blocks of held bytes: small for the first, growing with
 * what is held to at most 4 MiB, so that a block's unused part stays small
 * beside the whole. */
size_t blockSize(uint64_t held) {
  return static_cast<size_t>(
      std::min<uint64_t>(std::max<uint64_t>(held / 4, uint64_t(1) << 16), uint64_t(1) << 22));
}

}  // namespace

void HeldBytes::append(const uint8_t *data, size_t length) {
  while (length > 0) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      Block block;
      block.capacity = blockSize(size_);
      block.bytes.reset(new uint8_t[block.capacity]);
      blocks_.push_back(std::move(block));
    }
    Block &last = blocks_.back();
    const size_t k = std::min(length, last.capacity - last.used);
    std::memcpy(last.data() + last.used, data, k);
    last.used += k;
    size_ += k;
    data += k;
    length -= k;
  }
}

void HeldBytes::adopt(std::string bytes) {
  Block block;
  block.capacity = block.used = bytes.size();
  block.adopted = std::move(bytes);
  size_ += block.used;
  /* Later bytes go into a block of their own. */
  blocks_.push_back(std::move(block));
}

size_t HeldBytes::read(uint8_t *out, size_t count) {
  size_t done = 0;
  while (done < count && readBlock_ < blocks_.size()) {
    Block &block = blocks_[readBlock_];
    const size_t k = std::min(count - done, block.used - readAt_);
    std::memcpy(out + done, block.data() + readAt_, k);
    done += k;
    readAt_ += k;
    if (readAt_ == block.used) ++readBlock_, readAt_ = 0;
  }
  return done;
}

std::string HeldBytes::join() {
  std::string whole;
  if (blocks_.size() == 1 && !blocks_[0].bytes) {
    whole = std::move(blocks_[0].adopted);
  } else {
    whole.reserve(static_cast<size_t>(size_));
    for (Block &block : blocks_) {
      whole.append(reinterpret_cast<const char *>(block.data()), block.used);
      block = Block();
    }
  }
  blocks_.clear();
  size_ = 0;
  readBlock_ = readAt_ = 0;
  return whole;
}

void BoundedSink::write(unsigned char const *data, size_t length) {
  if (full_) throw SinkFull();
  uint64_t room = limit_ - bytes_.size();
  if (length > room) {
    bytes_.append(data, static_cast<size_t>(room));
    full_ = true;
    throw SinkFull();
  }
  bytes_.append(data, length);
}

void pipeStoredData(QPDFObjectHandle stream, BoundedSink &sink) { pipeBounded(stream, sink, false); }

uint64_t imageRowBytes(const PdfImageInfo &image) {
  uint64_t bits = uint64_t(image.columns) * image.channels * image.bitsPerComponent;
  return (bits + 7) / 8;
}

FilterChain filterChain(QPDFObjectHandle dict) {
  FilterChain chain;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  if (filter.isName()) {
    chain.emplace_back(fullFilterName(filter.getName()), parms.isArray() ? parms.getArrayItem(0) : parms);
  } else if (filter.isArray()) {
    for (int i = 0; i < filter.getArrayNItems(); ++i) {
      QPDFObjectHandle f = filter.getArrayItem(i);
      if (!f.isName()) throw std::runtime_error("filter is not a name");
      chain.emplace_back(fullFilterName(f.getName()),
                         parms.isArray() ? parms.getArrayItem(i) : QPDFObjectHandle::newNull());
    }
  }
  for (auto &f : chain)
    if (!f.second.isDictionary()) f.second = QPDFObjectHandle::newNull();
  return chain;
}

uint32_t codingOf(const std::string &name) {
  if (name == "/DCTDecode") return PDF_CODING_DCT;
  if (name == "/CCITTFaxDecode") return PDF_CODING_CCITT;
  if (name == "/JPXDecode") return PDF_CODING_JPX;
  if (name == "/JBIG2Decode") return PDF_CODING_JBIG2;
  return PDF_CODING_SAMPLES;
}

StoredImage loadStoredImage(QPDF &pdf, const PdfImageInfo &image, uint64_t limit) {
  StoredImage stored;
  /* Streams made here to pipe data go into a document of their own: the
   * first new object of the image's document makes qpdf read every object
   * of it, a pass over the whole document for each image. */
  QPDF loose;
  loose.emptyPDF();
  QPDFObjectHandle stream;
  if (image.isInline) {
    if (!image.source) throw std::runtime_error("inline image without data");
    QPDFObjectHandle dict = QPDFObjectHandle::parse(&pdf, image.source->inlineDict);
    stream = QPDFObjectHandle::newStream(&loose, image.source->inlineData);
    stored.dict = dict;
  } else {
    stream = pdf.getObjectByID(image.objectNumber, image.generation);
    if (!stream.isStream()) throw std::runtime_error("image object not found");
    stored.dict = stream.getDict();
  }
  FilterChain chain = filterChain(stored.dict);
  /* The coded part (if any) is the last filter; all before it are general. */
  size_t general = chain.size();
  if (!chain.empty() && !isGeneral(chain.back().first)) {
    stored.coding = codingOf(chain.back().first);
    if (stored.coding == PDF_CODING_SAMPLES) throw std::runtime_error("unknown filter " + chain.back().first);
    stored.codingParms = chain.back().second;
    general = chain.size() - 1;
  }
  for (size_t i = 0; i < general; ++i) {
    if (!isGeneral(chain[i].first)) throw std::runtime_error("filter " + chain[i].first + " out of place");
    /* qpdf holds a predictor's row whole too: the same bound. */
    if (chain[i].first == "/FlateDecode" || chain[i].first == "/LZWDecode")
      predictorRow(chain[i].second, limit);
  }
  /* The stream to pipe carries only the general filters. */
  QPDFObjectHandle filters = QPDFObjectHandle::newArray();
  QPDFObjectHandle parms = QPDFObjectHandle::newArray();
  for (size_t i = 0; i < general; ++i) {
    filters.appendItem(QPDFObjectHandle::newName(chain[i].first));
    /* Written out whole: the parameters may hold references into the
     * image's document. */
    parms.appendItem(chain[i].second.isNull() ? chain[i].second
                                              : QPDFObjectHandle::parse(chain[i].second.unparseResolved()));
  }
  QPDFObjectHandle pipeDict = QPDFObjectHandle::newDictionary();
  if (general > 0) {
    pipeDict.replaceKey("/Filter", filters);
    pipeDict.replaceKey("/DecodeParms", parms);
  }
  BoundedSink sink(limit);
  if (general == 0) {
    /* Nothing to remove: the stored bytes are the data. */
    pipeBounded(stream, sink, false);
  } else {
    QPDFObjectHandle piped = QPDFObjectHandle::newStream(&loose, bufferText(stream.getRawStreamData()));
    piped.replaceDict(pipeDict);
    pipeBounded(piped, sink, true);
  }
  stored.data = std::move(sink.bytes());
  return stored;
}

namespace {

/* The range a component's value has when Decode is absent: the index
 * range of an indexed image, L*a*b* ranges, else 0 to 1. */
void defaultRange(const PdfImageInfo &image, uint32_t component, double &low, double &high) {
  const uint32_t maxSample = (1u << image.bitsPerComponent) - 1;
  low = 0, high = 1;
  if (image.colorCode == PDF_COLOR_INDEXED) {
    high = maxSample;
  } else if (image.colorCode == PDF_COLOR_LAB) {
    low = component == 0 ? 0 : -100;
    high = 100;
  }
}

/* Per component, what each stored sample stands for when the image's Decode
 * array is applied, written back as a sample of the colour space's default
 * range. false when the array asks for nothing. */
bool decodeTables(const PdfImageInfo &image, QPDFObjectHandle decode,
                  std::vector<std::vector<uint16_t>> &tables) {
  const uint32_t channels = image.channels;
  if (!decode.isArray() || channels == 0 || decode.getArrayNItems() != int(2 * channels)) return false;
  const uint32_t maxSample = (1u << image.bitsPerComponent) - 1;
  bool changes = false;
  tables.assign(channels, std::vector<uint16_t>(size_t(maxSample) + 1));
  for (uint32_t c = 0; c < channels; ++c) {
    QPDFObjectHandle lowItem = decode.getArrayItem(int(2 * c)),
                     highItem = decode.getArrayItem(int(2 * c + 1));
    if (!lowItem.isNumber() || !highItem.isNumber()) return false;
    const double dmin = lowItem.getNumericValue(), dmax = highItem.getNumericValue();
    double low, high;
    defaultRange(image, c, low, high);
    for (uint32_t sample = 0; sample <= maxSample; ++sample) {
      const double value = dmin + sample * (dmax - dmin) / maxSample;
      double out = (value - low) / (high - low) * maxSample + 0.5;
      out = out < 0 ? 0 : out > maxSample ? maxSample : out;
      tables[c][sample] = uint16_t(out);
      changes = changes || tables[c][sample] != sample;
    }
  }
  return changes;
}

}  // namespace

void mapRow(const PdfImageInfo &image, const std::vector<std::vector<uint16_t>> &tables, uint8_t *row) {
  const uint32_t bits = image.bitsPerComponent, channels = image.channels;
  const uint64_t perRow = uint64_t(image.columns) * channels;
  if (bits == 8) {
    for (uint64_t i = 0; i < perRow; ++i) row[i] = uint8_t(tables[i % channels][row[i]]);
  } else if (bits == 16) {
    for (uint64_t i = 0; i < perRow; ++i) {
      const uint16_t v = tables[i % channels][(row[2 * i] << 8) | row[2 * i + 1]];
      row[2 * i] = uint8_t(v >> 8);
      row[2 * i + 1] = uint8_t(v);
    }
  } else {
    /* 1, 2 or 4 bits: samples packed from the high bits of each byte. */
    const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
    for (uint64_t i = 0; i < perRow; ++i) {
      uint8_t &b = row[i / perByte];
      const uint32_t shift = 8 - bits * (uint32_t(i % perByte) + 1);
      const uint32_t v = tables[i % channels][(b >> shift) & mask];
      b = uint8_t((b & ~(mask << shift)) | (v << shift));
    }
  }
}

bool decodeTablesOf(QPDFObjectHandle dict, const PdfImageInfo &image,
                    std::vector<std::vector<uint16_t>> &tables) {
  /* A JPX image's Decode array is ignored: its code stream holds the
   * values themselves. */
  tables.clear();
  if (image.coding == PDF_CODING_JPX || !dict.isDictionary()) return false;
  QPDFObjectHandle decode = dict.getKey("/Decode");
  if (decode.isNull()) decode = dict.getKey("/D");
  if (decodeTables(image, decode, tables)) return true;
  tables.clear();
  return false;
}

uint64_t imageMemoryLimit(const PDFContext *context) {
  return std::min(context->imageMemoryLimit, kMaxImageBytes);
}
HeldBytes decodeImageSamples(PDFContext *context, QPDF &pdf, const PdfImageInfo &image) {
  uint64_t rowBytes = imageRowBytes(image);
  uint64_t expected = rowBytes * image.rows;
  if (image.rows == 0 || rowBytes == 0 ||
      (image.bitsPerComponent != 1 && image.bitsPerComponent != 2 && image.bitsPerComponent != 4 &&
       image.bitsPerComponent != 8 && image.bitsPerComponent != 16))
    throw std::runtime_error("image geometry unusable");
  const uint64_t limit = imageMemoryLimit(context);
  if (expected > limit)
    throw std::runtime_error("image of " + std::to_string(expected) + " bytes is larger than the " +
                             std::to_string(limit) + " bytes an image may hold in memory");
  /* Coded data is smaller than the samples it stands for, with room for a
   * pathological coding. */
  const uint64_t codedLimit = expected + (uint64_t(64) << 20);
  StoredImage stored =
      loadStoredImage(pdf, image, image.coding == PDF_CODING_SAMPLES ? expected : codedLimit);
  if (stored.coding == PDF_CODING_SAMPLES) {
    /* The samples as the sink holds them, no more than the image. */
    if (stored.data.size() < expected)
      throw std::runtime_error("image data ends after " + std::to_string(stored.data.size()) + " of " +
                               std::to_string(expected) + " bytes");
    return std::move(stored.data);
  }
  /* The decoders take their data in one piece; each makes the samples in
   * one allocation of at most the image's size. */
  const std::string coded = stored.data.join();
  std::string samples;
  switch (stored.coding) {
    case PDF_CODING_DCT:
      samples = decodeDct(coded, expected, limit);
      break;
    case PDF_CODING_CCITT: {
      HeldBytes rows = decodeCcitt(coded, faxParamsOf(stored.codingParms), image.columns, image.rows);
      if (rows.size() < expected)
        throw std::runtime_error("image data ends after " + std::to_string(rows.size()) + " of " +
                                 std::to_string(expected) + " bytes");
      return rows;
    }
    case PDF_CODING_JPX:
      samples = decodeJpx(coded, image, limit);
      break;
    case PDF_CODING_JBIG2: {
      std::string globals;
      if (stored.codingParms.isDictionary()) {
        QPDFObjectHandle g = stored.codingParms.getKey("/JBIG2Globals");
        if (g.isStream()) globals = bufferText(g.getStreamData(qpdf_dl_specialized));
      }
      samples = decodeJbig2(context->jbig2Executable, coded, globals, image.columns, image.rows, limit);
      break;
    }
  }
  if (samples.size() < expected)
    throw std::runtime_error("image data ends after " + std::to_string(samples.size()) + " of " +
                             std::to_string(expected) + " bytes");
  samples.resize(static_cast<size_t>(expected));
  HeldBytes held;
  held.adopt(std::move(samples));
  return held;
}

}  // namespace vortra

// A host of its own for the format modules, as a program built apart from
// libryxcore would be: it does not link libryxcore, loads every module by
// its file name, hands it a record filled only in the fields the module
// contract lists (the header's static assertions hold them at the
// contract's byte offsets), and provides the contract's host services
// itself. The program exports them (the executable's symbols come first in
// the global scope), so a module binds them here, ahead of the libryxcore it
// links; what the contract does not list (the memory bound, the version
// test, the release of a page's attributes) still comes from libryxcore and
// must take a record libryxcore did not make.
// The record takes three shapes: libryxcore's whole layout zeroed; exactly
// the contract's extent, ending where an unreadable page begins; and a record
// whose unlisted bytes hold the host's own data (pointers to its own state),
// which no module may read or change. Each module reads a small file made
// here in every shape (libryxcore's own TIFF, JPEG and JPEG 2000 modules,
// which also read libryxcore's settings past the contract's fields, only in
// its layout), and files whose header claims an image far beyond what they
// hold are refused cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ryx_info.h"

using Bytes = std::vector<uint8_t>;

namespace {

// ---- the host ----------------------------------------------------------

// The shapes of the record the host hands a module.
enum class Shape {
  Whole,           // libryxcore's whole layout, zeroed
  ContractExtent,  // the contract's fields and nothing after them
  HostData,        // the unlisted bytes hold the host's own data
};
const Shape kShapes[] = {Shape::Whole, Shape::ContractExtent, Shape::HostData};

const char *shapeName(Shape shape) {
  return shape == Shape::Whole ? "Whole" : shape == Shape::ContractExtent ? "ContractExtent" : "HostData";
}

// The fields the module contract lists, as (offset, size).
struct Span {
  size_t offset, size;
};
#define LISTED(field) \
  Span { offsetof(ryx_info, field), sizeof(static_cast<ryx_info *>(nullptr)->field) }
// clang-format off
const Span kListed[] = {
    LISTED(srctype), LISTED(src), LISTED(srccolorspace), LISTED(srcfilename), LISTED(srcfp), LISTED(srcoffset),
    LISTED(srcbuffer), LISTED(srcfn), LISTED(srcfnptr), LISTED(srcfnbufsize), LISTED(srcfnaux), LISTED(srcsize),
    LISTED(srcwidth), LISTED(srcheight), LISTED(rawblackis1), LISTED(rawchannels), LISTED(srcbitspersample),
    LISTED(srcchannels), LISTED(srcsamplesperpixel), LISTED(srcxdpi), LISTED(srcydpi), LISTED(srcresx),
    LISTED(srcresy), LISTED(srcresunit), LISTED(srcimageinfo), LISTED(srciccprofile), LISTED(srciccprofilelen),
    LISTED(dcrawexecutable), LISTED(srcistemp), LISTED(jbig2executable), LISTED(rawcolorspace),
    LISTED(desttype), LISTED(dest), LISTED(destfilename), LISTED(destfp), LISTED(destoffset),
    LISTED(destbuffer), LISTED(destfn), LISTED(destfnptr), LISTED(destfnbufsize), LISTED(destbuffersize),
    LISTED(destdatasize), LISTED(destbitspersample), LISTED(destxdpi), LISTED(destydpi), LISTED(destqualityset),
    LISTED(destquality), LISTED(srcdecodeparms), LISTED(buffer), LISTED(curp), LISTED(buffersize),
    LISTED(datasize), LISTED(fbuffer), LISTED(fbufcurp), LISTED(fbuffersize), LISTED(fbufdatasize),
    LISTED(fbufcolorspace), LISTED(fbufblackis1), LISTED(fbufwidth), LISTED(fbufheight),
    LISTED(fbufbitspersample), LISTED(allocfn), LISTED(freefn), LISTED(reallocfn), LISTED(errorfn),
    LISTED(warningfn), LISTED(messagefn), LISTED(errorfn2), LISTED(warningfn2), LISTED(messagefn2),
    LISTED(handlerptr), LISTED(usehandlers2), LISTED(handle), LISTED(handleaux), LISTED(handle2), LISTED(state),
    LISTED(linecount), LISTED(linesize), LISTED(passes), LISTED(src16bit), LISTED(doingipdstransparency),
    LISTED(savedkeepalpha), LISTED(rowpadding), LISTED(alphacount), LISTED(alphanames), LISTED(alphainfo),
    LISTED(keepalpha), LISTED(srcpredictor), LISTED(destpredictor), LISTED(fpflags), LISTED(modules),
    LISTED(striprows), LISTED(stripfill), LISTED(rowswritten), LISTED(stripbuffer),
};
// clang-format on
#undef LISTED

// The contract's last field ends the record of a host that keeps nothing
// after it.
constexpr size_t kContractExtent = offsetof(ryx_info, stripbuffer) + sizeof(void *);
static_assert(kContractExtent == 1896, "the contract's last field is the pointer at 1888");

// Which bytes of libryxcore's layout the contract lists.
std::vector<bool> listedBytes() {
  std::vector<bool> listed(sizeof(ryx_info), false);
  for (const Span &f : kListed)
    for (size_t i = 0; i < f.size; ++i) listed[f.offset + i] = true;
  return listed;
}

// The bytes of a record: libryxcore's layout on the heap, or the contract's
// extent at the end of a mapped page followed by one that cannot be read.
class RecordBytes {
 public:
  explicit RecordBytes(Shape shape) {
    if (shape != Shape::ContractExtent) {
      whole_.reset(new ryx_info());
      info_ = whole_.get();
      return;
    }
    page_ = size_t(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("no mapping for the record");
    map_ = static_cast<uint8_t *>(map);
    if (mprotect(map_ + page_, page_, PROT_NONE) != 0) throw std::runtime_error("no guard page");
    info_ = reinterpret_cast<ryx_info *>(map_ + page_ - kContractExtent);
  }
  ~RecordBytes() {
    if (map_) munmap(map_, 2 * page_);
  }
  RecordBytes(const RecordBytes &) = delete;
  RecordBytes &operator=(const RecordBytes &) = delete;
  ryx_info *info() const { return info_; }

 private:
  std::unique_ptr<ryx_info> whole_;
  uint8_t *map_ = nullptr;
  size_t page_ = 0;
  ryx_info *info_ = nullptr;
};

// The host's own data in a record's unlisted bytes: every whole unlisted
// word points to a block of the host's state (zeroed), the other unlisted
// bytes hold a pattern.
class HostData {
 public:
  void fill(ryx_info *info) {
    auto *bytes = reinterpret_cast<uint8_t *>(info);
    const std::vector<bool> listed = listedBytes();
    const uintptr_t own = reinterpret_cast<uintptr_t>(state_.data());
    for (size_t at = 0; at < sizeof(ryx_info); ++at)
      if (!listed[at]) bytes[at] = 0x5A;
    for (size_t at = 0; at + 8 <= sizeof(ryx_info); at += 8) {
      bool unlisted = true;
      for (size_t i = 0; i < 8; ++i) unlisted = unlisted && !listed[at + i];
      if (unlisted) memcpy(bytes + at, &own, 8);
    }
    expected_.assign(bytes, bytes + sizeof(ryx_info));
  }
  // Whether the unlisted bytes and the host's state are as the host left them.
  bool untouched(const ryx_info *info) const {
    const auto *bytes = reinterpret_cast<const uint8_t *>(info);
    const std::vector<bool> listed = listedBytes();
    for (size_t at = 0; at < sizeof(ryx_info); ++at)
      if (!listed[at] && bytes[at] != expected_[at]) return false;
    for (uint64_t word : state_)
      if (word != 0) return false;
    return true;
  }

 private:
  std::vector<uint64_t> state_ = std::vector<uint64_t>(512, 0);
  std::vector<uint8_t> expected_;
};

// The TIFF reader this host serves the camera-raw module when its record is
// not libryxcore's layout (libryxcore's TIFF module reads its settings past
// the contract's fields): a handle of the host's own, whose exports dlsymwr
// finds here.
char hostTiffModule;

// What the host keeps for one record, beside the record itself.
struct HostRecord {
  explicit HostRecord(Shape s) : shape(s), bytes(s), info(*bytes.info()) {}
  Shape shape;
  RecordBytes bytes;
  ryx_info &info;
  HostData own;
  ryx_modules modules{};
  std::vector<std::string> errors, warnings;
  // The file the camera-raw module re-points the record at, read here with
  // libtiff when the host is asked for its header and rows.
  std::string sourceName;
  FILE *sourceFile = nullptr;
  TIFF *tiff = nullptr;
  uint32_t tiffRow = 0;
};

std::map<const ryx_info *, HostRecord *> &records() {
  static std::map<const ryx_info *, HostRecord *> all;
  return all;
}

HostRecord *hostOf(const ryx_info *info) {
  auto it = records().find(info);
  return it == records().end() ? nullptr : it->second;
}

// A record as the host hands it to a module, of the shape given: the
// contract's fields zeroed but for the module's format code, the
// allocator, the host's table of module handles and 8-bit output asked for.
class Record {
 public:
  explicit Record(int32_t format = 0, Shape shape = Shape::Whole) : rec_(shape) {
    if (shape == Shape::HostData) rec_.own.fill(&rec_.info);
    rec_.info.srctype = format;
    rec_.info.desttype = format;
    rec_.info.allocfn = malloc;
    rec_.info.freefn = free;
    rec_.info.reallocfn = realloc;
    rec_.info.modules = &rec_.modules;
    rec_.info.destbitspersample = 8;
    if (shape != Shape::Whole) rec_.modules.tiffhandle = &hostTiffModule;
    records()[&rec_.info] = &rec_;
  }
  ~Record() {
    if (rec_.tiff) TIFFClose(rec_.tiff);
    if (rec_.sourceFile) fclose(rec_.sourceFile);
    if (rec_.info.srcistemp) unlink(rec_.sourceName.c_str());
    // What the readers left for the caller: the frame and the page's
    // attributes (libryxcore's TIFF reader, which the camera-raw module
    // drives in libryxcore's layout, also leaves the page's text).
    free(rec_.info.fbuffer);
    free(rec_.info.srciccprofile);
    for (int32_t i = 0; rec_.info.alphanames && i < rec_.info.alphacount; ++i) free(rec_.info.alphanames[i]);
    free(rec_.info.alphanames);
    if (rec_.shape == Shape::Whole) free(rec_.info.srcdescription);
    if (rec_.shape == Shape::HostData && !rec_.own.untouched(&rec_.info))
      ADD_FAILURE() << "the host's own data in the unlisted bytes was changed";
    records().erase(&rec_.info);
  }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;

  ryx_info *get() { return &rec_.info; }
  ryx_info *operator->() { return &rec_.info; }
  Shape shape() const { return rec_.shape; }
  const std::vector<std::string> &errors() const { return rec_.errors; }
  std::string errorText() const {
    std::string all;
    for (const std::string &e : rec_.errors) all += e + "|";
    return all;
  }

  void setSource(const Bytes &bytes) {
    source_ = bytes;
    rec_.info.src = ryxBUFFER;
    rec_.info.srcbuffer = source_.data();
    rec_.info.srcsize = uint32_t(source_.size());
  }
  // A function source over the bytes, handed out in pieces of 64.
  void setFunctionSource(const Bytes &bytes) {
    source_ = bytes;
    rec_.info.src = ryxFUNCTION;
    rec_.info.srcfn = [](uint8_t *dest, int32_t size, void *self) -> int32_t {
      auto *r = static_cast<Record *>(self);
      const size_t n = std::min({size_t(std::max(size, 0)), size_t(64), r->source_.size() - r->sourceAt_});
      memcpy(dest, r->source_.data() + r->sourceAt_, n);
      r->sourceAt_ += n;
      return int32_t(n);
    };
    rec_.info.srcfnptr = this;
  }
  // A function destination that collects what it is handed.
  void setFunctionDestination() {
    rec_.info.dest = ryxFUNCTION;
    rec_.info.destfn = [](const uint8_t *bytes, int32_t size, void *self) -> int32_t {
      auto *r = static_cast<Record *>(self);
      r->written_.insert(r->written_.end(), bytes, bytes + size);
      return size;
    };
    rec_.info.destfnptr = this;
  }
  const Bytes &written() const { return written_; }
  // A ryxBUFFER destination: the module hands its block to these slots.
  void setBlockDestination() {
    rec_.info.dest = ryxBUFFER;
    rec_.info.destbuffer = &block_;
    rec_.info.destdatasize = &blockLength_;
  }
  // libryxcore's own writers leave the output in the work buffer, which is
  // the host's to hand over.
  Bytes takeBlock() {
    if (!block_ && rec_.info.buffer) {
      block_ = rec_.info.buffer;
      blockLength_ = rec_.info.datasize;
      ryxResetWorkBuffer(&rec_.info);
    }
    Bytes out(block_, block_ + (block_ ? blockLength_ : 0));
    free(block_);
    block_ = nullptr;
    return out;
  }
  // The frame a module decoded, taken over by the test.
  Bytes takeFrame() {
    uint8_t *frame = rec_.info.fbuffer;
    Bytes out(frame, frame + (frame ? rec_.info.fbuffersize : 0));
    free(frame);
    rec_.info.fbuffer = nullptr;
    return out;
  }

 private:
  HostRecord rec_;
  Bytes source_, written_;
  size_t sourceAt_ = 0;
  uint8_t *block_ = nullptr;
  uint32_t blockLength_ = 0;
};

}  // namespace

// The host services of the module contract, exported from this program.
#define HOST_SERVICE extern "C" __attribute__((visibility("default")))

HOST_SERVICE void ryxError(ryx_info *info, const char *text) {
  if (HostRecord *rec = hostOf(info)) rec->errors.push_back(text ? text : "");
}

HOST_SERVICE void ryxWarning(ryx_info *info, const char *text) {
  if (HostRecord *rec = hostOf(info)) rec->warnings.push_back(text ? text : "");
}

HOST_SERVICE void ryxResetFrameBuffer(ryx_info *info) {
  info->fbuffer = nullptr;
  info->fbufcurp = nullptr;
  info->fbuffersize = 0;
  info->fbufdatasize = 0;
}

HOST_SERVICE void ryxResetWorkBuffer(ryx_info *info) {
  info->buffer = nullptr;
  info->curp = nullptr;
  info->buffersize = 0;
  info->datasize = 0;
}

HOST_SERVICE void ryxBitInvertBuffer(uint8_t *bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t(~bytes[i]);
}

HOST_SERVICE void ryxMake4ByteIntLittle(uint8_t *dest, uint32_t value) {
  for (int i = 0; i < 4; ++i) dest[i] = uint8_t(value >> (8 * i));
}

HOST_SERVICE void ryxMake2ByteIntLittle(uint8_t *dest, uint16_t value) {
  dest[0] = uint8_t(value);
  dest[1] = uint8_t(value >> 8);
}

HOST_SERVICE int32_t ryxGetSourceWidth(ryx_info *info) { return info->srcwidth; }
HOST_SERVICE int32_t ryxGetSourceHeight(ryx_info *info) { return info->srcheight; }

namespace {

// The BMP module's seekable stream over a memory block (its only source
// kind here).
struct BlockStream {
  ryx_streamops ops;
  const uint8_t *block;
  int64_t size, pos;
};

int32_t blockRead(void *user, void *dest, int32_t count) {
  auto *s = static_cast<BlockStream *>(user);
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, s->size - s->pos));
  memcpy(dest, s->block + s->pos, size_t(n));
  s->pos += n;
  return int32_t(n);
}

int32_t blockSeek(void *user, int64_t offset, int32_t whence) {
  auto *s = static_cast<BlockStream *>(user);
  const int64_t to = (whence == 0 ? 0 : whence == 1 ? s->pos : s->size) + offset;
  if (to < 0 || to > s->size) return -1;
  s->pos = to;
  return 0;
}

}  // namespace

HOST_SERVICE ryx_streamops *ryxStreamInit(ryx_info *, const ryx_streamdesc *desc) {
  if (desc->kind != ryxSTREAMMEMORY) return nullptr;
  auto *s = new BlockStream{
      {nullptr, blockRead, blockSeek}, static_cast<const uint8_t *>(desc->ptr), desc->size, 0};
  s->ops.user = s;
  return &s->ops;
}

HOST_SERVICE void ryxStreamEnd(ryx_info *, ryx_streamops *ops) {
  delete static_cast<BlockStream *>(ops->user);
}

// The camera-raw module's services: it converts its source to a TIFF file,
// re-points the record at it and reads it through the host.
HOST_SERVICE int ryxSetSourceFile(ryx_info *info, const char *filename) {
  HostRecord *rec = hostOf(info);
  if (!rec || !(rec->sourceFile = fopen(filename, "rb"))) return 0;
  rec->sourceName = filename;
  info->src = ryxFILE;
  info->srcfp = rec->sourceFile;
  info->srcfilename = &rec->sourceName[0];
  info->srcoffset = 0;
  return 1;
}

HOST_SERVICE int ryxSetSourceType(ryx_info *info, int32_t type) {
  info->srctype = type;
  return 1;
}

HOST_SERVICE int ryxGetImageInfo(ryx_info *info) {
  HostRecord *rec = hostOf(info);
  if (!rec || info->srctype != ryxTIFF || !(rec->tiff = TIFFOpen(rec->sourceName.c_str(), "r"))) return 0;
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0;
  TIFFGetField(rec->tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(rec->tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(rec->tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(rec->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  info->srcwidth = int32_t(width);
  info->srcheight = int32_t(height);
  info->srcbitspersample = bits;
  info->srcsamplesperpixel = samples;
  info->srccolorspace = samples == 3 ? ryxCSRGB : ryxCSGRAY;
  info->linesize = int32_t(TIFFScanlineSize(rec->tiff));
  info->state = ryxINITEDREAD;
  return 1;
}

HOST_SERVICE int ryxReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  HostRecord *rec = hostOf(info);
  if (!rec || (!rec->tiff && !ryxGetImageInfo(info))) return 0;
  if (size != info->linesize || rec->tiffRow >= uint32_t(info->srcheight)) return 0;
  return TIFFReadScanline(rec->tiff, bytes, rec->tiffRow++, 0) == 1 ? 1 : 0;
}

HOST_SERVICE void *dlopenwr(const char *name, int flags) {
  std::string file = name;
  if (file.compare(0, 3, "lib") != 0) file = "lib" + file;
  return dlopen((std::string(UVO_TEST_LIB_DIR) + "/" + file + ".so").c_str(), flags ? flags : RTLD_NOW);
}

namespace {

// The host's TIFF module (hostTiffModule): its version test, and its frame,
// read through the host's own TIFF header and rows.
int hostTiffVersion(ryx_info *, int32_t, int32_t, int32_t) { return 1; }

int hostTiffToFrame(ryx_info *info) {
  if (!ryxGetImageInfo(info) || info->linesize <= 0) return 0;
  const size_t line = size_t(info->linesize), size = line * size_t(info->srcheight);
  auto *frame = static_cast<uint8_t *>(malloc(size));
  for (int32_t y = 0; frame && y < info->srcheight; ++y)
    if (!ryxReadNextScanLine(info, frame + size_t(y) * line, info->linesize)) {
      free(frame);
      frame = nullptr;
    }
  // A frame read leaves the record idle, as libryxcore's TIFF module does.
  info->state = ryxDEFAULTSTATE;
  if (!frame) return 0;
  info->fbuffer = frame;
  info->fbuffersize = uint32_t(size);
  info->fbufwidth = info->srcwidth;
  info->fbufheight = info->srcheight;
  info->fbufbitspersample = info->srcbitspersample;
  return 1;
}

}  // namespace

HOST_SERVICE void *dlsymwr(void *handle, const char *name) {
  if (handle != &hostTiffModule) return dlsym(handle, name);
  if (strcmp(name, "ryxGetTiffVersion") == 0) return reinterpret_cast<void *>(hostTiffVersion);
  if (strcmp(name, "ryxTIFFToFrameBuffer") == 0) return reinterpret_cast<void *>(hostTiffToFrame);
  return nullptr;
}

namespace {

// ---- the modules -------------------------------------------------------

struct ModuleInfo {
  const char *file;     // libryx<file>.so
  const char *fmt;      // export word
  const char *version;  // ryxGet<version>Version
  int32_t code;         // format code
  int32_t major, minor, micro;
};

const ModuleInfo kModules[] = {
    {"lzw", "LZW", "Lzw", ryxLZW, 1, 1, 0},
    {"flate", "Flate", "Flate", ryxFLATE, 1, 0, 15},
    {"png", "PNG", "Png", ryxPNG, 1, 0, 8},
    {"bmp", "BMP", "Bmp", ryxBMP, 1, 0, 6},
    {"jbig2", "JBIG2", "JBIG2", ryxJBIG2, 1, 2, 3},
    {"asc", "ASC85", "Asc85", ryxASC85, 1, 0, 4},
    {"rle", "RLE", "Rle", ryxRLE, 1, 1, 6},
    {"dcraw", "DCRaw", "Dcraw", ryxDCRAW, 1, 0, 6},
    {"bzip2", "BZIP2", "Bzip2", ryxBZIP2, 1, 0, 7},
    {"jbig", "JBIG", "Jbig", ryxJBIG, 1, 0, 3},
    {"wmp", "WMP", "Wmp", ryxWMP, 1, 0, 11},
    {"psd", "PSD", "Psd", ryxPSD, 1, 2, 1},
    // libryxcore's own modules, which read its host fields (zero here) too.
    {"tiff", "TIFF", "Tiff", ryxTIFF, 1, 1, 13},
    {"jpeg", "JPEG", "Jpeg", ryxJPEG, 1, 0, 0},
    {"jp2", "JP2", "Jp2", ryxJP2, 1, 0, 0},
};

const ModuleInfo &moduleNamed(const std::string &file) {
  for (const ModuleInfo &m : kModules)
    if (file == m.file) return m;
  throw std::runtime_error("no module " + file);
}

using VersionFn = int (*)(ryx_info *, int32_t, int32_t, int32_t);
using CallFn = int (*)(ryx_info *);
using ReadFn = int32_t (*)(ryx_info *, uint8_t *, int32_t);
using WriteFn = int32_t (*)(ryx_info *, const uint8_t *, int32_t);
using DestroyFn = void (*)(ryx_info *);

// One module loaded by file name and its exports. Like libryxcore, the
// host keeps a module loaded once it is: the camera-raw converter leaves
// threads of its own waiting in the libraries it loaded.
class Module {
 public:
  explicit Module(const std::string &file) : info_(moduleNamed(file)) {
    const std::string path = std::string(UVO_TEST_LIB_DIR) + "/libryx" + file + ".so";
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib_) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
  }

  template <typename Fn>
  Fn find(const std::string &name) const {
    return reinterpret_cast<Fn>(dlsym(lib_, name.c_str()));
  }
  VersionFn version() const { return find<VersionFn>(std::string("ryxGet") + info_.version + "Version"); }
  CallFn getInfo() const { return find<CallFn>(std::string("ryx") + info_.fmt + "GetInfo"); }
  ReadFn readLine() const { return find<ReadFn>(std::string("ryx") + info_.fmt + "ReadNextScanLine"); }
  WriteFn writeLine() const { return find<WriteFn>(std::string("ryx") + info_.fmt + "WriteNextScanLine"); }
  CallFn toFrame() const { return find<CallFn>(std::string("ryx") + info_.fmt + "ToFrameBuffer"); }
  CallFn fromFrame() const { return find<CallFn>(std::string("ryxFrameBufferTo") + info_.fmt); }
  DestroyFn destroy() const { return find<DestroyFn>(std::string("ryxDestroy") + info_.fmt); }
  const ModuleInfo &info() const { return info_; }
  int32_t code() const { return info_.code; }

 private:
  const ModuleInfo &info_;
  void *lib_ = nullptr;
};

// ---- files made here ---------------------------------------------------

void put32be(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put16be(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32le(Bytes &b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
void put16le(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Samples of a w x h image with c channels that differ from row to row and
// column to column.
Bytes pattern(int w, int h, int c) {
  Bytes out(size_t(w) * size_t(h) * size_t(c));
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 37 + i / size_t(w * c) * 11);
  return out;
}

Bytes zlibCompress(const Bytes &raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  if (compress(out.data(), &size, raw.data(), uLong(raw.size())) != Z_OK) throw std::runtime_error("zlib");
  out.resize(size);
  return out;
}

void pngChunk(Bytes &png, const char *type, const Bytes &data) {
  put32be(png, uint32_t(data.size()));
  const size_t at = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32be(png, uint32_t(crc32(0, png.data() + at, uInt(png.size() - at))));
}

// An 8-bit gray PNG of the rows given (w x rows.size() / w), which may claim
// a larger size than its rows fill.
Bytes grayPng(uint32_t w, uint32_t h, const Bytes &rows) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32be(ihdr, w);
  put32be(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  pngChunk(png, "IHDR", ihdr);
  Bytes filtered;
  for (size_t at = 0; at < rows.size(); at += w) {
    filtered.push_back(0);
    filtered.insert(filtered.end(), rows.begin() + long(at), rows.begin() + long(at + w));
  }
  pngChunk(png, "IDAT", zlibCompress(filtered));
  pngChunk(png, "IEND", {});
  return png;
}

// A 24-bit bottom-up BMP of RGB rows; a claim states w x h over one row.
Bytes rgbBmp(uint32_t w, uint32_t h, const Bytes &rgb) {
  const uint32_t stride = (w * 3 + 3) / 4 * 4;
  const uint32_t stored = uint32_t(rgb.size() / (size_t(w) * 3));
  Bytes bmp = {'B', 'M'};
  put32le(bmp, 54 + stride * stored);
  put32le(bmp, 0);
  put32le(bmp, 54);
  put32le(bmp, 40);
  put32le(bmp, w);
  put32le(bmp, h);
  put16le(bmp, 1);
  put16le(bmp, 24);
  for (uint32_t v : {0u, stride * stored, 2835u, 2835u, 0u, 0u}) put32le(bmp, v);
  for (uint32_t y = stored; y-- > 0;) {
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 2; c >= 0; --c) bmp.push_back(rgb[(size_t(y) * w + x) * 3 + size_t(c)]);
    bmp.resize(bmp.size() + stride - w * 3, 0);
  }
  return bmp;
}

// An 8-bit RGB PSD of interleaved rows, stored raw as planes.
Bytes rgbPsd(uint32_t w, uint32_t h, const Bytes &rgb) {
  Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  put16be(psd, 3);
  put32be(psd, h);
  put32be(psd, w);
  put16be(psd, 8);
  put16be(psd, 3);
  for (int section = 0; section < 3; ++section) put32be(psd, 0);  // colour mode, resources, layers
  put16be(psd, 0);
  for (size_t c = 0; c < 3; ++c)
    for (size_t p = 0; p < rgb.size() / 3; ++p) psd.push_back(rgb[p * 3 + c]);
  return psd;
}

// An 8-bit gray TIFF of the rows, written by libtiff.
Bytes grayTiff(uint32_t w, uint32_t h, const Bytes &rows) {
  const char *tmp = getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/contracthostXXXXXX";
  const int fd = mkstemp(&name[0]);
  if (fd < 0) throw std::runtime_error("no temporary file");
  close(fd);
  TIFF *tif = TIFFOpen(name.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  for (uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(tif, const_cast<uint8_t *>(rows.data() + size_t(y) * w), y, 0);
  TIFFClose(tif);
  Bytes out;
  if (FILE *in = fopen(name.c_str(), "rb")) {
    for (int ch; (ch = fgetc(in)) != EOF;) out.push_back(uint8_t(ch));
    fclose(in);
  }
  unlink(name.c_str());
  return out;
}

// A JBIG2 file of one page of w x h pixels that holds no region: every
// pixel is the page's default, black.
Bytes blackJbig2(uint32_t w, uint32_t h) {
  auto segment = [](Bytes &out, uint32_t number, uint8_t type, uint8_t page, const Bytes &data) {
    put32be(out, number);
    out.insert(out.end(), {type, 0, page});
    put32be(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  };
  Bytes file = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
  put32be(file, 1);
  Bytes page;
  put32be(page, w);
  put32be(page, h);
  put32be(page, 0);
  put32be(page, 0);
  page.insert(page.end(), {0x04, 0, 0});
  segment(file, 0, 48, 1, page);
  segment(file, 1, 49, 1, {});
  segment(file, 2, 51, 0, {});
  return file;
}

// The header of a JBIG stream of one plane and no data.
Bytes jbigHeader(uint32_t w, uint32_t h) {
  Bytes bih = {0, 0, 1, 0};
  put32be(bih, w);
  put32be(bih, h);
  put32be(bih, 128);
  bih.insert(bih.end(), {0, 0, 0, 0});
  return bih;
}

// A raw file LibRaw knows by its size alone (a 1024 x 768 camera).
Bytes cameraRaw() {
  Bytes bytes(786432);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i / 1024) * 13 + (i % 3) * 40);
  return bytes;
}

// A module's encoding of a frame (rows false) or of the same rows written
// one by one and finished by Destroy (rows true), under this host.
Bytes encode(const Module &m, Bytes frame, int32_t width, int32_t height, int32_t layout, bool rows = false,
             Shape shape = Shape::Whole) {
  Record rec(m.code(), shape);
  rec.setBlockDestination();
  rec->srcbitspersample = layout == ryxRAWBILEVEL ? 1 : 8;
  if (rows) {
    rec->srcwidth = width;
    rec->srcheight = height;
    rec->rawcolorspace = layout;
    const size_t line = frame.size() / size_t(height);
    for (int32_t y = 0; y < height; ++y)
      EXPECT_EQ(m.writeLine()(rec.get(), frame.data() + size_t(y) * line, int32_t(line)), int32_t(line))
          << m.info().file << " row " << y << ": " << rec.errorText();
    m.destroy()(rec.get());
    return rec.takeBlock();
  }
  rec->fbuffer = frame.data();
  rec->fbuffersize = uint32_t(frame.size());
  rec->fbufwidth = width;
  rec->fbufheight = height;
  rec->fbufcolorspace = layout;
  rec->fbufblackis1 = 1;
  rec->fbufbitspersample = layout == ryxRAWBILEVEL ? 1 : 8;
  rec->srcwidth = width;
  rec->srcheight = height;
  rec->rawcolorspace = layout;
  rec->rawblackis1 = 1;
  const int ok = m.fromFrame()(rec.get());
  rec->fbuffer = nullptr;
  EXPECT_EQ(ok, 1) << m.info().file << ": " << rec.errorText();
  return rec.takeBlock();
}

// libryxcore's own modules, which read its settings past the contract's
// fields: they run on records of its layout only.
bool libryxcoreOwn(const std::string &module) {
  return module == "tiff" || module == "jpeg" || module == "jp2";
}

// ---- tests -------------------------------------------------------------

// Every module serves its own version and refuses a newer major one; the
// refusal reaches this host's ryxError, which is the one the module bound.
TEST(ModuleContractHost, VersionTestOfEveryModuleReportsThroughTheHost) {
  for (Shape shape : kShapes)
    for (const ModuleInfo &info : kModules) {
      if (shape != Shape::Whole && libryxcoreOwn(info.file)) continue;
      SCOPED_TRACE(std::string(info.file) + " in a record " + shapeName(shape));
      Module m(info.file);
      ASSERT_NE(m.version(), nullptr);
      Record accepted(0, shape);
      EXPECT_EQ(m.version()(accepted.get(), info.major, info.minor, info.micro), 1);
      EXPECT_TRUE(accepted.errors().empty());
      Record refused(0, shape);
      EXPECT_EQ(m.version()(refused.get(), info.major + 1, 0, 0), 0);
      ASSERT_FALSE(refused.errors().empty());
      EXPECT_EQ(refused.errors()[0],
                std::string("Major ") + info.version + " Version Mismatch: Incorrect major version.");
    }
}

// The filter modules encode a frame and decode it again, whole and piece by
// piece; Flate also decodes zlib's own stream.
TEST(ModuleContractHost, FilterModulesRoundTrip) {
  const Bytes raw = pattern(97, 31, 1);
  for (Shape shape : kShapes)
    for (const char *file : {"lzw", "flate", "rle", "bzip2"}) {
      SCOPED_TRACE(std::string(file) + " in a record " + shapeName(shape));
      Module m(file);
      const Bytes stream = encode(m, raw, 97, 31, 0, false, shape);
      ASSERT_FALSE(stream.empty());
      std::vector<Bytes> streams = {stream};
      if (std::string(file) == "flate") streams.push_back(zlibCompress(raw));
      for (const Bytes &s : streams) {
        Record whole(m.code(), shape);
        whole.setSource(s);
        ASSERT_EQ(m.toFrame()(whole.get()), 1) << whole.errorText();
        EXPECT_EQ(whole.takeFrame(), raw);

        Record pieces(m.code(), shape);
        pieces.setSource(s);
        Bytes out, piece(1000);
        for (int32_t got; (got = m.readLine()(pieces.get(), piece.data(), int32_t(piece.size()))) > 0;)
          out.insert(out.end(), piece.begin(), piece.begin() + got);
        m.destroy()(pieces.get());
        EXPECT_EQ(out, raw) << pieces.errorText();
      }
    }
}

TEST(ModuleContractHost, Ascii85RoundTrip) {
  Module m("asc");
  const Bytes raw = pattern(50, 7, 1);
  for (Shape shape : kShapes) {
    SCOPED_TRACE(shapeName(shape));
    Record writer(m.code(), shape);
    writer.setFunctionDestination();
    ASSERT_EQ(m.writeLine()(writer.get(), raw.data(), int32_t(raw.size())), int32_t(raw.size()))
        << writer.errorText();
    m.destroy()(writer.get());
    const Bytes text = writer.written();
    ASSERT_GT(text.size(), raw.size());

    Record reader(m.code(), shape);
    reader.setFunctionSource(text);
    Bytes out(raw.size() + 100);
    const int32_t got = m.readLine()(reader.get(), out.data(), int32_t(out.size()));
    m.destroy()(reader.get());
    out.resize(size_t(std::max(got, 0)));
    EXPECT_EQ(out, raw) << reader.errorText();
  }
}

struct ImageCase {
  Bytes file;
  int32_t width, height, rowBytes;
  Bytes rows;  // the rows delivered, when compared
};

// A small file of the module's format and what its reader delivers.
ImageCase imageCaseOf(const std::string &module, Shape shape) {
  const Bytes gray = pattern(13, 9, 1), rgb = pattern(11, 6, 3);
  const Bytes bilevel = pattern(3, 20, 1);  // 20 rows of 24 pixels
  if (module == "png") return {grayPng(13, 9, gray), 13, 9, 13, gray};
  if (module == "bmp") return {rgbBmp(11, 6, rgb), 11, 6, 33, rgb};
  if (module == "psd") return {rgbPsd(11, 6, rgb), 11, 6, 33, rgb};
  // JBIG and JPEG XR files come from the module's own writer, under this
  // host and in the record's shape too.
  if (module == "jbig")
    return {encode(Module("jbig"), bilevel, 24, 20, ryxRAWBILEVEL, false, shape), 24, 20, 3, bilevel};
  if (module == "wmp") return {encode(Module("wmp"), gray, 13, 9, ryxRAWGRAY, false, shape), 13, 9, 13, gray};
  if (module == "jbig2") return {blackJbig2(24, 5), 24, 5, 3, Bytes(size_t(3 * 5), 0xFF)};
  if (module == "tiff") return {grayTiff(13, 9, gray), 13, 9, 13, gray};
  // JPEG (lossy) and JPEG 2000 from the modules' row writers; the JPEG
  // rows are not compared.
  if (module == "jpeg") return {encode(Module("jpeg"), gray, 13, 9, ryxRAWGRAY, true), 13, 9, 13, {}};
  if (module == "jp2") return {encode(Module("jp2"), gray, 13, 9, ryxRAWGRAY, true), 13, 9, 13, gray};
  return {cameraRaw(), 1024, 768, 1024 * 3, {}};  // dcraw: the frame is held to the rows
}

using ModuleInShape = std::tuple<const char *, Shape>;

std::string moduleInShapeName(const ::testing::TestParamInfo<ModuleInShape> &info) {
  return std::string(std::get<0>(info.param)) + "_" + shapeName(std::get<1>(info.param));
}

class ImageModuleTest : public ::testing::TestWithParam<ModuleInShape> {};

// An image module reads a small file: its header, every row (on a record of
// its own, without a header read first) and the whole frame, which holds
// the same rows.
TEST_P(ImageModuleTest, ReadsASmallFile) {
  const char *file = std::get<0>(GetParam());
  const Shape shape = std::get<1>(GetParam());
  Module m(file);
  const ImageCase c = imageCaseOf(file, shape);
  ASSERT_FALSE(c.file.empty());

  Record header(m.code(), shape);
  header.setSource(c.file);
  ASSERT_EQ(m.getInfo()(header.get()), 1) << header.errorText();
  EXPECT_EQ(header->srcwidth, c.width);
  EXPECT_EQ(header->srcheight, c.height);
  // A camera-raw record now points at the converted file, which is the
  // host's to read and close.
  if (header->srctype == m.code()) m.destroy()(header.get());

  Bytes delivered = c.rows;
  if (ReadFn read = m.readLine()) {
    Record rows(m.code(), shape);
    rows.setSource(c.file);
    Bytes out, row(size_t(c.rowBytes));
    for (int32_t y = 0; y < c.height; ++y) {
      const bool host = rows->srctype != m.code();
      const int32_t got = host ? ryxReadNextScanLine(rows.get(), row.data(), c.rowBytes) * c.rowBytes
                               : read(rows.get(), row.data(), c.rowBytes);
      ASSERT_EQ(got, c.rowBytes) << "row " << y << ": " << rows.errorText();
      out.insert(out.end(), row.begin(), row.end());
    }
    if (!c.rows.empty()) {
      EXPECT_EQ(out, c.rows);
    }
    delivered = out;
    if (rows->srctype == m.code()) m.destroy()(rows.get());
  }

  if (!m.toFrame()) return;
  Record frame(m.code(), shape);
  frame.setSource(c.file);
  ASSERT_EQ(m.toFrame()(frame.get()), 1) << frame.errorText();
  EXPECT_EQ(frame->fbufwidth, c.width);
  EXPECT_EQ(frame->fbufheight, c.height);
  // The camera-raw frame comes from the host's TIFF module, loaded by the
  // camera-raw module through the host (libryxcore's in its layout, the
  // host's own in the others); its rows above from libtiff here.
  EXPECT_EQ(frame.takeFrame(), delivered);
  m.destroy()(frame.get());
}

INSTANTIATE_TEST_SUITE_P(ModuleContractHost, ImageModuleTest,
                         ::testing::Combine(::testing::Values("png", "bmp", "psd", "jbig", "wmp", "jbig2",
                                                              "dcraw"),
                                            ::testing::ValuesIn(kShapes)),
                         moduleInShapeName);
INSTANTIATE_TEST_SUITE_P(LibryxcoreOwn, ImageModuleTest,
                         ::testing::Combine(::testing::Values("tiff", "jpeg", "jp2"),
                                            ::testing::Values(Shape::Whole)),
                         moduleInShapeName);

// Headers that claim an image far beyond what their few bytes can fill are
// refused with a message, not a crash and not an allocation of their size.
// The PNG frame (1.6 GB, 40000 x 40000 gray) is refused by the default
// bound of what is held whole, which a record of another host gets.
struct SizeClaim {
  Bytes file;
  const char *frameError;  // a part of the frame's refusal
};

SizeClaim sizeClaimOf(const std::string &module) {
  if (module == "jbig") return {jbigHeader(1000000, 1000000), "Problem with input JBIG data."};
  if (module == "png")
    return {grayPng(40000, 40000, pattern(40000, 1, 1)),
            "The PNG image's whole frame needs 1600000000 bytes, more than the 1073741824 bytes"};
  if (module == "bmp") return {rgbBmp(100000, 100000, pattern(100000, 1, 3)), "The BMP file is too short"};
  if (module == "psd") return {rgbPsd(30000, 30000, {}), "Unable to initialize input."};
  return {blackJbig2(1000000, 1000000), "Program execution failed"};  // jbig2
}

class SizeClaimTest : public ::testing::TestWithParam<ModuleInShape> {};

TEST_P(SizeClaimTest, IsRefused) {
  const Shape shape = std::get<1>(GetParam());
  Module m(std::get<0>(GetParam()));
  const SizeClaim claim = sizeClaimOf(std::get<0>(GetParam()));
  if (ReadFn read = m.readLine()) {
    // Rows stop where the data ends, with a message.
    Record rows(m.code(), shape);
    rows.setSource(claim.file);
    if (m.getInfo()(rows.get()) == 1) {
      Bytes row(size_t(std::max(rows->linesize, rows->srcwidth)));
      int32_t y = 0;
      while (y < rows->srcheight && read(rows.get(), row.data(), int32_t(row.size())) > 0) ++y;
      EXPECT_LT(y, rows->srcheight);
    }
    EXPECT_FALSE(rows.errors().empty());
    m.destroy()(rows.get());
  }

  Record frame(m.code(), shape);
  frame.setSource(claim.file);
  EXPECT_EQ(m.toFrame()(frame.get()), 0);
  EXPECT_NE(frame.errorText().find(claim.frameError), std::string::npos) << frame.errorText();
  EXPECT_EQ(frame->fbuffer, nullptr);
  m.destroy()(frame.get());
}

INSTANTIATE_TEST_SUITE_P(ModuleContractHost, SizeClaimTest,
                         ::testing::Combine(::testing::Values("jbig", "png", "bmp", "psd", "jbig2"),
                                            ::testing::ValuesIn(kShapes)),
                         moduleInShapeName);

}  // namespace

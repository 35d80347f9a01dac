// A translation record for calling the PNG and BMP modules directly, as the
// host does: the test sets the source or destination fields, calls the
// exports and reads the texts the modules reported.
#ifndef PNGBMP_MODULE_RECORD_H
#define PNGBMP_MODULE_RECORD_H

#include <stdio.h>

#include <string>
#include <vector>

#include "image_tools.h"
#include "ryxcore.h"

extern "C" {
int ryxPNGGetInfo(ryx_info *info);
int32_t ryxPNGReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size);
int ryxPNGToFrameBuffer(ryx_info *info);
int32_t ryxPNGWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size);
int ryxFrameBufferToPNG(ryx_info *info);
void ryxDestroyPNG(ryx_info *info);
int ryxGetPngVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro);

int ryxBMPGetInfo(ryx_info *info);
int32_t ryxBMPReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size);
int ryxBMPToFrameBuffer(ryx_info *info);
int32_t ryxBMPWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size);
void ryxDestroyBMP(ryx_info *info);
int ryxGetBmpVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro);
}

// Where a test points a record: the kinds the modules read from and write to.
enum class Kind { File, Function, Bounded, Buffer };
const char *kindName(Kind kind);

class ModuleRecord {
 public:
  // destroy is the module's Destroy export, called for a codec still open
  // when the record goes.
  explicit ModuleRecord(void (*destroy)(ryx_info *));
  ~ModuleRecord();
  ModuleRecord(const ModuleRecord &) = delete;
  ModuleRecord &operator=(const ModuleRecord &) = delete;

  ryx_info *operator->() { return info_; }
  ryx_info *get() { return info_; }

  // Sources: a file (the test keeps the stream), a memory block, or a read
  // function over the bytes. The bytes are kept for the record's lifetime.
  void setSource(Kind kind, const Bytes &bytes, uint32_t fileOffset = 0);
  // How a function source hands out its bytes: at most most bytes a call (0:
  // all it is asked for), and atEnd once every byte was handed out (0 the
  // end of the data, below 0 an error).
  void setFunctionPieces(size_t most, int32_t atEnd = 0);
  // Destinations: a file (the test keeps the stream), a caller function, a
  // bounded buffer of capacity bytes, or a block the module makes.
  void setDestination(Kind kind, uint32_t capacity = 0);
  // What reached the destination so far (a file is read back from 0).
  Bytes output();

  // Texts the modules reported through ryxError, oldest first.
  std::vector<std::string> errors();
  bool reported(const std::string &text);

  // Reads srcheight rows of linesize bytes with a row export.
  Bytes readRows(int32_t (*readRow)(ryx_info *, uint8_t *, int32_t));
  // The frame buffer the module left, taken over by the test.
  Bytes takeFrame();

 private:
  static int32_t readFromBytes(uint8_t *bytes, int32_t size, void *self);
  static int32_t appendToBytes(const uint8_t *bytes, int32_t size, void *self);

  ryx_info *info_;
  void (*destroy_)(ryx_info *);
  Bytes source_;
  size_t sourceAt_ = 0;
  size_t pieceMost_ = 0;
  int32_t sourceEnd_ = 0;
  FILE *file_ = nullptr;
  std::string filePath_;
  Bytes written_;
  uint8_t *block_ = nullptr;
  uint32_t blockLength_ = 0;
  ScratchDir dir_;
};

#endif

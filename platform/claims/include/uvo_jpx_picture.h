/* How the decoded components of a JPEG 2000 image make its picture: the
 * colour that a JP2 file's header boxes name (an enumerated colour space or
 * an ICC profile), a palette with its component mapping, the channel
 * definitions that mark opacity, components subsampled on the reference
 * grid brought to the image's full size, and YCbCr turned into RGB. The
 * JPEG 2000 module and the PDF library's JPX decoder read their pictures
 * through it. A row is made from openjpeg's samples when it is asked for,
 * so nothing is held beside them: a palette is looked up, a subsampled
 * component repeated and YCbCr converted sample by sample. */
#ifndef UVO_JPX_PICTURE_H
#define UVO_JPX_PICTURE_H

#include <openjpeg.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace uvo_claims {

/* The contents of the first box of type kind (four letters) in bytes
 * [from, to): [start, end). False when there is none or the boxes cannot be
 * walked to it. A box may have a 64-bit length (length field 1) or run to
 * the end of its container (0). A box whose length runs past the end of its
 * container is taken to end there, as openjpeg reads such a box (a code
 * stream box cut short or mislabelled by its writer). */
bool jp2Box(const uint8_t *bytes, size_t from, size_t to, const char *kind, size_t &start, size_t &end);

/* Whether bytes begin with a JP2 file's signature box. */
bool isJp2File(const uint8_t *bytes, size_t size);

/* The code stream of a JP2 file (its first "jp2c" box) or the bare code
 * stream itself; length 0 when the boxes do not lead to one. */
void jpxCodeStream(const uint8_t *bytes, size_t size, const uint8_t *&codeStream, size_t &length);

/* A JP2 file's enumerated colour spaces (colour box, method 1). */
constexpr uint32_t kJp2Cmyk = 12, kJp2Srgb = 16, kJp2Gray = 17, kJp2Sycc = 18, kJp2Esycc = 24;

class JpxPicture {
 public:
  /* Reads what the picture is from a JP2 file or a bare code stream: the
   * code stream's size marker, and a JP2 file's colour, palette, component
   * mapping and channel definition boxes. False with the reason in
   * refusal (a sentence) when the picture cannot be made; a file whose
   * size marker cannot be read gets "Unable to read the JPEG 2000
   * header.". */
  bool describe(const uint8_t *bytes, size_t size);

  enum Colour { Gray, Rgb, Cmyk };
  Colour colour = Gray;
  uint32_t colours = 0; /* colour channels: 1, 3 or 4 */
  bool alpha = false;   /* an opacity channel follows the colours */
  uint32_t width = 0, height = 0;
  uint32_t precision = 0; /* bits of the widest channel, 1 to 16 */
  bool palette = false;   /* the colours come through a palette */
  /* The ICC profile of a colour box of method 2 (inside bytes), when it
   * is a profile of the picture's colours; iccRefusal names the reason a
   * profile the file holds is left out ("" when none is). */
  const uint8_t *icc = nullptr;
  size_t iccLength = 0;
  const char *iccRefusal = "";
  const char *refusal = "";

  /* Whether openjpeg's decoded image holds the components the size marker
   * laid out, each with its samples; false with the reason in refusal. */
  bool matches(const opj_image_t *image);

  /* Row y of the picture into out: the first count of its channels (the
   * colours, then the opacity) for each pixel, each sample brought to bits
   * (8, or 16 in the byte order bigEndian asks for). image is the decoded
   * image describe and matches were given. */
  void row(const opj_image_t *image, uint32_t y, uint32_t count, int bits, bool bigEndian, uint8_t *out);

 private:
  struct Component {
    uint32_t dx = 1, dy = 1, precision = 8;
    bool sgnd = false;
  };
  struct Channel {
    uint32_t component = 0;
    int32_t column = -1; /* palette column; -1: the component's samples */
    uint32_t precision = 8;
    bool sgnd = false;
  };
  enum Ycc { NoYcc, Sycc, Esycc };
  bool fail(const char *text);
  bool readSize(const uint8_t *cs, size_t length);
  bool readPalette(const uint8_t *bytes, size_t start, size_t end);
  bool readMapping(const uint8_t *bytes, size_t start, size_t end);
  bool readDefinitions(const uint8_t *bytes, size_t start, size_t end);
  bool countsByColourBox(uint32_t enumerated, uint32_t iccColours);
  void gather(const opj_image_t *image, uint32_t y, const Channel &channel, uint32_t x, uint32_t n,
              int32_t *out, uint32_t stride) const;
  void toRgb(int32_t *samples, uint32_t n, uint32_t stride) const;

  uint32_t x0_ = 0, y0_ = 0;
  std::vector<Component> components_;
  std::vector<Channel> channels_; /* every channel, in the order of the mapping */
  std::vector<Channel> picture_;  /* the picture's: the colours in order, then the opacity */
  std::vector<int32_t> entries_;  /* palette entries, a row of columns each */
  uint32_t paletteColumns_ = 0, paletteEntries_ = 0;
  Ycc ycc_ = NoYcc;
  std::vector<int32_t> line_; /* a piece of a row of the picture's channels before scaling */
};

}  // namespace uvo_claims

#endif

/* A C program that embeds the library, written from the public headers
 * (uvoqil.h, uvo_basics.h) alone: what the headers promise about pulled
 * rows, raw buffer outputs, a set-up tried again, calls used the wrong way,
 * the caller's output stream and resolutions, and that every refusal leaves
 * its reason in the log at the error level. Each check returns the number
 * of failures and describes them in the caller's report; the GoogleTest
 * wrapper runs them in the release and the sanitizer builds. */
#include "embedding_calls.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "uvo_basics.h"
#include "uvoqil.h"

/* --- The report and the log kept by a sink of our own. */

static char *report;
static size_t reportSize;
static int failures;

static void fail(int line, const char *format, ...) {
  size_t used = strlen(report);
  if (used + 1 < reportSize) {
    int n = snprintf(report + used, reportSize - used, "line %d: ", line);
    if (n > 0 && used + (size_t)n + 1 < reportSize) {
      va_list args;
      va_start(args, format);
      vsnprintf(report + used + n, reportSize - used - (size_t)n, format, args);
      va_end(args);
    }
    used = strlen(report);
    if (used + 1 < reportSize) strcat(report, "\n");
  }
  ++failures;
}

#define EXPECT(cond, ...)                     \
  do {                                        \
    if (!(cond)) fail(__LINE__, __VA_ARGS__); \
  } while (0)

enum { kLogLines = 512, kLogText = 320 };
static struct {
  int level;
  char text[kLogText];
} logLines[kLogLines];
static int logCount;

static void keepLine(void *context, int level, const char *file, int line, const char *text) {
  (void)context, (void)file, (void)line;
  if (logCount == kLogLines) return;
  logLines[logCount].level = level;
  snprintf(logLines[logCount].text, kLogText, "%s", text);
  ++logCount;
}

static void begin(char *out, size_t size) {
  report = out;
  reportSize = size;
  report[0] = '\0';
  failures = 0;
  logCount = 0;
  uvo_SetLogSink(keepLine, NULL);
}

static int end(void) {
  uvo_SetLogSink(NULL, NULL);
  return failures;
}

/* A line that gives a reason: text beyond the failed check's place. */
static int givesReason(const char *text) {
  if (strncmp(text, "Assertion failed:", 17) != 0) return strlen(text) > 2;
  const char *at = strstr(text, ", line ");
  if (at == NULL) return 0;
  at = strchr(at + 7, ':');
  return at != NULL && at[1] == ' ' && at[2] != '\0' && at[2] != '\n';
}

/* Whether a line of this level, with a reason, and holding `part` (NULL:
 * any), was logged since line `from`. */
static int loggedSince(int from, int level, const char *part) {
  for (int i = from; i < logCount; ++i)
    if (logLines[i].level == level && givesReason(logLines[i].text) &&
        (part == NULL || strstr(logLines[i].text, part) != NULL))
      return 1;
  return 0;
}

static const char *lastLine(void) { return logCount > 0 ? logLines[logCount - 1].text : "(no line)"; }

/* A refusal: -1, and its reason at the error level since `from`. */
#define EXPECT_REFUSED(rc, from, part, what)                                                               \
  do {                                                                                                     \
    int rc_ = (rc);                                                                                        \
    EXPECT(rc_ == -1, "%s returned %d, not -1", what, rc_);                                                \
    EXPECT(loggedSince(from, UVO_LOG_ERROR, part), "%s: no error line with a reason%s%s (last: %s)", what, \
           part ? " naming " : "", part ? part : "", lastLine());                                          \
  } while (0)

/* --- Images made here. */

enum { kRows = 13, kCols = 23 };

/* An image as the caller describes it. */
struct Geometry {
  uint32_t rows, cols, channels, bits;
};

static uint32_t sample(uint32_t bits, uint32_t r, uint32_t c, uint32_t ch) {
  if (bits == 1) return (r + c) % 3 == 0 || c == 0;
  if (bits == 8) return (r * 31 + c * 7 + ch * 3 + 5) & 0xFF;
  return (r * 1031 + c * 97 + ch * 13 + 40000) & 0xFFFF;
}

/* Bytes of a row as the headers give them: 8-bit rows cols x channels,
 * never padded; 1- and 16-bit rows ((cols x bits x channels + 8a - 1) / 8a)
 * x a, a being the alignment the rows carry (0 counts as 1). */
static uint64_t rowBytes(uint32_t cols, uint32_t channels, uint32_t bits, uint32_t align) {
  const uint64_t a = align == 0 ? 1 : align;
  if (bits == 8) return (uint64_t)cols * channels;
  return ((uint64_t)cols * bits * channels + 8 * a - 1) / (8 * a) * a;
}

/* Sample (r, c, ch) of the image g turned clockwise by turn degrees (0, 90,
 * 180 or 270). */
static uint32_t turnedSample(const struct Geometry *g, int turn, uint32_t r, uint32_t c, uint32_t ch) {
  switch (turn) {
    case 90:
      return sample(g->bits, g->rows - 1 - c, r, ch);
    case 180:
      return sample(g->bits, g->rows - 1 - r, g->cols - 1 - c, ch);
    case 270:
      return sample(g->bits, c, g->cols - 1 - r, ch);
    default:
      return sample(g->bits, r, c, ch);
  }
}

/* Row r of the image g turned by turn, in bytes bytes: the pixels, then
 * zero bits after the last pixel and zero bytes up to the row's end. */
static void putRow(uint8_t *row, uint64_t bytes, const struct Geometry *g, int turn, uint32_t r) {
  const uint32_t cols = turn % 180 != 0 ? g->rows : g->cols;
  memset(row, 0, bytes);
  for (uint32_t x = 0; x < cols; ++x)
    for (uint32_t ch = 0; ch < g->channels; ++ch) {
      uint32_t v = turnedSample(g, turn, r, x, ch);
      if (g->bits == 1) {
        if (v) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
      } else if (g->bits == 8) {
        row[x * g->channels + ch] = (uint8_t)v;
      } else {
        uint16_t s = (uint16_t)v;
        memcpy(row + 2 * (x * g->channels + ch), &s, 2);
      }
    }
}

/* A raw input of g with rows aligned to align, its padding 0. */
static uint8_t *makeImage(const struct Geometry *g, uint32_t align, uint32_t *size) {
  const uint64_t bytes = rowBytes(g->cols, g->channels, g->bits, align);
  uint8_t *buffer = malloc(bytes * g->rows);
  if (buffer == NULL) return NULL;
  for (uint32_t r = 0; r < g->rows; ++r) putRow(buffer + r * bytes, bytes, g, 0, r);
  *size = (uint32_t)(bytes * g->rows);
  return buffer;
}

/* A raw input of kRows x kCols. */
static uint8_t *makeInput(uint32_t channels, uint32_t bits, uint32_t align, uint32_t *size) {
  const struct Geometry g = {kRows, kCols, channels, bits};
  return makeImage(&g, align, size);
}

/* Whether count rows of stride bytes, from row first on, hold the image g
 * turned by turn byte for byte: its pixels, zero bits after the last pixel
 * and zero padding. The first row that differs is reported. */
static int checkRows(const uint8_t *got, uint64_t stride, uint32_t first, uint32_t count,
                     const struct Geometry *g, int turn, const char *what) {
  uint8_t *want = malloc(stride != 0 ? stride : 1);
  if (want == NULL) {
    fail(__LINE__, "%s: no memory", what);
    return 0;
  }
  int same = 1;
  for (uint32_t r = 0; same && r < count; ++r) {
    putRow(want, stride, g, turn, first + r);
    const uint8_t *row = got + r * stride;
    for (uint64_t b = 0; b < stride; ++b)
      if (row[b] != want[b]) {
        fail(__LINE__, "%s: row %u of %llu bytes differs at byte %llu: %u, not %u", what, first + r,
             (unsigned long long)stride, (unsigned long long)b, row[b], want[b]);
        same = 0;
        break;
      }
  }
  free(want);
  return same;
}

static int fileSize(const char *path, long *size) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  *size = (long)st.st_size;
  return 1;
}

static void joinPath(char *out, size_t size, const char *dir, const char *name) {
  snprintf(out, size, "%s/%s", dir, name);
}

/* --- Raw inputs of every kind. */

struct Chunks {
  const uint8_t *data;
  uint32_t size, at, step, stopAt;
};

static int32_t readChunk(uint8_t **chunk, void *user) {
  struct Chunks *c = user;
  uint32_t end = c->stopAt != 0 && c->stopAt < c->size ? c->stopAt : c->size;
  if (c->at >= end) return 0;
  uint32_t n = end - c->at < c->step ? end - c->at : c->step;
  *chunk = (uint8_t *)c->data + c->at;
  c->at += n;
  return (int32_t)n;
}

enum InputKind { kFromBuffer, kFromFile, kFromFunction };
static const char *const kKindNames[] = {"buffer", "file", "read function"};

/* A read function hands out this many bytes a call: rows and their padding
 * arrive split across calls. */
enum { kChunkStep = 3 };

/* Appends a raw input of g at alignment align over data: the buffer itself,
 * a file written from it, or a read function handing it out kChunkStep
 * bytes a call (chunks is its state). */
static int setInput(ProcessADT *p, enum InputKind kind, const struct Geometry *g, uint32_t align,
                    uint8_t *data, uint32_t size, const char *file, struct Chunks *chunks) {
  switch (kind) {
    case kFromBuffer:
      return QIL_setBufferIn(p, data, size, QIL_ImageRaw, g->rows, g->cols, g->channels, align, g->bits, 0,
                             0);
    case kFromFile: {
      FILE *f = fopen(file, "wb");
      if (f == NULL) return -1;
      size_t written = fwrite(data, 1, size, f);
      if (fclose(f) != 0 || written != size) return -1;
      return QIL_setFileNameIn(p, file, QIL_ImageRaw, g->rows, g->cols, g->channels, align, g->bits, 0);
    }
    default:
      *chunks = (struct Chunks){data, size, 0, kChunkStep, 0};
      return QIL_setDataIn(p, chunks, readChunk, QIL_ImageRaw, g->rows, g->cols, g->channels, align, g->bits,
                           0);
  }
}

/* An input of g at inAlign, then a quarter turn by turn at turnAlign (none
 * when turn is 0). */
struct Streamline {
  struct Geometry g;
  uint32_t inAlign;
  enum InputKind kind;
  int turn;
  uint32_t turnAlign;
};

static void describe(char *what, size_t size, const struct Streamline *s) {
  int n = snprintf(what, size, "%u x %u x %u at %u bits from a %s aligned to %u", s->g.rows, s->g.cols,
                   s->g.channels, s->g.bits, kKindNames[s->kind], s->inAlign);
  if (s->turn != 0 && n > 0 && (size_t)n < size)
    snprintf(what + n, size - (size_t)n, ", turned by %d aligned to %u", s->turn, s->turnAlign);
}

/* Builds the streamline on p over input (the caller's image); 0 when it
 * was taken. */
static int buildStreamline(ProcessADT *p, const struct Streamline *s, uint8_t *input, uint32_t size,
                           const char *dir, struct Chunks *chunks, const char *what) {
  char file[512];
  joinPath(file, sizeof file, dir, "raw-in.bin");
  if (setInput(p, s->kind, &s->g, s->inAlign, input, size, file, chunks) != 0) {
    fail(__LINE__, "%s: input refused: %s", what, lastLine());
    return -1;
  }
  if (s->turn != 0 && QIL_setRotate(p, s->turn, s->turnAlign) != 0) {
    fail(__LINE__, "%s: turn refused: %s", what, lastLine());
    return -1;
  }
  return 0;
}

/* The row size the headers give for the streamline's last job: the turn's
 * alignment when there is a turn, else the input's. */
static uint64_t streamlineRowBytes(const struct Streamline *s) {
  const uint32_t cols = s->turn % 180 != 0 ? s->g.rows : s->g.cols;
  return rowBytes(cols, s->g.channels, s->g.bits, s->turn != 0 ? s->turnAlign : s->inAlign);
}

/* --- 1: pulled rows have the row size the headers give, padding included. */

static void pullCase(const char *dir, const struct Streamline *s) {
  char what[160];
  describe(what, sizeof what, s);
  uint32_t size = 0;
  uint8_t *input = makeImage(&s->g, s->inAlign, &size);
  ProcessADT *p = QIL_createProcessADT();
  struct Chunks chunks;
  if (input == NULL || p == NULL) {
    fail(__LINE__, "%s: no memory", what);
    goto done;
  }
  if (buildStreamline(p, s, input, size, dir, &chunks, what) != 0) goto done;
  const int quarter = s->turn % 180 != 0;
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0;
  EXPECT(QIL_getImageInfoOut(p, &rows, &cols, &channels, &bits, NULL) == 0, "%s: no image info", what);
  if (rows != (quarter ? s->g.cols : s->g.rows) || cols != (quarter ? s->g.rows : s->g.cols) ||
      channels != s->g.channels || bits != s->g.bits) {
    fail(__LINE__, "%s: image %u x %u x %u at %u bits", what, rows, cols, channels, bits);
    goto done;
  }
  /* Batches of 2, 1 and 3 rows, each pulled into a buffer of exactly that
   * many rows of the row size: a longer row overruns it (AddressSanitizer),
   * a shorter one shifts the rows after it. */
  static const uint32_t batches[] = {2, 1, 3};
  const uint64_t stride = streamlineRowBytes(s);
  uint32_t got = 0;
  for (int b = 0; got < rows; b = (b + 1) % 3) {
    const uint32_t n = rows - got < batches[b] ? rows - got : batches[b];
    uint8_t *exact = malloc(stride * n);
    int pulled = exact != NULL ? QIL_getNextScanLines(p, exact, 0, n) : -1;
    int same = pulled == (int)n && checkRows(exact, stride, got, n, &s->g, s->turn, what);
    EXPECT(pulled == (int)n, "%s: pulled %d rows, not %u (%s)", what, pulled, n, lastLine());
    free(exact);
    if (!same) break;
    got += n;
  }
  if (got == rows) {
    uint8_t *spare = malloc(stride);
    EXPECT(spare != NULL && QIL_getNextScanLines(p, spare, 0, 1) == 0, "%s: a row past the last", what);
    free(spare);
  }
done:
  QIL_destroyProcessADT(&p);
  free(input);
}

int qilc_exactSizePulls(const char *dir, char *out, size_t size) {
  begin(out, size);
  static const uint32_t aligns[] = {1, 2, 4, 8};
  /* Raw inputs whose 1- and 16-bit rows carry padding, from a buffer, a
   * file and a read function handing out 3 bytes a call; 8-bit rows and
   * alignment 1 are never padded. The 16-bit gray rows of 23 columns
   * aligned to 4 are 48 bytes: the first pull of 2 rows takes 96. */
  static const struct Geometry straight[] = {
      {kRows, kCols, 1, 1}, {kRows, kCols, 3, 8}, {kRows, kCols, 1, 16}, {kRows, kCols, 3, 16}};
  for (int kind = kFromBuffer; kind <= kFromFunction; ++kind)
    for (size_t g = 0; g < sizeof straight / sizeof straight[0]; ++g)
      for (size_t a = 0; a < sizeof aligns / sizeof aligns[0]; ++a) {
        const struct Streamline s = {straight[g], aligns[a], (enum InputKind)kind, 0, 0};
        pullCase(dir, &s);
      }
  /* Quarter turns: the turned rows carry the turn's alignment. A 1-bit
   * image of 10 rows turned by 90 with alignment 4 has rows of 4 bytes, 2
   * of pixels and 2 zero bytes. */
  static const struct Geometry turned[] = {
      {3, 5, 1, 1},     {3, 5, 1, 16},     {5, 4, 3, 16},    {5, 4, 3, 8},  {10, 10, 1, 1},
      {10, 10, 1, 16},  {13, 7, 1, 1},     {13, 7, 1, 16},   {7, 13, 1, 1}, {7, 13, 1, 16},
      {259, 270, 1, 1}, {259, 270, 1, 16}, {259, 270, 3, 16}};
  static const int turns[] = {90, 270};
  for (size_t g = 0; g < sizeof turned / sizeof turned[0]; ++g)
    for (size_t t = 0; t < 2; ++t)
      for (size_t a = 1; a < sizeof aligns / sizeof aligns[0]; ++a) {
        const struct Streamline s = {turned[g], 1, kFromBuffer, turns[t], aligns[a]};
        pullCase(dir, &s);
      }
  /* A padded input turned: the turn reads the input's padded rows and makes
   * rows of its own alignment. */
  static const struct Streamline padded[] = {{{kRows, kCols, 1, 1}, 8, kFromFunction, 90, 2},
                                             {{kRows, kCols, 1, 16}, 4, kFromFunction, 270, 8},
                                             {{kRows, kCols, 3, 16}, 8, kFromBuffer, 90, 4},
                                             {{10, 10, 1, 1}, 4, kFromBuffer, 180, 8},
                                             {{kRows, kCols, 1, 16}, 8, kFromBuffer, 180, 1}};
  for (size_t i = 0; i < sizeof padded / sizeof padded[0]; ++i) pullCase(dir, &padded[i]);
  /* Gray to RGB triples the row size it receives: padded 16-bit gray rows
   * of 48 bytes give rows of 144, 138 bytes of samples and 6 zero bytes. */
  {
    const struct Geometry gray = {kRows, kCols, 1, 16};
    uint32_t inSize = 0;
    uint8_t *input = makeImage(&gray, 4, &inSize);
    uint8_t *pulled = malloc(144 * kRows);
    ProcessADT *p = QIL_createProcessADT();
    EXPECT(input != NULL && pulled != NULL &&
               QIL_setBufferIn(p, input, inSize, QIL_ImageRaw, kRows, kCols, 1, 4, 16, 0, 0) == 0 &&
               QIL_setGraytoRGB(p) == 0 && QIL_getNextScanLines(p, pulled, 0, kRows) == kRows,
           "padded 16-bit gray to RGB failed: %s", lastLine());
    for (uint32_t r = 0; pulled != NULL && r < kRows; ++r) {
      uint16_t want[72] = {0};
      for (uint32_t x = 0; x < kCols; ++x)
        want[3 * x] = want[3 * x + 1] = want[3 * x + 2] = (uint16_t)sample(16, r, x, 0);
      if (memcmp(pulled + 144 * r, want, 144) != 0) {
        fail(__LINE__, "padded 16-bit gray to RGB: row %u differs", r);
        break;
      }
    }
    QIL_destroyProcessADT(&p);
    free(pulled);
    free(input);
  }
  /* A raw input's padding is handed on as the caller gave it: rows pulled
   * straight from it are its bytes. */
  const struct Geometry gray16 = {kRows, kCols, 1, 16};
  for (int kind = kFromBuffer; kind <= kFromFunction; ++kind) {
    uint32_t inSize = 0;
    uint8_t *input = makeImage(&gray16, 8, &inSize);
    uint8_t *pulled = malloc(inSize);
    if (input != NULL)
      for (uint32_t r = 0; r < kRows; ++r) memset(input + r * 48 + 46, 0xEE, 2);
    char file[512];
    joinPath(file, sizeof file, dir, "raw-in.bin");
    struct Chunks chunks;
    ProcessADT *p = QIL_createProcessADT();
    EXPECT(input != NULL && pulled != NULL &&
               setInput(p, (enum InputKind)kind, &gray16, 8, input, inSize, file, &chunks) == 0 &&
               QIL_getNextScanLines(p, pulled, 0, kRows) == kRows && memcmp(pulled, input, inSize) == 0,
           "16-bit rows from a %s with padding of their own: the rows pulled differ from the bytes given",
           kKindNames[kind]);
    QIL_destroyProcessADT(&p);
    free(pulled);
    free(input);
  }
  return end();
}

/* --- 2: a raw output pads 1-bit rows to its own alignment and writes 8-
 * and 16-bit rows at the row size they arrive with. */

static void rawOutputCase(const char *dir, const struct Streamline *s, uint32_t outAlign) {
  char what[192];
  describe(what, sizeof what, s);
  size_t used = strlen(what);
  snprintf(what + used, sizeof what - used, ", out aligned to %u", outAlign);
  uint32_t size = 0;
  uint8_t *input = makeImage(&s->g, s->inAlign, &size);
  ProcessADT *p = QIL_createProcessADT();
  struct Chunks chunks;
  uint8_t *out = NULL;
  uint32_t outSize = 0;
  if (input == NULL || p == NULL) {
    fail(__LINE__, "%s: no memory", what);
    goto done;
  }
  if (buildStreamline(p, s, input, size, dir, &chunks, what) != 0) goto done;
  EXPECT(QIL_setBufferOut(p, &out, &outSize, QIL_ImageRaw, outAlign) == 0, "%s: output refused", what);
  EXPECT(QIL_doProcess(p) == 0, "%s: run failed: %s", what, lastLine());
  const int quarter = s->turn % 180 != 0;
  const uint32_t rows = quarter ? s->g.cols : s->g.rows, cols = quarter ? s->g.rows : s->g.cols;
  const uint64_t stride = s->g.bits == 1 ? rowBytes(cols, 1, 1, outAlign) : streamlineRowBytes(s);
  EXPECT(out != NULL && outSize == stride * rows, "%s: %u bytes, not %llu", what, outSize,
         (unsigned long long)(stride * rows));
  if (out != NULL && outSize == stride * rows) checkRows(out, stride, 0, rows, &s->g, s->turn, what);
done:
  QIL_destroyProcessADT(&p);
  QIL_deleteBuffer(&out);
  free(input);
}

int qilc_rawBufferOutputs(const char *dir, char *out, size_t size) {
  begin(out, size);
  for (int kind = kFromBuffer; kind <= kFromFunction; ++kind) {
    const enum InputKind k = (enum InputKind)kind;
    /* 16-bit gray rows of 46 bytes padded to 48: the output is 13 x 48 =
     * 624 bytes, whatever the output's alignment. */
    const struct Streamline gray16 = {{kRows, kCols, 1, 16}, 4, k, 0, 0};
    rawOutputCase(dir, &gray16, 1);
    rawOutputCase(dir, &gray16, 8);
    const struct Streamline rgb16 = {{kRows, kCols, 3, 16}, 8, k, 0, 0};
    rawOutputCase(dir, &rgb16, 4);
    const struct Streamline rgb8 = {{kRows, kCols, 3, 8}, 4, k, 0, 0};
    rawOutputCase(dir, &rgb8, 4);
    /* 1-bit rows: padded to the output's alignment, whatever the input's. */
    const struct Streamline bilevel = {{kRows, kCols, 1, 1}, 4, k, 0, 0};
    rawOutputCase(dir, &bilevel, 1);
    rawOutputCase(dir, &bilevel, 8);
    /* Turned rows keep the turn's alignment at 16 bits; 1-bit rows take
     * the output's. */
    const struct Streamline turned16 = {{13, 7, 1, 16}, 8, k, 90, 4};
    rawOutputCase(dir, &turned16, 1);
    const struct Streamline turned1 = {{13, 7, 1, 1}, 2, k, 270, 8};
    rawOutputCase(dir, &turned1, 2);

    /* A raw 1-bit input of 10 columns with alignment 4 comes out as it went
     * in, pulled and through a raw output of the same alignment: 4 bytes a
     * row, the six low bits of the second byte and the two pad bytes zero. */
    const struct Geometry ten = {kRows, 10, 1, 1};
    uint32_t inSize = 0;
    uint8_t *input = makeImage(&ten, 4, &inSize);
    char file[512];
    joinPath(file, sizeof file, dir, "raw-in.bin");
    struct Chunks chunks;
    uint8_t *copy = NULL;
    uint32_t copySize = 0;
    ProcessADT *p = QIL_createProcessADT();
    EXPECT(input != NULL && setInput(p, k, &ten, 4, input, inSize, file, &chunks) == 0 &&
               QIL_setBufferOut(p, &copy, &copySize, QIL_ImageRaw, 4) == 0 && QIL_doProcess(p) == 0,
           "1-bit round trip from a %s failed: %s", kKindNames[kind], lastLine());
    QIL_destroyProcessADT(&p);
    EXPECT(copy != NULL && copySize == inSize && memcmp(copy, input, inSize) == 0,
           "1-bit 10 columns aligned to 4 from a %s: %u bytes, not the %u given", kKindNames[kind], copySize,
           inSize);
    QIL_deleteBuffer(&copy);
    uint8_t *pulled = malloc(inSize);
    p = QIL_createProcessADT();
    EXPECT(pulled != NULL && setInput(p, k, &ten, 4, input, inSize, file, &chunks) == 0 &&
               QIL_getNextScanLines(p, pulled, 0, kRows) == kRows && memcmp(pulled, input, inSize) == 0,
           "1-bit 10 columns aligned to 4 from a %s: the rows pulled differ from the %u bytes given",
           kKindNames[kind], inSize);
    QIL_destroyProcessADT(&p);
    free(pulled);
    free(input);
  }

  /* A raw file output writes the 16-bit rows at their padded size too. */
  const struct Geometry gray16 = {kRows, kCols, 1, 16};
  uint32_t inSize = 0;
  uint8_t *input = makeImage(&gray16, 4, &inSize);
  char file[512];
  joinPath(file, sizeof file, dir, "raw-out.bin");
  ProcessADT *p = QIL_createProcessADT();
  EXPECT(input != NULL &&
             QIL_setBufferIn(p, input, inSize, QIL_ImageRaw, kRows, kCols, 1, 4, 16, 0, 0) == 0 &&
             QIL_setFileNameOut(p, file, QIL_ImageRaw, 1) == 0 && QIL_doProcess(p) == 0,
         "raw file output failed: %s", lastLine());
  QIL_destroyProcessADT(&p);
  long written = 0;
  EXPECT(fileSize(file, &written) && written == 48 * kRows, "raw file of %ld bytes, not %d", written,
         48 * kRows);
  FILE *f = fopen(file, "rb");
  uint8_t *back = malloc(inSize);
  EXPECT(f != NULL && back != NULL && fread(back, 1, inSize, f) == inSize && memcmp(back, input, inSize) == 0,
         "the raw file differs from the rows given");
  if (f != NULL) fclose(f);
  free(back);

  /* With reusable 1 the output writes into the caller's input buffer, whose
   * rows have the output's size: then *buffer is that buffer, the caller's
   * own, not freed by the library's QIL_deleteBuffer. */
  uint8_t *reused = NULL;
  uint32_t reusedSize = 0;
  p = QIL_createProcessADT();
  EXPECT(QIL_setBufferIn(p, input, inSize, QIL_ImageRaw, kRows, kCols, 1, 4, 16, 0, 1) == 0 &&
             QIL_setBufferOut(p, &reused, &reusedSize, QIL_ImageRaw, 1) == 0 && QIL_doProcess(p) == 0,
         "reusable run failed: %s", lastLine());
  QIL_destroyProcessADT(&p);
  EXPECT(reused == input && reusedSize == inSize, "reused output of %u bytes, %s", reusedSize,
         reused == input ? "the input buffer" : "not the input buffer");
  if (reused != NULL && reusedSize == inSize) checkRows(reused, 48, 0, kRows, &gray16, 0, "reused");
  if (reused != input) QIL_deleteBuffer(&reused);
  free(input);

  /* A raw output of a run that fails has been handed over at the start and
   * holds the whole rows written before the failure. */
  const struct Geometry rgb8 = {kRows, kCols, 3, 8};
  input = makeImage(&rgb8, 1, &inSize);
  struct Chunks shortInput = {input, inSize, 0, 50, 5 * 3 * kCols + 10};
  uint8_t *partial = NULL;
  uint32_t partialSize = 0;
  p = QIL_createProcessADT();
  int from = logCount;
  EXPECT(QIL_setDataIn(p, &shortInput, readChunk, QIL_ImageRaw, kRows, kCols, 3, 1, 8, 0) == 0 &&
             QIL_setBufferOut(p, &partial, &partialSize, QIL_ImageRaw, 1) == 0,
         "short input refused: %s", lastLine());
  EXPECT_REFUSED(QIL_doProcess(p), from, NULL, "a run whose read function ends early");
  QIL_destroyProcessADT(&p);
  EXPECT(partial != NULL && partialSize == 5 * 3 * kCols, "failed raw run handed over %u bytes, not %d",
         partialSize, 5 * 3 * kCols);
  if (partial != NULL) checkRows(partial, 3 * kCols, 0, partialSize / (3 * kCols), &rgb8, 0, "partial");
  QIL_deleteBuffer(&partial);
  free(input);
  return end();
}

/* --- 3: an output set-up that failed is tried again without a leak. */

int qilc_retryAfterFailedSetUp(const char *dir, char *out, size_t size) {
  begin(out, size);
  uint32_t inSize = 0;
  uint8_t *input = makeInput(3, 8, 1, &inSize);
  for (int makeFolder = 0; makeFolder <= 1; ++makeFolder) {
    char folder[512], file[600];
    joinPath(folder, sizeof folder, dir, makeFolder ? "made-later" : "never-made");
    snprintf(file, sizeof file, "%s/x.tif", folder);
    ProcessADT *p = QIL_createProcessADT();
    EXPECT(QIL_setBufferIn(p, input, inSize, QIL_ImageRaw, kRows, kCols, 3, 1, 8, 0, 0) == 0 &&
               QIL_setFileNameOut(p, file, QIL_ImageTiff, 1) == 0,
           "set-up refused: %s", lastLine());
    int from = logCount;
    EXPECT_REFUSED(QIL_doProcess(p), from, NULL, "a TIFF in a folder that is not there");
    if (makeFolder) mkdir(folder, 0755);
    from = logCount;
    if (makeFolder) {
      EXPECT(QIL_doProcess(p) == 0, "the run tried again failed: %s", lastLine());
    } else {
      EXPECT_REFUSED(QIL_doProcess(p), from, NULL, "the run tried again");
    }
    QIL_destroyProcessADT(&p);
    long written = 0;
    EXPECT(fileSize(file, &written) == makeFolder && (!makeFolder || written > 8), "%s: %ld bytes", file,
           written);
  }
  free(input);
  return end();
}

/* --- 4: calls used the wrong way, each with its documented result. */

static ProcessADT *withInput(uint8_t *input, uint32_t size) {
  ProcessADT *p = QIL_createProcessADT();
  if (QIL_setBufferIn(p, input, size, QIL_ImageRaw, kRows, kCols, 3, 1, 8, 0, 0) != 0)
    fail(__LINE__, "input refused: %s", lastLine());
  return p;
}

int qilc_misuse(const char *dir, char *out, size_t size) {
  begin(out, size);
  uint32_t inSize = 0;
  uint8_t *input = makeInput(3, 8, 1, &inSize);
  char file[512];
  int from;

  /* The PDF and PostScript modifiers without a process record. */
  QIL_PdfOptions options = {0, 612, 792, 0, 0, 1, 1};
  QIL_PdfEncryption encryption = {1, (const uint8_t *)"owner", 5, NULL, 0, 128, 0};
  const uint8_t prefix[] = "0 setgray";
  from = logCount;
  EXPECT_REFUSED(QIL_setProducerName(NULL, "maker"), from, NULL, "QIL_setProducerName(NULL)");
  from = logCount;
  EXPECT_REFUSED(QIL_setPdfOptions(NULL, &options), from, NULL, "QIL_setPdfOptions(NULL)");
  from = logCount;
  EXPECT_REFUSED(QIL_setPdfEncryption(NULL, &encryption), from, NULL, "QIL_setPdfEncryption(NULL)");
  from = logCount;
  EXPECT_REFUSED(QIL_setAddPSPrefixXObject(NULL, "P", prefix, (int32_t)sizeof prefix - 1), from, NULL,
                 "QIL_setAddPSPrefixXObject(NULL)");
  from = logCount;
  EXPECT_REFUSED(QIL_setOutputInRIPSeparationPS(NULL), from, NULL, "QIL_setOutputInRIPSeparationPS(NULL)");
  from = logCount;
  EXPECT_REFUSED(QIL_setTileOutput(NULL, 612, 792, 1, 0.5, NULL, NULL, 10, 0), from, NULL,
                 "QIL_setTileOutput(NULL)");

  /* The same with a record whose last job is not a PDF output: they cannot
   * act, warn and return 0. */
  ProcessADT *p = withInput(input, inSize);
  from = logCount;
  EXPECT(QIL_setProducerName(p, "maker") == 0 && loggedSince(from, UVO_LOG_WARNING, "QIL_setProducerName"),
         "QIL_setProducerName on an input: no warning and 0");
  QIL_destroyProcessADT(&p);

  /* An output or a stage as the first call is refused; the input after it
   * is then taken and the run works. */
  joinPath(file, sizeof file, dir, "first.png");
  p = QIL_createProcessADT();
  from = logCount;
  EXPECT_REFUSED(QIL_setFileNameOut(p, file, QIL_ImagePng, 1), from, "no input", "an output as first call");
  from = logCount;
  EXPECT_REFUSED(QIL_setRotate(p, 90, 1), from, "no input", "a stage as first call");
  EXPECT(QIL_setBufferIn(p, input, inSize, QIL_ImageRaw, kRows, kCols, 3, 1, 8, 0, 0) == 0,
         "the input after them refused: %s", lastLine());
  EXPECT(QIL_setFileNameOut(p, file, QIL_ImagePng, 1) == 0 && QIL_doProcess(p) == 0, "the run failed: %s",
         lastLine());
  QIL_destroyProcessADT(&p);

  /* Process settings after the input: keeping alpha channels changes
   * nothing and returns 0 with a warning; preserving metadata is refused. */
  p = withInput(input, inSize);
  from = logCount;
  EXPECT(QIL_setKeepAlphaChannels(p) == 0 && loggedSince(from, UVO_LOG_WARNING, "QIL_setKeepAlphaChannels"),
         "QIL_setKeepAlphaChannels after the input: not 0 with a warning");
  from = logCount;
  EXPECT_REFUSED(QIL_setPreserveMetadata(p), from, "QIL_setPreserveMetadata", "QIL_setPreserveMetadata late");

  /* Input modifiers after a stage; a stage's refused value. */
  EXPECT(QIL_setHorizontalFlip(p) == 0, "flip refused");
  from = logCount;
  EXPECT_REFUSED(QIL_setBitDepthIn(p, 16), from, "QIL_setBitDepthIn", "QIL_setBitDepthIn after a stage");
  from = logCount;
  EXPECT_REFUSED(QIL_setRotate(p, 45, 1), from, "QIL_setRotate", "QIL_setRotate(45)");

  /* A modifier that cannot act on the output's type warns and returns 0. */
  joinPath(file, sizeof file, dir, "quality.png");
  EXPECT(QIL_setFileNameOut(p, file, QIL_ImagePng, 1) == 0, "PNG output refused");
  from = logCount;
  EXPECT(QIL_setJpegQuality(p, 8, NULL, NULL, NULL, NULL) == 0 &&
             loggedSince(from, UVO_LOG_WARNING, "QIL_setJpegQuality"),
         "QIL_setJpegQuality on a PNG output: not 0 with a warning (last: %s)", lastLine());
  QIL_destroyProcessADT(&p);

  /* Types an input kind does not read. */
  static const uint32_t notFromMemory[] = {QIL_ImagePng, QIL_ImageJp2, QIL_ImagePsd};
  for (size_t i = 0; i < sizeof notFromMemory / sizeof notFromMemory[0]; ++i) {
    p = QIL_createProcessADT();
    from = logCount;
    EXPECT_REFUSED(QIL_setBufferIn(p, input, inSize, notFromMemory[i], 0, 0, 0, 1, 8, 0, 0), from,
                   "QIL_setBufferIn", "an encoded type the memory input does not read");
    QIL_destroyProcessADT(&p);
  }
  struct Chunks chunks = {input, inSize, 0, 64, 0};
  p = QIL_createProcessADT();
  from = logCount;
  EXPECT_REFUSED(QIL_setDataIn(p, &chunks, readChunk, QIL_ImagePsd, kRows, kCols, 3, 1, 8, 0), from,
                 "QIL_setDataIn", "PSD from a read function");
  QIL_destroyProcessADT(&p);

  /* A page past the last of a three-page TIFF made here. */
  joinPath(file, sizeof file, dir, "three.tif");
  for (int page = 0; page < 3; ++page) {
    p = withInput(input, inSize);
    EXPECT(QIL_setFileNameAppend(p, file, QIL_ImageTiff, 1) == 0 && QIL_doProcess(p) == 0,
           "page %d not written: %s", page + 1, lastLine());
    QIL_destroyProcessADT(&p);
  }
  p = QIL_createProcessADT();
  EXPECT(QIL_setFileNameIn(p, file, QIL_ImageTiff, 0, 0, 0, 1, 8, 0) == 0 && QIL_getNumberOfImagesIn(p) == 3,
         "the TIFF has not three pages: %s", lastLine());
  QIL_destroyProcessADT(&p);
  p = QIL_createProcessADT();
  EXPECT(QIL_setFileNameIn(p, file, QIL_ImageTiff, 0, 0, 0, 1, 8, 0) == 0 && QIL_setImageToExtract(p, 9) == 0,
         "page 9 refused at once");
  joinPath(file, sizeof file, dir, "page9.png");
  EXPECT(QIL_setFileNameOut(p, file, QIL_ImagePng, 1) == 0, "PNG output refused");
  from = logCount;
  EXPECT_REFUSED(QIL_doProcess(p), from, NULL, "page 9 of 3");
  QIL_destroyProcessADT(&p);

  free(input);
  return end();
}

/* --- 6: the caller's stream stands at the end of what was written. */

int qilc_streamPositions(const char *dir, char *out, size_t size) {
  begin(out, size);
  static const struct {
    uint32_t type, bits;
    const char *name;
  } types[] = {{QIL_ImageTiff, 8, "TIFF"},    {QIL_ImageJpeg, 8, "JPEG"},
               {QIL_ImagePng, 8, "PNG"},      {QIL_ImageBmp, 8, "BMP"},
               {QIL_ImageJp2, 8, "JP2"},      {QIL_ImageJ2k, 8, "J2K"},
               {QIL_ImagePdf, 8, "PDF"},      {QIL_ImagePostScript, 8, "PostScript"},
               {QIL_ImageCcittG4, 1, "G4"},   {QIL_ImageTiff, 1, "1-bit TIFF"},
               {QIL_ImageBmp, 1, "1-bit BMP"}};
  static const char trailer[] = "TRAILER";
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    uint32_t inSize = 0;
    uint8_t *input = makeInput(types[i].bits == 1 ? 1 : 3, types[i].bits, 1, &inSize);
    char file[512];
    joinPath(file, sizeof file, dir, "stream.out");
    FILE *stream = fopen(file, "w+b");
    ProcessADT *p = QIL_createProcessADT();
    EXPECT(stream != NULL && input != NULL, "%s: no stream", types[i].name);
    if (stream == NULL || input == NULL) {
      QIL_destroyProcessADT(&p);
      free(input);
      if (stream != NULL) fclose(stream);
      continue;
    }
    int ok = QIL_setBufferIn(p, input, inSize, QIL_ImageRaw, kRows, kCols, types[i].bits == 1 ? 1 : 3, 1,
                             types[i].bits, 0, 0) == 0 &&
             QIL_setFilePointerOut(p, stream, types[i].type, 1) == 0 && QIL_doProcess(p) == 0;
    EXPECT(ok, "%s: writing to a stream failed: %s", types[i].name, lastLine());
    QIL_destroyProcessADT(&p);
    long position = ftell(stream);
    fflush(stream);
    long image = 0;
    EXPECT(fileSize(file, &image) && image > 0 && position == image,
           "%s: the stream stands at %ld of %ld bytes", types[i].name, position, image);
    /* What the caller writes next follows the image. */
    fputs(trailer, stream);
    fclose(stream);
    long whole = 0;
    EXPECT(fileSize(file, &whole) && whole == image + (long)strlen(trailer),
           "%s: %ld bytes after the trailer", types[i].name, whole);
    free(input);
  }
  return end();
}

/* --- 7: a resolution the library writes reads back as written. */

static int readResolution(const char *file, uint32_t type, uint32_t *x, uint32_t *y) {
  ProcessADT *p = QIL_createProcessADT();
  int rc = QIL_setFileNameIn(p, file, type, 0, 0, 0, 1, 8, 0) == 0 ? QIL_getImageResolution(p, x, y) : -1;
  QIL_destroyProcessADT(&p);
  return rc;
}

int qilc_resolutionRoundTrips(const char *dir, char *out, size_t size) {
  begin(out, size);
  static const struct {
    uint32_t type;
    const char *name;
  } types[] = {{QIL_ImagePng, "res.png"},
               {QIL_ImageTiff, "res.tif"},
               {QIL_ImageJpeg, "res.jpg"},
               {QIL_ImageBmp, "res.bmp"}};
  static const int32_t resolutions[][2] = {{300, 600}, {150, 150}, {72, 96}, {1200, 1200}};
  uint32_t inSize = 0;
  uint8_t *input = makeInput(3, 8, 1, &inSize);
  for (size_t t = 0; t < sizeof types / sizeof types[0]; ++t)
    for (size_t r = 0; r < sizeof resolutions / sizeof resolutions[0]; ++r) {
      char file[512], copy[600];
      joinPath(file, sizeof file, dir, types[t].name);
      ProcessADT *p = withInput(input, inSize);
      EXPECT(QIL_setFileNameOut(p, file, types[t].type, 1) == 0 &&
                 QIL_setImageResolution(p, resolutions[r][0], resolutions[r][1]) == 0 &&
                 QIL_doProcess(p) == 0,
             "%s: not written: %s", types[t].name, lastLine());
      QIL_destroyProcessADT(&p);
      uint32_t x = 0, y = 0;
      EXPECT(readResolution(file, types[t].type, &x, &y) == 0 && x == (uint32_t)resolutions[r][0] &&
                 y == (uint32_t)resolutions[r][1],
             "%s: %d x %d dpi read back as %u x %u", types[t].name, resolutions[r][0], resolutions[r][1], x,
             y);
      /* The same type copied row by row keeps it. */
      snprintf(copy, sizeof copy, "%s.copy", file);
      p = QIL_createProcessADT();
      EXPECT(QIL_setFileNameIn(p, file, types[t].type, 0, 0, 0, 1, 8, 0) == 0 &&
                 QIL_setHorizontalFlip(p) == 0 && QIL_setFileNameOut(p, copy, types[t].type, 1) == 0 &&
                 QIL_doProcess(p) == 0,
             "%s: not copied: %s", types[t].name, lastLine());
      QIL_destroyProcessADT(&p);
      x = y = 0;
      EXPECT(readResolution(copy, types[t].type, &x, &y) == 0 && x == (uint32_t)resolutions[r][0] &&
                 y == (uint32_t)resolutions[r][1],
             "%s copied: %d x %d dpi read back as %u x %u", types[t].name, resolutions[r][0],
             resolutions[r][1], x, y);
    }
  free(input);
  return end();
}

/* --- 8: runs that work log no error and no warning; progress is info. */

struct Step {
  const char *from;
  uint32_t fromType;
  const char *to;
  uint32_t toType;
  int turn;
};

int qilc_quietSuccess(const char *dir, char *out, size_t size) {
  begin(out, size);
  uint32_t inSize = 0;
  uint8_t *input = makeInput(3, 8, 1, &inSize);
  char png[512];
  joinPath(png, sizeof png, dir, "quiet.png");
  ProcessADT *p = withInput(input, inSize);
  EXPECT(QIL_setFileNameOut(p, png, QIL_ImagePng, 1) == 0 && QIL_doProcess(p) == 0, "PNG not written");
  QIL_destroyProcessADT(&p);
  /* Row by row, and served whole by the shortcuts (a JPEG copied and
   * wrapped into TIFF and PDF, a TIFF page into a PDF). */
  static const struct Step steps[] = {{"quiet.png", QIL_ImagePng, "quiet.tif", QIL_ImageTiff, 1},
                                      {"quiet.tif", QIL_ImageTiff, "quiet.jpg", QIL_ImageJpeg, 0},
                                      {"quiet.jpg", QIL_ImageJpeg, "copy.jpg", QIL_ImageJpeg, 0},
                                      {"quiet.jpg", QIL_ImageJpeg, "wrapped.tif", QIL_ImageTiff, 0},
                                      {"quiet.jpg", QIL_ImageJpeg, "wrapped.pdf", QIL_ImagePdf, 0},
                                      {"quiet.tif", QIL_ImageTiff, "page.pdf", QIL_ImagePdf, 0},
                                      {"page.pdf", QIL_ImagePdf, "page.png", QIL_ImagePng, 0}};
  int info = 0;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    char from[512], to[512];
    joinPath(from, sizeof from, dir, steps[i].from);
    joinPath(to, sizeof to, dir, steps[i].to);
    int first = logCount;
    p = QIL_createProcessADT();
    EXPECT(QIL_setFileNameIn(p, from, steps[i].fromType, 0, 0, 0, 1, 8, 0) == 0 &&
               (!steps[i].turn || QIL_setRotate(p, 90, 1) == 0) &&
               QIL_setFileNameOut(p, to, steps[i].toType, 1) == 0 && QIL_doProcess(p) == 0,
           "%s to %s failed: %s", steps[i].from, steps[i].to, lastLine());
    QIL_destroyProcessADT(&p);
    for (int l = first; l < logCount; ++l) {
      EXPECT(logLines[l].level == UVO_LOG_INFO, "%s to %s logged at level %d: %s", steps[i].from, steps[i].to,
             logLines[l].level, logLines[l].text);
      info += logLines[l].level == UVO_LOG_INFO;
    }
    EXPECT(loggedSince(first, UVO_LOG_INFO, "setFileNameIn() ok"), "%s: no progress lines", steps[i].from);
  }
  EXPECT(info > 0, "no progress lines");
  free(input);
  return end();
}

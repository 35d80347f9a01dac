/* Content streams read token by token as they are decoded: what is kept is
 * a piece of the decoded bytes, the name before an operator, the kinds of
 * the arrays and dictionaries open around the current token and an inline
 * image's dictionary and data, so that the content's length costs time
 * only.
 *
 * The tokens are read as qpdf reads the resource dictionaries the names
 * are looked up in, so that a name drawn finds the key written the same
 * way: the same white space (vertical tab among it) and delimiters, names
 * with '#' escapes and stray '#'s, and the same objects taken for
 * operands. An operator inside an array or a dictionary is part of that
 * operand, and so draws nothing. */
#include "pdf_content_scan.h"

#include <cstring>
#include <stdexcept>

namespace vortra {

namespace {

enum ByteClass : uint8_t { kRegular = 0, kWhite = 1, kDelimiter = 2 };

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (unsigned char c : {'\0', '\t', '\n', '\v', '\f', '\r', ' '}) of[c] = kWhite;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[c] = kDelimiter;
  }
};
constexpr ByteClasses kClasses;

inline uint8_t classOf(int c) { return kClasses.of[static_cast<uint8_t>(c)]; }
/* A byte that ends a name or a regular token; the end of the content too. */
inline bool endsToken(int c) { return c < 0 || classOf(c) != kRegular; }

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Deepest nesting of arrays and dictionaries: as qpdf does, the object
 * that would open one more is given up, and what follows it is read as
 * operators and operands again. */
constexpr size_t kMaxNesting = 500;

/* The content's bytes, read a piece at a time; what is read while a
 * record is set is copied into it too, up to kMaxInlineBytes. */
class Reader {
 public:
  explicit Reader(ByteSource &source) : source_(source), buffer_(new uint8_t[kContentPiece]) {}

  int peek() { return at_ < length_ || fill() ? buffer_[at_] : -1; }
  int get() { return at_ < length_ || fill() ? buffer_[at_++] : -1; }

  /* Passes over white space. */
  void skipWhite() {
    do {
      while (at_ < length_ && classOf(buffer_[at_]) == kWhite) ++at_;
    } while (at_ == length_ && fill());
  }
  /* Passes over the rest of a regular token, its first bytes copied into
   * text until room is used; returns how many bytes it had. */
  size_t takeRegular(char *text, size_t room) {
    size_t taken = 0;
    do {
      while (at_ < length_ && classOf(buffer_[at_]) == kRegular) {
        if (taken < room) text[taken] = char(buffer_[at_]);
        ++taken, ++at_;
      }
    } while (at_ == length_ && fill());
    return taken;
  }
  /* Passes over bytes up to and with the first one stop accepts; returns
   * that byte, or -1 at the end. */
  template <typename Stop>
  int skipTo(Stop stop) {
    do {
      while (at_ < length_) {
        const uint8_t c = buffer_[at_++];
        if (stop(c)) return c;
      }
    } while (fill());
    return -1;
  }

  /* Copies what is read from here on into to. */
  void record(std::string *to) {
    record_ = to;
    from_ = at_;
    overflowed_ = false;
  }
  /* Empties the record: it holds what is read from here on. */
  void restartRecord() {
    record_->clear();
    from_ = at_;
    overflowed_ = false;
  }
  void stopRecord() {
    keep(at_);
    record_ = nullptr;
  }
  /* More than kMaxInlineBytes were to be recorded: the record stopped
   * growing. */
  bool overflowed() const { return overflowed_; }

 private:
  bool fill() {
    if (record_) keep(length_);
    at_ = from_ = 0;
    length_ = source_.read(buffer_.get(), kContentPiece);
    return length_ > 0;
  }
  void keep(size_t end) {
    if (!overflowed_ && end > from_) {
      if (record_->size() + (end - from_) > kMaxInlineBytes)
        overflowed_ = true;
      else
        record_->append(reinterpret_cast<const char *>(buffer_.get() + from_), end - from_);
    }
    from_ = end;
  }

  ByteSource &source_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t at_ = 0, length_ = 0;
  std::string *record_ = nullptr;
  size_t from_ = 0;
  bool overflowed_ = false;
};

/* Whether EI follows, after white space, as a token of its own; what was
 * read in looking is appended to skipped. */
bool endFollows(Reader &in, std::string &skipped) {
  int c;
  while ((c = in.peek()) >= 0 && classOf(c) == kWhite) skipped.push_back(char(in.get()));
  if (in.peek() != 'E') return false;
  skipped.push_back(char(in.get()));
  if (in.peek() != 'I') return false;
  skipped.push_back(char(in.get()));
  return endsToken(in.peek());
}

/* An inline image's data, from after ID's separator to before its EI. With
 * the size known, that many bytes, then EI; where EI does not follow them
 * (a size that lies) the data runs on to the first EI standing alone, as it
 * does where the size is not known. Data past kMaxInlineBytes, and all of
 * it unless wanted, is read through and not kept (kept set false). */
std::string inlineData(Reader &in, const InlineLayout &layout, bool wanted, bool &kept) {
  std::string data;
  kept = wanted;
  auto keep = [&](char c) {
    if (!kept) return;
    if (data.size() < kMaxInlineBytes)
      data.push_back(c);
    else
      kept = false;
  };
  int c;
  if (layout.dct)
    while ((c = in.peek()) >= 0 && classOf(c) == kWhite) in.get();
  /* A size past what is kept is no guide: the data then ends at its EI. */
  if (layout.size != InlineLayout::kUnknown && layout.size <= kMaxInlineBytes) {
    for (uint64_t i = 0; i < layout.size && (c = in.get()) >= 0; ++i) keep(char(c));
    std::string skipped;
    if (endFollows(in, skipped)) return data;
    for (char s : skipped) keep(s);
    /* The bytes read in looking may end with the white space before an EI. */
  }
  /* EI after white space or a delimiter (or at the start), and followed by
   * white space, a delimiter or the end. */
  bool afterSeparator = data.empty() || classOf(data.back()) != kRegular;
  while ((c = in.get()) >= 0) {
    if (c == 'E' && afterSeparator && in.peek() == 'I') {
      in.get();
      if (endsToken(in.peek())) {
        /* The white space before EI separates; it is not data. */
        if (!data.empty() && classOf(data.back()) == kWhite) data.pop_back();
        return data;
      }
      keep('E');
      keep('I');
      afterSeparator = false;
      continue;
    }
    keep(char(c));
    afterSeparator = classOf(c) != kRegular;
  }
  return data;
}

/* A regular token that is an operand, not an operator: a number as qpdf
 * takes one (a sign, digits with at most one point), true, false, null. */
bool isOperand(const char *text, size_t length) {
  for (const char *keyword : {"true", "false", "null"})
    if (length == strlen(keyword) && memcmp(text, keyword, length) == 0) return true;
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  size_t digits = 0, points = 0;
  for (; i < length; ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      ++digits;
    else if (text[i] == '.' && points == 0)
      ++points;
    else
      return false;
  }
  return digits > 0;
}

/* The scan of one content: its tokens in order, each operator acted on
 * with the operand before it. */
class Scanner {
 public:
  Scanner(ByteSource &content, ContentHandler &handler) : in_(content), handler_(handler) {}

  void run() {
    for (;;) {
      in_.skipWhite();
      const int c = in_.get();
      if (c < 0) break;
      switch (c) {
        case '%': /* a comment stands between tokens, as white space does */
          in_.skipTo([](uint8_t b) { return b == '\r' || b == '\n'; });
          continue;
        case '/':
          name();
          continue;
        case '(':
          literalString();
          break;
        case '<':
          if (in_.peek() == '<') {
            in_.get();
            open('<');
          } else {
            hexString();
          }
          break;
        case '>':
          /* A lone '>' is a damaged token, read as a null. */
          if (in_.peek() == '>') {
            in_.get();
            close('<');
          }
          break;
        case '[':
          open('[');
          break;
        case ']':
          close('[');
          break;
        case '{':
        case '}':
        case ')':
          break; /* damaged tokens, read as nulls */
        default:
          word(char(c));
          break;
      }
      haveName_ = false;
    }
    if (inDictionary_) in_.stopRecord();
  }

 private:
  /* A name: at the top level, decoded as the operand of what follows. */
  void name() {
    if (!nesting_.empty()) {
      in_.takeRegular(nullptr, 0);
      return;
    }
    name_.assign(1, '/');
    bool longer = false, damaged = false;
    auto put = [&](int c) {
      if (name_.size() < kMaxContentName)
        name_.push_back(char(c));
      else
        longer = true;
    };
    for (int c; !endsToken(c = in_.peek());) {
      in_.get();
      if (c != '#') {
        put(c);
        continue;
      }
      /* A stray '#' is kept as a zero byte, as are the byte after it that
       * is no hex digit and the ones after it read on as the name's. */
      const int high = in_.peek(), highValue = hexValue(high);
      if (highValue < 0) {
        put('\0');
        continue;
      }
      in_.get();
      const int lowValue = hexValue(in_.peek());
      if (lowValue < 0) {
        put('\0');
        put(high);
        continue;
      }
      in_.get();
      /* "#00" would be a zero byte in a name, which no name may hold: the
       * token is damaged, and no name. */
      if (highValue == 0 && lowValue == 0)
        damaged = true;
      else
        put(highValue << 4 | lowValue);
    }
    haveName_ = !damaged;
    nameTooLong_ = longer;
  }

  /* A literal string: balanced parentheses, a backslash escaping the next
   * byte. */
  void literalString() {
    /* Counted as wide as the content may be long. */
    for (uint64_t depth = 1; depth > 0;) {
      const int c = in_.skipTo([](uint8_t b) { return b == '(' || b == ')' || b == '\\'; });
      if (c < 0) return;
      if (c == '\\')
        in_.get();
      else if (c == '(')
        ++depth;
      else
        --depth;
    }
  }

  /* A hex string: hex digits and white space up to '>'; another byte ends
   * it there, a damaged token. */
  void hexString() {
    in_.skipTo([](uint8_t b) { return b == '>' || (hexValue(b) < 0 && classOf(b) != kWhite); });
  }

  void open(char kind) {
    if (nesting_.size() == kMaxNesting)
      nesting_.clear();
    else
      nesting_.push_back(kind);
  }
  /* A closing token of the other kind than the innermost open one is a
   * damaged token inside it, and closes nothing. */
  void close(char kind) {
    if (!nesting_.empty() && nesting_.back() == kind) nesting_.pop_back();
  }

  /* An operator or a number, true, false or null. */
  void word(char first) {
    char text[64];
    text[0] = first;
    const size_t length = 1 + in_.takeRegular(text + 1, sizeof text - 1);
    if (!nesting_.empty()) return;
    const bool two = length == 2;
    if (two && text[0] == 'B' && text[1] == 'I') {
      dictionary_.clear();
      in_.record(&dictionary_);
      inDictionary_ = true;
      return;
    }
    if (two && text[0] == 'I' && text[1] == 'D') {
      inlineImage();
      return;
    }
    if (two && text[0] == 'D' && text[1] == 'o' && haveName_) draw();
    /* The dictionary is the operands of ID: those after the last operator. */
    if (inDictionary_ && !(length <= sizeof text && isOperand(text, length))) in_.restartRecord();
  }

  void draw() {
    if (nameTooLong_)
      logLine("vortra: WARNING - an XObject drawn by a name of more than %zu bytes (%s...) is not read\n",
              kMaxContentName, printableName(name_).c_str());
    else
      handler_.drawObject(name_);
  }

  /* ID: the image's dictionary goes to the handler, its data is read to
   * its EI. Data after no BI, or after a dictionary past kMaxInlineBytes,
   * is passed over with a warning: only that image is lost. */
  void inlineImage() {
    InlineLayout layout;
    bool readable = false;
    if (!inDictionary_) {
      logLine("vortra: WARNING - inline image data without BI before it: not read\n");
    } else {
      in_.stopRecord();
      inDictionary_ = false;
      if (in_.overflowed()) {
        logLine("vortra: WARNING - inline image whose dictionary has more than %llu bytes: not read\n",
                static_cast<unsigned long long>(kMaxInlineBytes));
      } else {
        dictionary_.resize(dictionary_.size() - 2); /* the ID just read */
        /* An image whose dictionary cannot be read is passed over: its
         * data still ends at its EI. */
        try {
          layout = handler_.inlineImage(dictionary_);
          readable = true;
        } catch (const std::exception &e) {
          logLine("vortra: WARNING - inline image dictionary unreadable: %s\n", e.what());
        }
      }
      std::string().swap(dictionary_);
    }
    /* The one byte after ID separates it from the data. */
    in_.get();
    bool kept = false;
    std::string data = inlineData(in_, layout, readable, kept);
    if (readable && !kept)
      logLine("vortra: WARNING - inline image of more than %llu bytes not read\n",
              static_cast<unsigned long long>(kMaxInlineBytes));
    else if (readable)
      handler_.inlineData(std::move(data));
  }

  Reader in_;
  ContentHandler &handler_;
  std::string name_;
  bool haveName_ = false, nameTooLong_ = false;
  std::string nesting_; /* '[' or '<' for each array or dictionary open */
  std::string dictionary_;
  bool inDictionary_ = false;
};

/* Longest predictor row of a content stream: content is no image, and a
 * row of it is a few bytes to a few KiB. */
constexpr uint64_t kMaxContentRow = uint64_t(1) << 20;

/* Decoded bytes of a list of content streams, a line end between two where
 * the first does not end with one. */
class ContentStreams : public ByteSource {
 public:
  explicit ContentStreams(std::vector<QPDFObjectHandle> streams) : streams_(std::move(streams)) {}

  size_t read(uint8_t *out, size_t count) override {
    size_t done = 0;
    while (done < count && (current_ || next_ < streams_.size())) {
      if (current_) {
        const size_t got = current_->read(out + done, count - done);
        if (got == 0) current_.reset();
        done += got;
        if (got > 0) last_ = out[done - 1];
      } else if (next_ > 0 && last_ != '\n') {
        out[done++] = '\n';
        last_ = '\n';
      } else {
        current_ = open(streams_[next_++]);
        last_ = 0;
      }
    }
    return done;
  }

 private:
  static std::unique_ptr<ByteSource> open(QPDFObjectHandle stream) {
    auto stored = std::make_unique<HeldBytes>();
    auto raw = stream.getRawStreamData();
    stored->append(raw->getBuffer(), raw->getSize());
    raw.reset();
    const FilterChain chain = filterChain(stream.getDict());
    std::unique_ptr<ByteSource> decoded = generalDecoder(std::move(stored), chain, kMaxContentRow);
    if (!decoded) throw std::runtime_error("content stream under a filter not read");
    return decoded;
  }

  std::vector<QPDFObjectHandle> streams_;
  size_t next_ = 0;
  uint8_t last_ = 0; /* the last byte given out of the stream being read */
  std::unique_ptr<ByteSource> current_;
};

}  // namespace

std::string printableName(const std::string &name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name.substr(0, 200)) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b == 0) {
      out.push_back('#');
    } else if (b <= ' ' || b > '~' || b == '#') {
      out.push_back('#');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::unique_ptr<ByteSource> contentBytes(const std::vector<QPDFObjectHandle> &streams) {
  return std::make_unique<ContentStreams>(streams);
}

void scanContents(ByteSource &content, ContentHandler &handler) { Scanner(content, handler).run(); }

}  // namespace vortra

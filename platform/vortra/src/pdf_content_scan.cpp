/* Content streams read token by token as they are decoded: what is kept is
 * a piece of the decoded bytes, the name before an operator and an inline
 * image's dictionary and data, so that the content's length costs time
 * only. */
#include "pdf_content_scan.h"

#include <cstring>
#include <stdexcept>

namespace vortra {

namespace {

bool isWhite(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

bool isDelimiter(int c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

/* Longest name or regular token kept; longer ones are cut (no operator or
 * resource name comes near). */
constexpr size_t kMaxToken = 256;

/* The content's bytes one at a time, read in pieces; what is read while a
 * record is set is copied into it too. */
class Reader {
 public:
  explicit Reader(ByteSource &source) : source_(source) {}

  int peek() {
    if (at_ == length_ && !fill()) return -1;
    return buffer_[at_];
  }
  int get() {
    if (at_ == length_ && !fill()) return -1;
    const uint8_t c = buffer_[at_++];
    if (record_) {
      if (record_->size() >= kMaxInlineBytes) throw std::runtime_error("inline image dictionary too long");
      record_->push_back(char(c));
    }
    return c;
  }
  void record(std::string *to) { record_ = to; }

 private:
  bool fill() {
    at_ = 0;
    length_ = source_.read(buffer_, sizeof buffer_);
    return length_ > 0;
  }

  ByteSource &source_;
  uint8_t buffer_[65536];
  size_t at_ = 0, length_ = 0;
  std::string *record_ = nullptr;
};

enum class Kind { End, Name, Regular, Other };

struct Token {
  Kind kind = Kind::End;
  std::string text;
};

void readRegular(Reader &in, std::string &text) {
  for (int c = in.peek(); c >= 0 && !isWhite(c) && !isDelimiter(c); c = in.peek()) {
    in.get();
    if (text.size() < kMaxToken) text.push_back(char(c));
  }
}

Token nextToken(Reader &in) {
  Token t;
  int c;
  for (;;) {
    c = in.get();
    if (c < 0) return t;
    if (isWhite(c)) continue;
    if (c != '%') break;
    while ((c = in.peek()) >= 0 && c != '\n' && c != '\r') in.get();
  }
  t.kind = Kind::Other;
  if (c == '/') {
    t.kind = Kind::Name;
    t.text = "/";
    readRegular(in, t.text);
  } else if (c == '(') {
    /* A string: balanced parentheses, a backslash escaping the next byte. */
    for (int depth = 1; depth > 0 && (c = in.get()) >= 0;) {
      if (c == '\\')
        in.get();
      else if (c == '(')
        ++depth;
      else if (c == ')')
        --depth;
    }
  } else if (c == '<') {
    if (in.peek() == '<')
      in.get();
    else
      while ((c = in.get()) >= 0 && c != '>') {
      }
  } else if (c == '>') {
    if (in.peek() == '>') in.get();
  } else if (!isDelimiter(c)) {
    t.kind = Kind::Regular;
    t.text.push_back(char(c));
    readRegular(in, t.text);
  }
  return t;
}

/* Whether EI follows, after white space, as a token of its own; what was
 * read in looking is appended to skipped. */
bool endFollows(Reader &in, std::string &skipped) {
  int c;
  while ((c = in.peek()) >= 0 && isWhite(c)) skipped.push_back(char(in.get()));
  if (in.peek() != 'E') return false;
  skipped.push_back(char(in.get()));
  if (in.peek() != 'I') return false;
  skipped.push_back(char(in.get()));
  c = in.peek();
  return c < 0 || isWhite(c) || isDelimiter(c);
}

/* An inline image's data, from after ID's separator to before its EI. With
 * the size known, that many bytes, then EI; where EI does not follow them
 * (a size that lies) the data runs on to the first EI standing alone, as it
 * does where the size is not known. Data past kMaxInlineBytes is read
 * through and not kept (kept set false). */
std::string inlineData(Reader &in, const InlineLayout &layout, bool &kept) {
  std::string data;
  kept = true;
  auto keep = [&](char c) {
    if (data.size() < kMaxInlineBytes)
      data.push_back(c);
    else
      kept = false;
  };
  int c;
  if (layout.dct)
    while ((c = in.peek()) >= 0 && isWhite(c)) in.get();
  /* A size past what is kept is no guide: the data then ends at its EI. */
  if (layout.size != InlineLayout::kUnknown && layout.size <= kMaxInlineBytes) {
    for (uint64_t i = 0; i < layout.size && (c = in.get()) >= 0; ++i) keep(char(c));
    std::string skipped;
    if (endFollows(in, skipped)) return data;
    for (char s : skipped) keep(s);
    /* The bytes read in looking may end with the white space before an EI. */
  }
  /* EI preceded by white space (or at the start) and followed by white
   * space, a delimiter or the end. */
  bool afterWhite = data.empty() || isWhite(static_cast<unsigned char>(data.back()));
  while ((c = in.get()) >= 0) {
    if (c == 'E' && afterWhite && in.peek() == 'I') {
      in.get();
      const int after = in.peek();
      if (after < 0 || isWhite(after) || isDelimiter(after)) {
        /* The white space before EI separates; it is not data. */
        if (!data.empty() && isWhite(static_cast<unsigned char>(data.back()))) data.pop_back();
        return data;
      }
      keep('E');
      keep('I');
      afterWhite = false;
      continue;
    }
    keep(char(c));
    afterWhite = isWhite(c);
  }
  return data;
}

/* Longest predictor row of a content stream: content is no image, and a
 * row of it is a few bytes to a few KiB. */
constexpr uint64_t kMaxContentRow = uint64_t(1) << 20;

/* Decoded bytes of a list of content streams, a line end between two. */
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
      } else if (next_ > 0 && !separated_) {
        out[done++] = '\n';
        separated_ = true;
      } else {
        current_ = open(streams_[next_++]);
        separated_ = false;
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
  bool separated_ = false;
  std::unique_ptr<ByteSource> current_;
};

}  // namespace

std::unique_ptr<ByteSource> contentBytes(const std::vector<QPDFObjectHandle> &streams) {
  return std::make_unique<ContentStreams>(streams);
}

void scanContents(ByteSource &content, ContentHandler &handler) {
  Reader in(content);
  std::string lastName, dictionary;
  bool haveName = false, inDictionary = false;
  for (;;) {
    Token t = nextToken(in);
    if (t.kind == Kind::End) break;
    if (t.kind == Kind::Name) {
      lastName = std::move(t.text);
      haveName = true;
      continue;
    }
    if (t.kind == Kind::Regular) {
      if (t.text == "Do" && haveName) {
        handler.drawObject(lastName);
      } else if (t.text == "BI") {
        dictionary.clear();
        in.record(&dictionary);
        inDictionary = true;
      } else if (t.text == "ID" && inDictionary) {
        in.record(nullptr);
        inDictionary = false;
        dictionary.resize(dictionary.size() - 2); /* the ID just read */
        /* An image whose dictionary cannot be read is passed over: its
         * data still ends at its EI. */
        InlineLayout layout;
        bool readable = true;
        try {
          layout = handler.inlineImage(dictionary);
        } catch (const std::exception &e) {
          logLine("vortra: WARNING - inline image dictionary unreadable: %s\n", e.what());
          readable = false;
        }
        /* The one white-space byte after ID separates it from the data. */
        if (isWhite(in.peek())) in.get();
        bool kept = false;
        std::string data = inlineData(in, layout, kept);
        if (!kept)
          logLine("vortra: WARNING - inline image of more than %llu bytes not read\n",
                  static_cast<unsigned long long>(kMaxInlineBytes));
        else if (readable)
          handler.inlineData(std::move(data));
      }
    }
    haveName = false;
  }
}

}  // namespace vortra

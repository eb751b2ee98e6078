// A forward-only XML tokenizer over text in memory: tags with their raw attribute text, text
// runs, CDATA sections, and everything else (declarations, comments, processing instructions)
// as opaque tokens, each with its byte range. It builds no tree, so a part of any size is
// read in one pass with no memory beyond the text itself; edits are made by splicing the
// original bytes at token boundaries.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pavix::xml {

enum class TokenKind { start_tag, end_tag, empty_tag, text, cdata, other, end };

struct Token {
  TokenKind kind = TokenKind::end;
  std::size_t begin = 0;  // byte range of the whole token in the document
  std::size_t end = 0;
  std::string_view name;        // tags: the qualified name
  std::string_view attributes;  // start and empty tags: the raw text after the name
  std::string_view text;        // text: raw (entities not decoded); cdata: the content
};

class Scanner {
 public:
  explicit Scanner(std::string_view document) : doc_(document) {}
  // A piece of a longer document, scanned from `position`: when `more_follows`, a token that
  // the piece cuts off (a text run reaching its end included) is not read; next() then gives
  // TokenKind::end with stalled() set and leaves the position before that token.
  Scanner(std::string_view piece, std::size_t position, bool more_follows)
      : doc_(piece), pos_(position), more_follows_(more_follows) {}
  // The next token; TokenKind::end at the end. Throws pavix::Error on malformed markup.
  Token next();

  std::size_t position() const { return pos_; }
  bool stalled() const { return stalled_; }

 private:
  std::string_view doc_;
  std::size_t pos_ = 0;
  bool more_follows_ = false;
  bool stalled_ = false;
};

// The tokens of a document read piece by piece from a source (a zip entry, say), so that a part
// of any size is scanned in a buffer of a few pieces; or of a whole document in memory. Token
// ranges count from the start of the document; a token's texts stay valid until the next call.
// A DOCTYPE declaration is refused: the parts of an office file never carry one, and a document
// that does is not read further (no entity of it is ever expanded).
class TokenStream {
 public:
  // Appends up to `capacity` bytes to the buffer and returns how many; 0 at the end.
  using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;

  explicit TokenStream(std::string_view document) : view_(document), eof_(true) {}
  explicit TokenStream(Source source) : source_(std::move(source)) {}

  // The next token; TokenKind::end at the end. Throws pavix::Error on malformed markup or a
  // DOCTYPE.
  Token next();

 private:
  Token checked(Token token) const;
  // Reads more of the source after dropping what was scanned; false at its end.
  bool refill();

  Source source_;
  std::string buffer_;
  std::string_view view_;
  std::size_t base_ = 0;  // document offset of view_[0]
  std::size_t pos_ = 0;   // in view_
  bool eof_ = false;
};

// "x:row" gives "row", "row" gives "row"; prefix_of gives "x" and "".
std::string_view local_name(std::string_view qualified);
std::string_view prefix_of(std::string_view qualified);

// The raw value of the attribute with this qualified name, if present.
std::optional<std::string_view> attribute(std::string_view attributes, std::string_view name);

// Calls visit(name, raw value) for every attribute, in order. Throws pavix::Error when the
// attribute text is malformed.
template <typename Visit>
void for_each_attribute(std::string_view attributes, Visit&& visit);

// Entities (&amp; &lt; &gt; &quot; &apos;) and character references decoded.
std::string decode(std::string_view raw);
// Text escaped for element content (& < >) and for a double-quoted attribute (also ").
std::string escape_text(std::string_view text);
std::string escape_attribute(std::string_view text);

// Implementation detail of for_each_attribute: parses one attribute starting at `pos`;
// returns false at the end of the text.
bool next_attribute(std::string_view attributes, std::size_t& pos, std::string_view& name,
                    std::string_view& value);

template <typename Visit>
void for_each_attribute(std::string_view attributes, Visit&& visit) {
  std::size_t pos = 0;
  std::string_view name, value;
  while (next_attribute(attributes, pos, name, value)) visit(name, value);
}

}  // namespace pavix::xml

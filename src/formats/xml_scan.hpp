// A forward-only XML tokenizer over text in memory: tags with their raw attribute text, text
// runs, CDATA sections, and everything else (declarations, comments, processing instructions)
// as opaque tokens, each with its byte range. It builds no tree, so a part of any size is
// read in one pass with no memory beyond the text itself; edits are made by splicing the
// original bytes at token boundaries.
#pragma once

#include <cstddef>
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
  // The next token; TokenKind::end at the end. Throws pavix::Error on malformed markup.
  Token next();

 private:
  std::string_view doc_;
  std::size_t pos_ = 0;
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

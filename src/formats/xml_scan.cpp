/*
 * Splits XML text into tokens and reads tag attributes and entity text. Scanner::next picks a
 * token kind from the bytes at its position and moves past the token; in piece mode it stalls
 * rather than read a token the piece cuts off. TokenStream runs a fresh Scanner over its buffer
 * for each token, refills the buffer when the scanner stalls or runs out before the source does,
 * shifts ranges to document offsets and refuses a DOCTYPE. The free functions work on a token's
 * raw attribute text and text runs.
 */
#include "formats/xml_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "util/errors.hpp"
#include "util/markup.hpp"
#include "util/utf8.hpp"

namespace pavix::xml {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The offset is the token's start within the text this scanner was given.
[[noreturn]] void malformed(std::size_t at, std::string_view what) {
  throw Error(fmt::format("malformed XML at byte {}: {}", at, what));
}

}  // namespace

Token Scanner::next() {
  Token token;
  // Cleared first so that stalled() describes only this call; at the end the default Token, kind
  // end, comes back unstalled.
  stalled_ = false;
  const std::size_t size = doc_.size();
  if (pos_ >= size) return token;
  token.begin = pos_;
  const char* data = doc_.data();
  // A token that the piece cuts off: read again once more text is there.
  auto stall = [&] {
    stalled_ = true;
    return Token();
  };

  if (data[pos_] != '<') {
    const void* lt = std::memchr(data + pos_, '<', size - pos_);
    // With no '<' left in the piece, the run may go on in the next piece, so it is not cut here;
    // at the real end it runs to the last byte.
    if (!lt && more_follows_) return stall();
    std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - data) : size;
    token.kind = TokenKind::text;
    token.text = doc_.substr(pos_, end - pos_);
    token.end = pos_ = end;
    return token;
  }

  // Where `what` begins, from `from` on; npos when the piece ends first.
  auto find_from = [&](std::size_t from, std::string_view what) {
    std::size_t at = doc_.find(what, from);
    if (at == std::string_view::npos && !more_follows_)
      malformed(token.begin, fmt::format("no closing {}", what));
    return at;
  };
  constexpr std::size_t npos = std::string_view::npos;

  std::string_view rest = doc_.substr(pos_);
  // The longest opening below is "<![CDATA[": shorter rests wait for more text.
  if (more_follows_ && rest.size() < 9) return stall();
  if (rest.starts_with("<?")) {
    std::size_t close = find_from(pos_ + 2, "?>");
    if (close == npos) return stall();
    token.kind = TokenKind::other;
    token.end = pos_ = close + 2;
    return token;
  }
  if (rest.starts_with("<!--")) {
    std::size_t close = find_from(pos_ + 4, "-->");
    if (close == npos) return stall();
    token.kind = TokenKind::other;
    token.end = pos_ = close + 3;
    return token;
  }
  if (rest.starts_with("<![CDATA[")) {
    std::size_t close = find_from(pos_ + 9, "]]>");
    if (close == npos) return stall();
    token.kind = TokenKind::cdata;
    // For "<![CDATA[a<b]]>" the text is "a<b": the nine opening bytes and "]]>" are left out, and
    // nothing inside is read as markup.
    token.text = doc_.substr(pos_ + 9, close - pos_ - 9);
    token.end = pos_ = close + 3;
    return token;
  }
  if (rest.starts_with("<!")) {
    std::size_t close = find_from(pos_ + 2, ">");
    if (close == npos) return stall();
    token.kind = TokenKind::other;
    // The whole declaration is kept so that TokenStream::checked can spot "<!DOCTYPE".
    token.text = doc_.substr(pos_, close + 1 - pos_);
    token.end = pos_ = close + 1;
    return token;
  }

  const bool closing = rest.starts_with("</");
  // The name runs from after "<" or "</" to the first space, '>' or '/': "<row r="1">" gives the
  // name "row" and attributes " r="1"".
  std::size_t p = pos_ + (closing ? 2 : 1);
  std::size_t name_start = p;
  while (p < size && !is_space(data[p]) && data[p] != '>' && data[p] != '/') ++p;
  if (p >= size && more_follows_) return stall();
  if (p == name_start) malformed(token.begin, "a tag without a name");
  std::size_t attributes_start = p;
  // Up to the '>' that is not inside a quoted attribute value.
  char quote = 0;
  while (p < size) {
    char c = data[p];
    // A '>' inside a quoted value, as in title="a>b", does not end the tag; a quote of the other
    // kind inside a value is ignored.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
    ++p;
  }
  if (p >= size) {
    if (more_follows_) return stall();
    malformed(token.begin, "a tag that does not end");
  }
  token.name = doc_.substr(name_start, attributes_start - name_start);
  std::size_t attributes_end = p;
  if (closing) {
    token.kind = TokenKind::end_tag;
  } else if (attributes_end > attributes_start && data[attributes_end - 1] == '/') {
    token.kind = TokenKind::empty_tag;
    --attributes_end;
  } else {
    token.kind = TokenKind::start_tag;
  }
  if (!closing) token.attributes = doc_.substr(attributes_start, attributes_end - attributes_start);
  token.end = pos_ = p + 1;
  return token;
}

// Processing instructions and comments carry no text, so only "<!" declarations can match here.
Token TokenStream::checked(Token token) const {
  if (token.kind == TokenKind::other && token.text.starts_with("<!DOCTYPE")) {
    throw Error("the document declares a DOCTYPE, which office files never do; it is not read");
  }
  return token;
}

bool TokenStream::refill() {
  if (eof_) return false;
  // Scanned bytes are dropped and base_ grows by their count, so a partly read token moves to the
  // buffer's start while offsets still count from the document's start.
  buffer_.erase(0, pos_);
  base_ += pos_;
  pos_ = 0;
  // At least as much again as is held, so that a long token is rescanned only a few times.
  constexpr std::size_t kPiece = 256 * 1024;
  // With 300 KiB held from a long token the buffer grows to 600 KiB; with 10 KiB held it grows to
  // 266 KiB.
  const std::size_t want = std::max(kPiece, buffer_.size());
  const std::size_t held = buffer_.size();
  buffer_.resize(held + want);
  std::size_t got = source_(buffer_.data() + held, want);
  buffer_.resize(held + got);
  // A zero read marks the end, yet the call returns true so the scanner gets one more pass with
  // more_follows false and finishes or rejects the cut-off token.
  if (got == 0) eof_ = true;
  // Set after the resizes, which may move the string's storage.
  view_ = buffer_;
  return true;
}

// A stream built from a whole document starts at eof, so refill never runs.
Token TokenStream::next() {
  for (;;) {
    Scanner scanner(view_, pos_, !eof_);
    Token token = scanner.next();
    // Running out at a token boundary gives end without a stall; that is the document's end only
    // once the source is spent.
    if (scanner.stalled() || (token.kind == TokenKind::end && !eof_)) {
      if (!refill()) return Token();
      continue;
    }
    pos_ = scanner.position();
    // The scanner counts from view_[0]; base_ turns this into a document offset.
    token.begin += base_;
    token.end += base_;
    return checked(token);
  }
}

std::string_view local_name(std::string_view qualified) {
  std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view prefix_of(std::string_view qualified) {
  std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

bool next_attribute(std::string_view attributes, std::size_t& pos, std::string_view& name,
                    std::string_view& value) {
  const std::size_t size = attributes.size();
  while (pos < size && is_space(attributes[pos])) ++pos;
  if (pos >= size) return false;
  std::size_t start = pos;
  while (pos < size && attributes[pos] != '=' && !is_space(attributes[pos])) ++pos;
  name = attributes.substr(start, pos - start);
  while (pos < size && is_space(attributes[pos])) ++pos;
  // A name with no "=", such as a bare "checked", or an "=" with no name is rejected; the message
  // shows at most the first 80 bytes.
  if (pos >= size || attributes[pos] != '=' || name.empty()) {
    throw Error(fmt::format("malformed XML attribute text: {}", attributes.substr(0, 80)));
  }
  ++pos;
  while (pos < size && is_space(attributes[pos])) ++pos;
  if (pos >= size || (attributes[pos] != '"' && attributes[pos] != '\'')) {
    throw Error(fmt::format("malformed XML attribute text: {}", attributes.substr(0, 80)));
  }
  char quote = attributes[pos++];
  std::size_t close = attributes.find(quote, pos);
  if (close == std::string_view::npos) {
    throw Error(fmt::format("malformed XML attribute text: {}", attributes.substr(0, 80)));
  }
  // The value is the raw text between the quotes, entities not decoded.
  value = attributes.substr(pos, close - pos);
  pos = close + 1;
  return true;
}

// The first attribute with exactly this name, prefix included, wins.
std::optional<std::string_view> attribute(std::string_view attributes, std::string_view name) {
  std::size_t pos = 0;
  std::string_view n, v;
  while (next_attribute(attributes, pos, n, v)) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::string decode(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(pos));
      break;
    }
    out.append(raw.substr(pos, amp - pos));
    std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) throw Error("malformed XML: an unterminated entity");
    std::string_view entity = raw.substr(amp + 1, semi - amp - 1);
    if (entity == "amp") {
      out += '&';
    } else if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.size() > 1 && entity[0] == '#') {
      bool hex = entity[1] == 'x' || entity[1] == 'X';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      char32_t code = 0;
      // Eight digits at most keep the sum within 32 bits (0xFFFFFFFF or 99999999), so it cannot
      // overflow before the range check.
      if (digits.empty() || digits.size() > 8) throw Error("malformed XML character reference");
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          throw Error("malformed XML character reference");
        }
        // "&#x41;" gives 4*16+1 = 65, as does "&#65;", both "A".
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
      }
      if (code > 0x10FFFF) throw Error("malformed XML character reference");
      out += encode_utf8(code);
    } else {
      throw Error(fmt::format("unknown XML entity &{};", entity));
    }
    pos = semi + 1;
  }
  return out;
}

// escape_markup decides which characters to escape from the context passed.
std::string escape_text(std::string_view text) {
  return escape_markup(text, MarkupContext::xml_text);
}

std::string escape_attribute(std::string_view text) {
  return escape_markup(text, MarkupContext::xml_attribute);
}

}  // namespace pavix::xml

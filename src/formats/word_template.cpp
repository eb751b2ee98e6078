/*
 * Fills Word templates whose parts carry {{ }}, {% %} and {# #} tags from a JSON context. The
 * constructor opens the package, picks the body, note, header and footer parts that hold a brace,
 * and prepares each one. Preparation gathers tags split across text runs into one w:t node and
 * lets {%tr %}, {%tc %} and {%p %} tags replace their enclosing row, cell or paragraph. The Parser
 * then turns each prepared part into a tree of text, output, loop and choice nodes, kept per part
 * name. render walks those trees with a Scope whose local stack holds loop variables, checks that
 * each result parses as XML, and writes it into a freshly opened copy of the package;
 * render_xml_template runs the same parse and render on a bare string.
 */
#include "formats/word_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "formats/xlsx_package.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/markup.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// ---- Expressions ------------------------------------------------------------------------

// A literal, or a path of keys and list positions looked up in the data.
struct Operand {
  // Set for quoted texts, numbers and the bare words true/True, false/False and none/None; when it
  // is set, lookup returns it and ignores path.
  std::optional<Json> literal;
  // A dotted name split at its dots, e.g. "order.items.0" gives order, items, 0; the first key is
  // searched among the loop locals and then in the context.
  std::vector<std::string> path;
};

struct Expr {
  // Each leading "not" flips this, so "not not x" means "x"; it is applied after any comparison,
  // so "not a == 1" is true when a is not 1.
  bool negate = false;
  Operand left;
  // == (true) or != (false), with its right side.
  std::optional<std::pair<bool, Operand>> compare;
};

bool name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Tokens of an expression: names (with their dots), texts, numbers, == and !=.
struct ExprReader {
  // The text still to read, with i as the cursor into it; whole is the full expression and is used
  // only in the error message.
  std::string_view text;
  std::size_t i = 0;
  std::string_view whole;

  [[noreturn]] void fail() const {
    throw TemplateError(fmt::format("unsupported template expression: {}", whole));
  }
  void skip_blanks() {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  }
  // Blanks are skipped first, so trailing spaces count as the end.
  bool at_end() {
    skip_blanks();
    return i >= text.size();
  }
  // The quote that closes one opening at i, with its length in bytes (Word's curly quotes too).
  static std::optional<std::pair<std::string_view, std::size_t>> quote_at(std::string_view t,
                                                                          std::size_t at) {
    if (t[at] == '"' || t[at] == '\'') return std::pair{t.substr(at, 1), std::size_t{1}};
    // Opening marks paired with their closing marks; the right-hand marks also open, so a text
    // that starts and ends with the same right-hand mark still reads as a quoted literal.
    static constexpr std::pair<std::string_view, std::string_view> kCurly[] = {
        {"“", "”"}, {"‘", "’"}, {"”", "”"}, {"’", "’"}};
    for (auto [open, close] : kCurly) {
      if (t.substr(at).starts_with(open)) return std::pair{close, open.size()};
    }
    return std::nullopt;
  }
  // Returns an empty string when no name character follows the blanks.
  std::string word() {
    skip_blanks();
    std::size_t start = i;
    while (i < text.size() && name_char(text[i])) ++i;
    return std::string(text.substr(start, i - start));
  }
  Operand operand() {
    skip_blanks();
    if (i >= text.size()) fail();
    Operand op;
    // The literal runs to the first matching close quote, so it cannot contain that quote; no
    // escapes are read.
    if (auto quote = quote_at(text, i)) {
      std::size_t start = i + quote->second;
      std::size_t end = text.find(quote->first, start);
      if (end == std::string_view::npos) fail();
      op.literal = Json(std::string(text.substr(start, end - start)));
      i = end + quote->first.size();
      return op;
    }
    // A number is a '-' or digit followed by digits and dots, then checked as JSON: "-3.5" becomes
    // a number, while "1.2.3" or a bare "-" fail.
    if (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-') {
      std::size_t start = i++;
      while (i < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
        ++i;
      }
      auto parsed = Json::parse(text.substr(start, i - start), nullptr, false);
      if (parsed.is_discarded() || !parsed.is_number()) fail();
      op.literal = std::move(parsed);
      return op;
    }
    // Otherwise a dotted name is read; each segment must be non-empty, so "a..b" or a trailing dot
    // fails.
    if (!name_start(text[i])) fail();
    while (true) {
      std::size_t start = i;
      while (i < text.size() && name_char(text[i])) ++i;
      if (start == i) fail();
      op.path.emplace_back(text.substr(start, i - start));
      if (i < text.size() && text[i] == '.') {
        ++i;
        continue;
      }
      break;
    }
    // Only a one-segment name becomes a constant, so "x.true" stays a path.
    if (op.path.size() == 1 && (op.path[0] == "true" || op.path[0] == "True")) {
      op.literal = Json(true);
    } else if (op.path.size() == 1 && (op.path[0] == "false" || op.path[0] == "False")) {
      op.literal = Json(false);
    } else if (op.path.size() == 1 && (op.path[0] == "none" || op.path[0] == "None")) {
      op.literal = Json(nullptr);
    }
    return op;
  }
};

Expr parse_expr(std::string_view text) {
  ExprReader reader{text, 0, text};
  Expr expr;
  while (true) {
    // Reads a word and rewinds when it is not "not"; "nothing" is read whole, so it is never taken
    // for "not" followed by "hing".
    std::size_t mark = reader.i;
    if (reader.word() == "not") {
      expr.negate = !expr.negate;
      continue;
    }
    reader.i = mark;
    break;
  }
  expr.left = reader.operand();
  // Anything left after the first operand must be one == or != and a second operand with nothing
  // after it; "a b" or "a < b" fail.
  if (!reader.at_end()) {
    std::string_view rest = text.substr(reader.i);
    if (!rest.starts_with("==") && !rest.starts_with("!=")) reader.fail();
    // rest starts with "==" or "!=", so its first byte tells which one.
    const bool equal = rest[0] == '=';
    reader.i += 2;
    expr.compare = std::pair{equal, reader.operand()};
    if (!reader.at_end()) reader.fail();
  }
  return expr;
}

// ---- Templates ---------------------------------------------------------------------------

struct Node;
using Nodes = std::vector<Node>;

// One if or elif: its body is rendered when the condition evaluates true.
struct Branch {
  Expr condition;
  Nodes body;
};

struct Node {
  enum class Kind { text, output, loop, choice } kind = Kind::text;
  std::string text;  // text; the loop variable
  Expr expr;         // output; the loop's list
  Nodes body;        // loop
  // choice: the if and elif branches in source order; the first true one is the only one rendered.
  std::vector<Branch> branches;
  Nodes otherwise;  // choice: the else part; loop: the part for an empty list
};

// Tag content comes from XML text, where & < > stand escaped.
std::string xml_unescaped(std::string_view text) {
  // Decodes the five named entities; any other '&' sequence, such as a numeric reference, is
  // copied unchanged. Example: "a &lt; b" becomes "a < b".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool replaced = false;
      for (auto [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          out += c;
          // Moves to the entity's last byte; the loop's ++i then steps past it.
          i += entity.size() - 1;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += text[i];
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Recursive descent: each parse_until call consumes source_ from pos_ up to a statement its caller
// waits for, and loop and choice call it again for their bodies, so nesting follows the call stack
// and pos_ is shared by all levels.
class Parser {
 public:
  explicit Parser(std::string_view source) : source_(source) {}

  Nodes parse_all() {
    // With no end statements awaited, a stray endfor, else, elif or endif at top level already
    // throws inside parse_until.
    auto [nodes, end] = parse_until({});
    if (!end.empty()) throw TemplateError(fmt::format("unexpected {{% {} %}}", end));
    return nodes;
  }

 private:
  // Nodes up to one of the statements in `ends` (returned with its text), or to the end.
  std::pair<Nodes, std::string> parse_until(std::initializer_list<std::string_view> ends) {
    Nodes nodes;
    while (pos_ < source_.size()) {
      std::size_t open = pos_;
      // Looks for the next '{' that starts a tag; a lone brace, as in "a{b", stays part of the
      // text.
      while (true) {
        open = source_.find('{', open);
        if (open == std::string_view::npos || open + 1 >= source_.size()) break;
        char next = source_[open + 1];
        if (next == '{' || next == '%' || next == '#') break;
        ++open;
      }
      // No tag opens before the end (a '{' as the very last byte counts as text too), so the rest
      // becomes one text node.
      if (open == std::string_view::npos || open + 1 >= source_.size()) {
        nodes.push_back(text_node(source_.substr(pos_)));
        pos_ = source_.size();
        break;
      }
      if (open > pos_) nodes.push_back(text_node(source_.substr(pos_, open - pos_)));
      const char kind = source_[open + 1];
      const std::string_view closing = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
      const std::size_t close = source_.find(closing, open + 2);
      if (close == std::string_view::npos) {
        throw TemplateError(
            fmt::format("unclosed tag: {}", xml_unescaped(source_.substr(open, 40))));
      }
      // The content between the delimiters with entities decoded, e.g. "{{ a &lt; b }}" gives " a
      // < b ".
      std::string content = xml_unescaped(source_.substr(open + 2, close - open - 2));
      pos_ = close + 2;
      std::string_view inner = trimmed(content);
      // A '-' just inside either delimiter is dropped; the text around the tag is not trimmed.
      if (inner.starts_with('-')) inner = trimmed(inner.substr(1));
      if (inner.ends_with('-')) inner = trimmed(inner.substr(0, inner.size() - 1));
      // A comment tag produces no node, but pos_ has already moved past it.
      if (kind == '#') continue;
      if (kind == '{') {
        Node node;
        node.kind = Node::Kind::output;
        node.expr = parse_expr(inner);
        nodes.push_back(std::move(node));
        continue;
      }
      // The statement name runs to the first blank: for "elif x == 1" word is "elif" and rest is
      // "x == 1".
      const std::size_t word_end = std::min(inner.find_first_of(" \t\r\n"), inner.size());
      const std::string_view word = inner.substr(0, word_end);
      const std::string_view rest = trimmed(inner.substr(word_end));
      for (std::string_view end : ends) {
        // The whole inner text is handed back so choice can read an elif's condition from it.
        if (word == end) return {std::move(nodes), std::string(inner)};
      }
      if (word == "for") {
        nodes.push_back(loop(rest));
      } else if (word == "if") {
        nodes.push_back(choice(rest));
      } else if (word == "endfor" || word == "endif" || word == "else" || word == "elif") {
        throw TemplateError(fmt::format("unexpected {{% {} %}}", word));
      } else {
        throw TemplateError(fmt::format("unsupported template statement: {}", inner));
      }
    }
    // The source ran out while waiting; the message names the last awaited statement, e.g. endfor
    // for {"else", "endfor"}.
    if (ends.size() != 0) {
      throw TemplateError(fmt::format("missing {{% {} %}}", *(ends.end() - 1)));
    }
    return {std::move(nodes), ""};
  }

  Node loop(std::string_view header) {
    Node node;
    node.kind = Node::Kind::loop;
    // Needs " in " with a blank on each side; without it variable stays empty and the loop is
    // rejected, so in + 4 below is only reached when the separator was found.
    const std::size_t in = header.find(" in ");
    std::string_view variable = in == std::string_view::npos ? "" : trimmed(header.substr(0, in));
    if (variable.empty() || !name_start(variable[0]) ||
        std::any_of(variable.begin(), variable.end(), [](char c) { return !name_char(c); })) {
      throw TemplateError(fmt::format("unsupported loop: for {}", header));
    }
    node.text = std::string(variable);
    node.expr = parse_expr(trimmed(header.substr(in + 4)));
    // A loop's else part is rendered when the list yields no items.
    auto [body, end] = parse_until({"else", "endfor"});
    node.body = std::move(body);
    if (end == "else") node.otherwise = parse_until({"endfor"}).first;
    return node;
  }

  Node choice(std::string_view condition) {
    Node node;
    node.kind = Node::Kind::choice;
    std::string current(condition);
    while (true) {
      auto [body, end] = parse_until({"elif", "else", "endif"});
      // The condition is parsed only after its body is read; for an elif it came from the end text
      // of the previous round.
      node.branches.push_back({parse_expr(current), std::move(body)});
      if (end.starts_with("elif")) {
        // Drops "elif" and trims, e.g. "elif  y" leaves "y".
        current = std::string(trimmed(std::string_view(end).substr(4)));
        continue;
      }
      if (end == "else") node.otherwise = parse_until({"endif"}).first;
      return node;
    }
  }

  // A default Node has Kind::text, so only the text needs setting.
  static Node text_node(std::string_view text) {
    Node node;
    node.text = std::string(text);
    return node;
  }

  std::string_view source_;
  std::size_t pos_ = 0;
};

// ---- Rendering ---------------------------------------------------------------------------

struct Scope {
  // The data passed to render; locals is a stack pushed and popped by loops.
  const Json& context;
  std::vector<std::pair<std::string, Json>> locals;  // innermost last
};

const Json& null_json() {
  // One shared null, so lookup can return a reference for a missing key when none exists in the
  // data.
  static const Json kNull;
  return kNull;
}

// Returns a reference into the operand, the locals, the context or null_json; a reference into
// locals is invalidated when a loop pushes to them, which is why the loop below copies its list.
const Json& lookup(const Operand& op, const Scope& scope) {
  if (op.literal) return *op.literal;
  const Json* value = nullptr;
  // Searches from the innermost local outward, so an inner loop variable hides an outer one and
  // both hide context keys.
  for (auto it = scope.locals.rbegin(); it != scope.locals.rend(); ++it) {
    if (it->first == op.path[0]) {
      value = &it->second;
      break;
    }
  }
  if (value == nullptr) {
    auto found = scope.context.find(op.path[0]);
    if (found == scope.context.end()) return null_json();
    value = &*found;
  }
  // Later segments step into objects by key and into arrays by a segment that starts with a digit,
  // e.g. rows.0.name; anything else, or a missing key or index, gives null.
  for (std::size_t k = 1; k < op.path.size(); ++k) {
    const std::string& key = op.path[k];
    if (value->is_object()) {
      auto found = value->find(key);
      if (found == value->end()) return null_json();
      value = &*found;
    } else if (value->is_array() && std::isdigit(static_cast<unsigned char>(key[0]))) {
      std::size_t index = std::stoul(key);
      if (index >= value->size()) return null_json();
      value = &(*value)[index];
    } else {
      return null_json();
    }
  }
  return *value;
}

// null, false, 0, "" and empty arrays or objects are false; every other value is true.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

bool evaluate(const Expr& expr, const Scope& scope) {
  const Json& left = lookup(expr.left, scope);
  bool result = truthy(left);
  // A comparison tests the two values for equality and replaces the left side's own truth.
  if (expr.compare) {
    const bool equal = left == lookup(expr.compare->second, scope);
    result = expr.compare->first ? equal : !equal;
  }
  return expr.negate ? !result : result;
}

// A value as document text: escaped for XML, without the control characters XML cannot hold.
void append_value(std::string& out, const Json& value) {
  // Null renders as nothing at all.
  if (value.is_null()) return;
  std::string text = display_form(value);
  std::erase_if(text, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
  out += escape_markup(text, MarkupContext::xml_text);
}

void render_nodes(const Nodes& nodes, Scope& scope, std::string& out) {
  for (const Node& node : nodes) {
    switch (node.kind) {
      case Node::Kind::text:
        out += node.text;
        break;
      case Node::Kind::output: {
        // A bare operand prints its value; with not or a comparison the boolean result is printed
        // through display_form instead.
        if (node.expr.negate || node.expr.compare) {
          append_value(out, Json(evaluate(node.expr, scope)));
        } else {
          append_value(out, lookup(node.expr.left, scope));
        }
        break;
      }
      case Node::Kind::loop: {
        // Only the left operand of the list expression is used, and it is copied because the
        // pushes to scope.locals below may move the vector's storage.
        const Json list = lookup(node.expr.left, scope);
        std::vector<Json> items;
        if (list.is_array()) {
          items.assign(list.begin(), list.end());
        } else if (list.is_object()) {
          // An object is looped over by its keys, each key being the item.
          for (const auto& [key, value] : list.items()) items.emplace_back(key);
        }
        // A missing, null or scalar value also leaves no items, so the else part renders.
        if (items.empty()) {
          render_nodes(node.otherwise, scope, out);
          break;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
          // A record per item: for 3 items the second gets index 2, index0 1, first false, last
          // false, length 3.
          Json loop = Json::object();
          loop["index"] = i + 1;
          loop["index0"] = i;
          loop["first"] = i == 0;
          loop["last"] = i + 1 == items.size();
          loop["length"] = items.size();
          // Two locals are pushed for each item and both popped afterwards, so the stack is back
          // to its size after the loop; the variable lies above loop, so a variable named loop
          // hides the record.
          scope.locals.emplace_back("loop", std::move(loop));
          scope.locals.emplace_back(node.text, std::move(items[i]));
          render_nodes(node.body, scope, out);
          scope.locals.resize(scope.locals.size() - 2);
        }
        break;
      }
      case Node::Kind::choice: {
        bool taken = false;
        for (const Branch& branch : node.branches) {
          if (evaluate(branch.condition, scope)) {
            render_nodes(branch.body, scope, out);
            taken = true;
            break;
          }
        }
        if (!taken) render_nodes(node.otherwise, scope, out);
        break;
      }
    }
  }
}

// ---- Word parts --------------------------------------------------------------------------

bool is_rendered_part(std::string_view name) {
  // The main body, footnotes and endnotes are matched by exact name.
  if (name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml") {
    return true;
  }
  // Headers and footers count only directly under word/: the search from index 5 looks for a slash
  // after "word/", so "word/header1.xml" qualifies and a deeper path does not.
  return (name.starts_with("word/header") || name.starts_with("word/footer")) &&
         name.ends_with(".xml") && name.find('/', 5) == std::string_view::npos;
}

// The text nodes (w:t) that belong to the paragraph itself, not to one nested in it.
void paragraph_texts(pugi::xml_node node, pugi::xml_node paragraph,
                     std::vector<pugi::xml_node>& texts) {
  // Recurses through runs and other wrappers; a nested w:p, as in a text box, is skipped with its
  // texts because it gets its own merge_split_tags call.
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = child.name();
    if (name == "w:p" && child != paragraph) continue;
    if (name == "w:t") {
      texts.push_back(child);
      continue;
    }
    paragraph_texts(child, paragraph, texts);
  }
}

// Where tags begin and end in `text`: [start, end) of each {{ }}, {% %} and {# #}.
std::vector<std::pair<std::size_t, std::size_t>> tag_spans(std::string_view text) {
  // Same delimiter rules as the Parser; scanning stops at the first tag with no close, and spans
  // never overlap because each search resumes after the previous close.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = 0;
  while ((i = text.find('{', i)) != std::string_view::npos && i + 1 < text.size()) {
    const char kind = text[i + 1];
    if (kind != '{' && kind != '%' && kind != '#') {
      ++i;
      continue;
    }
    const std::string_view closing = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
    const std::size_t close = text.find(closing, i + 2);
    if (close == std::string_view::npos) break;
    spans.emplace_back(i, close + 2);
    i = close + 2;
  }
  return spans;
}

// Gathers each tag of the paragraph into the text node it starts in.
void merge_split_tags(pugi::xml_node paragraph) {
  std::vector<pugi::xml_node> texts;
  paragraph_texts(paragraph, paragraph, texts);
  // With fewer than two text nodes no tag can be split.
  if (texts.size() < 2) return;
  std::string joined;
  std::vector<std::size_t> owner;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    std::string_view t = texts[n].text().get();
    joined += t;
    // owner[k] is the index of the text node that byte k of joined came from.
    owner.insert(owner.end(), t.size(), n);
  }
  const auto spans = tag_spans(joined);
  bool moved = false;
  for (auto [start, end] : spans) {
    // Every byte of a tag after its first goes to the node holding its first byte. Example: nodes
    // "Hi {{ na" and "me }}!" become "Hi {{ name }}" and "!".
    for (std::size_t k = start + 1; k < end; ++k) {
      if (owner[k] != owner[start]) {
        owner[k] = owner[start];
        moved = true;
      }
    }
  }
  // The paragraph is left untouched when every tag already sits in one node.
  if (!moved) return;
  std::vector<std::string> rebuilt(texts.size());
  for (std::size_t k = 0; k < joined.size(); ++k) rebuilt[owner[k]] += joined[k];
  for (std::size_t n = 0; n < texts.size(); ++n) {
    if (rebuilt[n] == texts[n].text().get()) continue;
    texts[n].text().set(rebuilt[n].c_str());
    // Marked preserve so the blanks a node now starts or ends with are kept as written.
    if (!texts[n].attribute("xml:space")) texts[n].append_attribute("xml:space") = "preserve";
  }
}

// {%tr ... %}, {%tc ... %} and {%p ... %}: the row, cell or paragraph holding the tag is
// replaced by the plain statements it holds.
void lift_block_tags(pugi::xml_document& doc) {
  // Keyed by node handle, so the map's order is not document order; order keeps first-seen order
  // for the rewrite.
  std::map<pugi::xml_node, std::string> lifted;  // element to its statements, in order
  std::vector<pugi::xml_node> order;
  for (pugi::xpath_node found : doc.select_nodes("//w:t")) {
    pugi::xml_node t = found.node();
    std::string_view text = t.text().get();
    for (auto [start, end] : tag_spans(text)) {
      std::string_view tag = text.substr(start, end - start);
      if (!tag.starts_with("{%")) continue;
      // The text between "{%" and "%}", e.g. "tr for r in rows ", whose first word picks the
      // element.
      std::string_view inner = tag.substr(2, tag.size() - 4);
      const char* element = inner.starts_with("tr ")   ? "w:tr"
                            : inner.starts_with("tc ") ? "w:tc"
                            : inner.starts_with("p ")  ? "w:p"
                                                       : nullptr;
      if (element == nullptr) continue;
      pugi::xml_node holder = t.parent();
      while (holder && std::string_view(holder.name()) != element) holder = holder.parent();
      if (!holder) continue;
      if (!lifted.contains(holder)) order.push_back(holder);
      // Keeps what follows the first blank, so "{%tr for r in rows %}" adds "{% for r in rows %}";
      // several tags in one holder are appended in order.
      lifted[holder] += "{% " + std::string(inner.substr(inner.find(' ') + 1)) + "%}";
    }
  }
  for (pugi::xml_node holder : order) {
    if (!holder.parent()) continue;  // inside an element already lifted
    // The statements take the holder's place as plain text in its parent; escaping done when the
    // document is saved is reversed by the Parser's xml_unescaped.
    holder.parent()
        .insert_child_before(pugi::node_pcdata, holder)
        .set_value(lifted[holder].c_str());
    holder.parent().remove_child(holder);
  }
}

struct XmlWriter : pugi::xml_writer {
  std::string text;
  // Collects the serialized document, which pugixml hands over in pieces.
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// The part's XML with every tag whole in one text node and the block tags lifted.
std::string prepared_part(const std::string& xml, std::string_view name) {
  pugi::xml_document doc;
  // parse_full keeps declarations, comments and the other node kinds so they survive the round
  // trip.
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_full);
  if (!parsed) {
    throw TemplateError(
        fmt::format("{} of the template is not well-formed XML: {}", name, parsed.description()));
  }
  // Merging comes first so that lift_block_tags, which reads one w:t at a time, sees whole tags.
  for (pugi::xpath_node p : doc.select_nodes("//w:p")) merge_split_tags(p.node());
  lift_block_tags(doc);
  XmlWriter writer;
  // format_raw adds no indentation, which would otherwise become text between elements.
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.text;
}

}  // namespace

std::string render_xml_template(const std::string& source, const Json& context) {
  // No Word preparation happens here: the source is parsed and rendered as given.
  Nodes nodes = Parser(source).parse_all();
  Scope scope{context, {}};
  std::string out;
  render_nodes(nodes, scope, out);
  return out;
}

struct WordTemplate::Impl {
  // Kept so that each render can reopen the package.
  fs::path path;
  // Part name with its parsed tree, only for parts that hold real tags.
  std::vector<std::pair<std::string, Nodes>> parts;
};

WordTemplate::WordTemplate(const fs::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  XlsxPackage package = XlsxPackage::open(path, "Word document");
  if (!package.contains("word/document.xml")) {
    throw TemplateError(
        fmt::format("{} is not a Word document (no word/document.xml)", path.string()));
  }
  for (const std::string& name : package.names()) {
    // Other entries are never rendered and stay as they are in the package.
    if (!is_rendered_part(name)) continue;
    const std::string xml = package.read(name);
    // Parts without a tag are copied as they are.
    if (xml.find('{') == std::string::npos) continue;
    try {
      Nodes nodes = Parser(prepared_part(xml, name)).parse_all();
      // A tree of a single text node means the braces were not tags, so the part stays unchanged.
      if (nodes.size() == 1 && nodes[0].kind == Node::Kind::text) continue;
      impl_->parts.emplace_back(name, std::move(nodes));
    } catch (const TemplateError& e) {
      // Adds the part name so the message tells which part failed.
      throw TemplateError(fmt::format("{}: {}", name, e.what()));
    }
  }
}

WordTemplate::~WordTemplate() = default;

std::string WordTemplate::render(const Json& context) const {
  // Each render reads the unchanged parts from a package of its own, so renders may run at once.
  XlsxPackage package = XlsxPackage::open(impl_->path, "Word document");
  // Each part gets a fresh Scope over the same context.
  for (const auto& [name, nodes] : impl_->parts) {
    Scope scope{context, {}};
    std::string xml;
    render_nodes(nodes, scope, xml);
    // The result is parsed again because lifted statements can cut across elements, e.g. a for
    // opened in one row and closed inside a cell of another, leaving unbalanced XML.
    pugi::xml_document check;
    pugi::xml_parse_result parsed = check.load_buffer(xml.data(), xml.size(), pugi::parse_full);
    if (!parsed) {
      throw TemplateError(
          fmt::format("the filled {} is not well-formed XML ({}); check that "
                      "each block tag opens and closes in the same place",
                      name, parsed.description()));
    }
    package.write(name, std::move(xml));
  }
  // Parts not written here keep the bytes read from the file.
  return package.bytes();
}

}  // namespace pavix

/*
 * Reads a Word document's text into DocxBlock values. read_docx opens the package and loads
 * paragraph style names from word/styles.xml. It then walks the body of word/document.xml in
 * order, turning each paragraph into a block with its shown style name and text, and each table
 * into a block of rows of cell texts. Elements and attributes are matched by local name, with any
 * namespace prefix dropped. Content controls, custom XML and smart tags are looked through to the
 * content they wrap.
 */
#include "formats/docx_document.hpp"

#include <fmt/format.h>

#include <map>
#include <pugixml.hpp>
#include <string_view>

#include "formats/xlsx_package.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace {

// Gives the element name without its prefix; w:p gives p.
std::string_view local(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first attribute whose local name matches, whatever its prefix, or nullptr when there
// is none.
const char* attribute(const pugi::xml_node& node, std::string_view wanted) {
  for (const pugi::xml_attribute& a : node.attributes()) {
    std::string_view name = a.name();
    std::size_t colon = name.find(':');
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == wanted) {
      return a.value();
    }
  }
  return nullptr;
}

// Returns the first matching child, or an empty pugixml node when there is none. An empty node's
// children are an empty range, so callers may chain through it.
pugi::xml_node child(const pugi::xml_node& node, std::string_view wanted) {
  for (const pugi::xml_node& c : node.children()) {
    if (local(c) == wanted) return c;
  }
  return {};
}

// part names the package entry in the error message.
void parse(pugi::xml_document& document, const std::string& text, std::string_view part) {
  pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) throw Error(fmt::format("{} is not valid XML: {}", part, parsed.description()));
}

// Style names by id, as Word shows them: the built-in names are stored in lower case
// ("heading 1") and shown capitalised ("Heading 1").
struct Styles {
  std::map<std::string, std::string, std::less<>> names;
  std::string default_name;

  static std::string shown(std::string name) {
    // Only these built-in names are capitalised, by shifting the first ASCII letter; "heading 1"
    // becomes "Heading 1". Any other name keeps its case.
    if (name.rfind("heading ", 0) == 0 || name == "title" || name == "subtitle") {
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
    }
    return name;
  }

  std::string name_of(const char* id) const {
    // When no style is given, this uses the document's default paragraph style, or an empty name
    // if it declares none.
    if (id == nullptr) return default_name;
    auto found = names.find(std::string_view(id));
    // A style the document does not define: its id ("Heading1") is all there is to go by.
    return found != names.end() ? found->second : std::string(id);
  }
};

Styles read_styles(const XlsxPackage& package) {
  Styles styles;
  if (!package.contains("word/styles.xml")) return styles;
  pugi::xml_document document;
  parse(document, package.read("word/styles.xml"), "word/styles.xml");
  // Only paragraph styles that have both an id and a name are recorded.
  for (const pugi::xml_node& style : document.document_element().children()) {
    if (local(style) != "style") continue;
    const char* type = attribute(style, "type");
    if (type == nullptr || std::string_view(type) != "paragraph") continue;
    const char* id = attribute(style, "styleId");
    pugi::xml_node name = child(style, "name");
    const char* value = name ? attribute(name, "val") : nullptr;
    if (id == nullptr || value == nullptr) continue;
    std::string shown = Styles::shown(value);
    const char* is_default = attribute(style, "default");
    // Either spelling marks the default. If several styles are marked, the last one read wins.
    if (is_default != nullptr &&
        (std::string_view(is_default) == "1" || std::string_view(is_default) == "true")) {
      styles.default_name = shown;
    }
    // emplace keeps the first entry when an id repeats.
    styles.names.emplace(id, std::move(shown));
  }
  return styles;
}

// The text of a paragraph or any part of one: runs, hyperlinks, fields' results and inserted
// text; deleted text, field codes, drawings and properties are passed over.
void collect_text(const pugi::xml_node& node, std::string& out) {
  for (const pugi::xml_node& c : node.children()) {
    std::string_view name = local(c);
    if (name == "t") {
      out += c.text().get();
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "br" || name == "cr") {
      out += '\n';
    } else if (name == "noBreakHyphen") {
      out += '-';
    } else if (name == "del" || name == "delText" || name == "instrText" || name == "pPr" ||
               name == "rPr" || name == "drawing" || name == "pict" || name == "object" ||
               name == "AlternateContent" || name == "footnoteReference") {
      continue;
    } else {
      // Any other element, runs and hyperlinks among them, is entered recursively so its t
      // elements are reached.
      collect_text(c, out);
    }
  }
}

// A cell's text: its paragraphs (nested tables' too) joined by line breaks.
void collect_cell(const pugi::xml_node& node, std::string& out) {
  for (const pugi::xml_node& c : node.children()) {
    std::string_view name = local(c);
    // Paragraphs are separated by line breaks, but the check on out means a leading empty
    // paragraph adds none. For example, paragraphs "", "a", "", "b" give a\n\nb.
    if (name == "p") {
      if (!out.empty()) out += '\n';
      collect_text(c, out);
    } else if (name != "tcPr") {
      collect_cell(c, out);
    }
  }
}

void collect_rows(const pugi::xml_node& node, std::vector<std::vector<std::string>>& rows) {
  for (const pugi::xml_node& c : node.children()) {
    std::string_view name = local(c);
    // Each row becomes one list of cell texts, even when it holds no cells.
    if (name == "tr") {
      std::vector<std::string> cells;
      for (const pugi::xml_node& cell : c.children()) {
        if (local(cell) == "tc") {
          std::string text;
          collect_cell(cell, text);
          cells.push_back(std::move(text));
        } else if (local(cell) == "sdt") {
          // A content control around cells.
          pugi::xml_node content = child(cell, "sdtContent");
          for (const pugi::xml_node& inner : content.children()) {
            if (local(inner) != "tc") continue;
            std::string text;
            collect_cell(inner, text);
            cells.push_back(std::move(text));
          }
        }
      }
      rows.push_back(std::move(cells));
    } else if (name == "sdt") {
      // Rows wrapped in a content control are read as the table's own rows.
      collect_rows(child(c, "sdtContent"), rows);
    }
  }
}

void collect_blocks(const pugi::xml_node& node, const Styles& styles, DocxDocument& document) {
  // Only paragraphs, tables and the wrappers below produce blocks; any other body element is
  // passed over.
  for (const pugi::xml_node& c : node.children()) {
    std::string_view name = local(c);
    if (name == "p") {
      DocxBlock block;
      pugi::xml_node properties = child(c, "pPr");
      // A paragraph with no pStyle falls back to the default style name through name_of(nullptr).
      pugi::xml_node style = properties ? child(properties, "pStyle") : pugi::xml_node();
      block.style = styles.name_of(style ? attribute(style, "val") : nullptr);
      collect_text(c, block.text);
      document.blocks.push_back(std::move(block));
    } else if (name == "tbl") {
      DocxBlock block;
      block.kind = DocxBlock::Kind::table;
      collect_rows(c, block.rows);
      document.blocks.push_back(std::move(block));
    } else if (name == "sdt") {
      collect_blocks(child(c, "sdtContent"), styles, document);
    } else if (name == "customXml" || name == "smartTag") {
      collect_blocks(c, styles, document);
    }
  }
}

}  // namespace

DocxDocument read_docx(const std::filesystem::path& path) {
  XlsxPackage package = XlsxPackage::open(path, "Word document");
  constexpr std::string_view kMain = "word/document.xml";
  if (!package.contains(kMain)) {
    throw Error(fmt::format("{} is not a Word document: it has no {}", path.string(), kMain));
  }
  // Styles are read first, so each paragraph's style can be named as it is collected.
  const Styles styles = read_styles(package);
  pugi::xml_document xml;
  parse(xml, package.read(kMain), kMain);
  // The body is looked up by local name among the root element's children.
  pugi::xml_node body = child(xml.document_element(), "body");
  if (!body) throw Error(fmt::format("{} has no document body", path.string()));
  DocxDocument document;
  collect_blocks(body, styles, document);
  return document;
}

}  // namespace pavix

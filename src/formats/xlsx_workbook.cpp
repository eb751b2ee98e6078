/*
 * Opens or creates an xlsx package and edits its structure: the workbook part, found through the
 * root relationships, its relationships part and the content types are parsed into pugixml trees,
 * and the sheet list is read from the workbook. sheet() hands out one XlsxSheet editor per sheet,
 * loaded on first use with the shared string lengths, and adds a worksheet when the name isn't
 * found, which edits all three trees. to_bytes writes back rendered sheets and only the structure
 * parts that changed, then discards the editors, so references from sheet() are invalid after it.
 */
#include "formats/xlsx_workbook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

#include "formats/xlsx_package.hpp"
#include "formats/xml_scan.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace {

// Used for new parts and as the namespace fallback when adding sheets.
constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The strict variant is recognised beside the transitional one when looking for the relationships
// prefix.
constexpr std::string_view kStrictRelationshipsNamespace =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
// Default Type for a new worksheet relationship when the workbook has none to copy.
constexpr std::string_view kWorksheetRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kWorksheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// The fixed package every new workbook starts from.
std::vector<std::pair<std::string, std::string>> skeleton_parts() {
  // Prepended to every part of the skeleton.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  // create() parses these parts through read_structure exactly as an opened file, so the skeleton
  // must name one sheet "Sheet" through rId1 and already set fullCalcOnLoad.
  return {
      {"[Content_Types].xml",
       declaration +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+"
           "xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+"
           "xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/"
           ">"
           "</Types>"},
      {"_rels/.rels",
       declaration + "<Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "officeDocument\" Target=\"xl/workbook.xml\"/>"
                     "</Relationships>"},
      {"xl/workbook.xml", declaration +
                              fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">", kMainNamespace,
                                          kRelationshipsNamespace) +
                              "<bookViews><workbookView activeTab=\"0\"/></bookViews>"
                              "<sheets><sheet name=\"Sheet\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                              "<calcPr fullCalcOnLoad=\"1\"/>"
                              "</workbook>"},
      {"xl/_rels/workbook.xml.rels",
       declaration + "<Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                     "<Relationship Id=\"rId2\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "styles\" Target=\"styles.xml\"/>"
                     "</Relationships>"},
      {"xl/worksheets/sheet1.xml", declaration +
                                       fmt::format("<worksheet xmlns=\"{}\" xmlns:r=\"{}\">",
                                                   kMainNamespace, kRelationshipsNamespace) +
                                       "<dimension ref=\"A1\"/><sheetData/></worksheet>"},
      {"xl/styles.xml",
       declaration + fmt::format("<styleSheet xmlns=\"{}\">", kMainNamespace) +
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/>"
           "<family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
           "</borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
           "xfId=\"0\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
           "</cellStyles>"
           "</styleSheet>"},
  };
}

// Parsing keeps line ends, whitespace-only text and attribute whitespace as they are, so that
// a part written back differs from the original only where it was edited.
constexpr unsigned kParseOptions =
    (pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_comments |
     pugi::parse_pi | pugi::parse_ws_pcdata) &
    ~(pugi::parse_eol | pugi::parse_wconv_attribute);

// The encoding is detected from the bytes; a parse failure reports pugixml's description and byte
// offset.
void load(pugi::xml_document& document, const std::string& text, std::string_view part) {
  pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!parsed) {
    throw Error(fmt::format("{} is not well-formed XML: {} at byte {}", part, parsed.description(),
                            parsed.offset));
  }
  // Office files never declare a DOCTYPE; one from outside is not trusted with anything.
  for (pugi::xml_node node : document.children()) {
    // A DOCTYPE can only be a direct child of the document, so checking top-level children finds
    // any.
    if (node.type() == pugi::node_doctype) {
      throw Error(fmt::format("{} declares a DOCTYPE, which office files never do", part));
    }
  }
}

std::string serialize(const pugi::xml_document& document) {
  std::ostringstream out;
  // The declaration node kept by parse_declaration is written as parsed; format_no_declaration
  // only stops pugixml from adding another.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Matching by local name lets elements match whatever prefix the part uses.
std::string_view local(const pugi::xml_node& node) {
  return xml::local_name(node.name());
}

// Returns the first element child with that local name, or a null node, whose children() yields
// nothing.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node node : parent.children()) {
    if (node.type() == pugi::node_element && local(node) == name) return node;
  }
  return {};
}

// A qualified name with the same prefix as `sibling_of`.
std::string qualified(const pugi::xml_node& sibling_of, std::string_view name) {
  // New elements take the sibling's prefix so they land in the same namespace.
  std::string_view prefix = xml::prefix_of(sibling_of.name());
  return prefix.empty() ? std::string(name) : fmt::format("{}:{}", prefix, name);
}

// "xl" and "worksheets/../media/a.png" give "xl/media/a.png"; "/xl/a.xml" gives "xl/a.xml".
std::string resolve_part(std::string_view base_dir, std::string_view target) {
  // A leading slash makes the target absolute from the package root, ignoring base_dir.
  std::string joined =
      target.starts_with('/')
          ? std::string(target.substr(1))
          : (base_dir.empty() ? std::string(target) : fmt::format("{}/{}", base_dir, target));
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= processes the piece after the last slash; ".." above the root is dropped, so "" with
  // "../a.xml" gives "a.xml".
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string piece = joined.substr(start, slash - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = slash + 1;
  }
  return join(parts, "/");
}

// "xl/workbook.xml" gives "xl"; a name with no slash gives "".
std::string directory_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

std::string file_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
}

// Comparing only the last URI segment accepts both transitional and strict relationship types.
bool type_is(std::string_view type, std::string_view last_segment) {
  std::size_t slash = type.rfind('/');
  return slash != std::string_view::npos && type.substr(slash + 1) == last_segment;
}

// Why the format rejects a sheet name, or nothing when it is fine.
std::optional<std::string> sheet_name_problem(std::string_view name) {
  // Counts characters, not bytes, so a multibyte name may still be 31 characters.
  if (utf8_length(name) > 31) return "it is longer than 31 characters";
  for (char c : std::string_view("[]:*?/\\")) {
    if (name.find(c) != std::string_view::npos) return fmt::format("it contains '{}'", c);
  }
  if (name.front() == '\'' || name.back() == '\'') return "it begins or ends with an apostrophe";
  return std::nullopt;
}

}  // namespace

// Holds the package and the parsed structure; Sheet.worksheet is false for parts whose
// relationship type isn't a worksheet, and added marks sheets created here, whose part must be
// written even if unedited.
struct XlsxWorkbook::Impl {
  struct Sheet {
    std::string name;
    std::string part;
    bool worksheet = true;
    bool added = false;
  };

  // Replaced by open() or create() before any use.
  XlsxPackage package = XlsxPackage::from_parts({});
  std::string workbook_part;
  std::string workbook_dir;
  std::string rels_part;
  pugi::xml_document workbook, rels, types;
  bool rels_changed = false, types_changed = false;
  std::vector<Sheet> sheets;
  // Taken from activeTab without checking; active_index() maps an out-of-range value to 0.
  std::size_t active = 0;
  std::string shared_strings_part;
  std::string styles_part;
  bool date1904 = false;
  // Computed once, on the first sheet loaded, and kept for later loads.
  std::optional<std::vector<std::uint32_t>> shared_lengths;
  // Keyed by sheet index; unique_ptr keeps each editor at a fixed address, so references survive
  // later insertions.
  std::map<std::size_t, std::unique_ptr<XlsxSheet>> loaded;

  void read_structure();
  std::size_t add_sheet(std::string_view requested);
  // A missing or absent shared strings part gives an empty list.
  const std::vector<std::uint32_t>& lengths() {
    if (!shared_lengths) {
      shared_lengths = shared_strings_part.empty() || !package.contains(shared_strings_part)
                           ? std::vector<std::uint32_t>()
                           : shared_string_lengths(package.read(shared_strings_part));
    }
    return *shared_lengths;
  }
  bool set_full_calculation_on_load();
};

void XlsxWorkbook::Impl::read_structure() {
  // The workbook part, named by the package relationships.
  workbook_part = "xl/workbook.xml";
  if (package.contains("_rels/.rels")) {
    pugi::xml_document root_rels;
    load(root_rels, package.read("_rels/.rels"), "_rels/.rels");
    for (pugi::xml_node rel : root_rels.document_element().children()) {
      if (local(rel) == "Relationship" &&
          type_is(rel.attribute("Type").value(), "officeDocument")) {
        // Root relationship targets resolve from the package root.
        workbook_part = resolve_part("", rel.attribute("Target").value());
        break;
      }
    }
  }
  if (!package.contains(workbook_part)) throw Error("it has no workbook part");
  workbook_dir = directory_of(workbook_part);
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
  rels_part = resolve_part(workbook_dir, "_rels/" + file_of(workbook_part) + ".rels");
  load(workbook, package.read(workbook_part), workbook_part);
  if (!package.contains(rels_part)) throw Error("it has no workbook relationships");
  load(rels, package.read(rels_part), rels_part);
  // Content types are required because adding a sheet may add an Override to them.
  if (package.contains("[Content_Types].xml")) {
    load(types, package.read("[Content_Types].xml"), "[Content_Types].xml");
  } else {
    throw Error("it has no content types");
  }

  // Keyed by relationship Id so sheet entries can look up their part and type.
  std::map<std::string, std::pair<std::string, std::string>> targets;  // id: type, part
  for (pugi::xml_node rel : rels.document_element().children()) {
    if (local(rel) != "Relationship") continue;
    // External targets are not parts of the package.
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    std::string type = rel.attribute("Type").value();
    std::string part = resolve_part(workbook_dir, rel.attribute("Target").value());
    // When repeated, the last matching relationship wins for both shared strings and styles.
    if (type_is(type, "sharedStrings")) shared_strings_part = part;
    if (type_is(type, "styles")) styles_part = part;
    targets[rel.attribute("Id").value()] = {type, part};
  }

  pugi::xml_node root = workbook.document_element();
  if (local(root) != "workbook") throw Error("its workbook part holds no workbook");
  if (pugi::xml_node properties = child(root, "workbookPr")) {
    std::string_view value = properties.attribute("date1904").value();
    // Only "1" or "true" select 1904 dates; a missing or other value means 1900.
    date1904 = value == "1" || value == "true";
  }
  if (pugi::xml_node views = child(root, "bookViews")) {
    if (pugi::xml_node view = child(views, "workbookView")) {
      active = view.attribute("activeTab").as_uint(0);
    }
  }
  // With no sheets element, child() is null and the workbook gets no sheets.
  for (pugi::xml_node node : child(root, "sheets").children()) {
    if (node.type() != pugi::node_element || local(node) != "sheet") continue;
    std::string id;
    // The relationship id is any prefixed attribute named id, since the prefix bound to the
    // relationships namespace differs between files; the last one wins.
    for (pugi::xml_attribute attribute : node.attributes()) {
      std::string_view name = attribute.name();
      if (xml::local_name(name) == "id" && !xml::prefix_of(name).empty()) id = attribute.value();
    }
    auto target = targets.find(id);
    if (target == targets.end()) {
      throw Error(fmt::format("sheet '{}' has no part", node.attribute("name").value()));
    }
    // Chart sheets and other non-worksheet types are kept so indexes match the workbook's order,
    // but marked not worksheet.
    sheets.push_back({node.attribute("name").value(), target->second.second,
                      type_is(target->second.first, "worksheet"), false});
  }
}

std::size_t XlsxWorkbook::Impl::add_sheet(std::string_view requested) {
  // The requested name is checked first so the error names it as given.
  if (auto problem = sheet_name_problem(requested)) {
    throw SheetNameError(fmt::format("'{}' can't be a sheet name: {}", requested, *problem));
  }
  auto taken = [&](std::string_view name) {
    std::string lower = ascii_lower(name);
    return std::any_of(sheets.begin(), sheets.end(),
                       [&](const Sheet& s) { return ascii_lower(s.name) == lower; });
  };
  // A workbook can't hold two names that differ only in case.
  std::string name(requested);
  // Uniqueness ignores ASCII case: with "Data" present, "data" becomes "data1", then "data2"; the
  // suffix can push a name past 31 characters, which the next check catches.
  for (int n = 1; taken(name); ++n) name = fmt::format("{}{}", requested, n);
  if (auto problem = sheet_name_problem(name)) {
    throw SheetNameError(fmt::format("'{}' can't be a sheet name: {}", name, *problem));
  }

  std::string part;
  // Takes the first sheetN.xml that no sheet uses (ignoring case) and that the package doesn't
  // contain.
  for (int n = 1;; ++n) {
    part = resolve_part(workbook_dir, fmt::format("worksheets/sheet{}.xml", n));
    bool used = std::any_of(sheets.begin(), sheets.end(), [&](const Sheet& s) {
      return ascii_lower(s.part) == ascii_lower(part);
    });
    if (!used && !package.contains(part)) break;
  }

  // The relationship, with the type URI the workbook already uses for worksheets.
  pugi::xml_node relationships = rels.document_element();
  // Replaced by the last existing worksheet relationship's Type, so a strict workbook keeps its
  // strict URI.
  std::string type(kWorksheetRelationship);
  pugi::xml_node sample;
  std::vector<std::string> ids;
  for (pugi::xml_node rel : relationships.children()) {
    if (local(rel) != "Relationship") continue;
    // The last Relationship element supplies the prefix for the new one.
    sample = rel;
    ids.push_back(rel.attribute("Id").value());
    if (type_is(rel.attribute("Type").value(), "worksheet")) type = rel.attribute("Type").value();
  }
  std::string id;
  // The smallest rIdN not already used.
  for (int n = 1;; ++n) {
    id = fmt::format("rId{}", n);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) break;
  }
  pugi::xml_node rel = relationships.append_child(sample ? qualified(sample, "Relationship").c_str()
                                                         : "Relationship");
  rel.append_attribute("Id") = id.c_str();
  rel.append_attribute("Type") = type.c_str();
  // Targets are relative to the workbook's folder: "xl/worksheets/sheet2.xml" gives
  // "worksheets/sheet2.xml".
  std::string target = part.substr(workbook_dir.empty() ? 0 : workbook_dir.size() + 1);
  rel.append_attribute("Target") = target.c_str();
  rels_changed = true;

  pugi::xml_node types_root = types.document_element();
  bool has_override = false;
  // PartName is compared ignoring case so no second Override is added for the same part.
  for (pugi::xml_node node : types_root.children()) {
    if (local(node) == "Override" &&
        ascii_lower(node.attribute("PartName").value()) == ascii_lower("/" + part))
      has_override = true;
  }
  if (!has_override) {
    pugi::xml_node override_node =
        types_root.append_child(qualified(types_root, "Override").c_str());
    override_node.append_attribute("PartName") = ("/" + part).c_str();
    override_node.append_attribute("ContentType") = std::string(kWorksheetContentType).c_str();
    types_changed = true;
  }

  // The sheet entry; r:id with whatever prefix the workbook binds to relationships.
  pugi::xml_node root = workbook.document_element();
  std::string main_namespace(kMainNamespace);
  // The main namespace is read from the declaration matching the root's prefix: xmlns when
  // unprefixed, xmlns:p for prefix p.
  std::string root_prefix(xml::prefix_of(root.name()));
  std::string relationships_prefix;
  for (pugi::xml_attribute attribute : root.attributes()) {
    std::string_view attribute_name = attribute.name();
    std::string_view value = attribute.value();
    if (attribute_name == (root_prefix.empty() ? "xmlns" : "xmlns:" + root_prefix))
      main_namespace = value;
    // Finds the prefix already bound to either relationships namespace; if several are, the last
    // wins.
    if (attribute_name.starts_with("xmlns:") &&
        (value == kRelationshipsNamespace || value == kStrictRelationshipsNamespace))
      relationships_prefix = std::string(attribute_name.substr(6));
  }
  // Strict workbooks are told apart by their main namespace, and a new binding uses the matching
  // relationships namespace.
  std::string relationships_namespace(main_namespace.find("purl.oclc.org") != std::string::npos
                                          ? kStrictRelationshipsNamespace
                                          : kRelationshipsNamespace);
  if (relationships_prefix.empty()) {
    relationships_prefix = "r";
    // Picks r, then r1, r2 and so on until the prefix isn't declared on the root.
    for (int n = 1; root.attribute(("xmlns:" + relationships_prefix).c_str()); ++n)
      relationships_prefix = fmt::format("r{}", n);
    root.append_attribute(("xmlns:" + relationships_prefix).c_str()) =
        relationships_namespace.c_str();
  }
  pugi::xml_node sheets_node = child(root, "sheets");
  if (!sheets_node) throw Error("the workbook has no sheet list");
  // A missing or unreadable sheetId counts as 0, so the new id is one more than the highest
  // readable.
  unsigned max_id = 0;
  for (pugi::xml_node node : sheets_node.children()) {
    if (local(node) == "sheet") max_id = std::max(max_id, node.attribute("sheetId").as_uint(0));
  }
  pugi::xml_node entry = sheets_node.append_child(qualified(sheets_node, "sheet").c_str());
  entry.append_attribute("name") = name.c_str();
  entry.append_attribute("sheetId") = max_id + 1;
  // The r:id attribute uses the prefix chosen above, e.g. "r1:id" when r was taken.
  entry.append_attribute((relationships_prefix + ":id").c_str()) = id.c_str();

  // added makes to_bytes write both this part and the workbook part.
  sheets.push_back({name, part, true, true});
  // The new part declares its own namespaces, with r bound independently of the workbook's prefix.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" +
                    fmt::format(
                        "<worksheet xmlns=\"{}\" xmlns:r=\"{}\"><dimension ref=\"A1\"/><sheetData/>"
                        "</worksheet>",
                        main_namespace, relationships_namespace);
  // Preloaded because the part isn't in the package yet, so sheet() never tries to read it; it
  // holds no shared strings, hence no lengths.
  loaded[sheets.size() - 1] =
      std::make_unique<XlsxSheet>(std::move(xml), std::vector<std::uint32_t>());
  return sheets.size() - 1;
}

// Returns true only when it changed the tree.
bool XlsxWorkbook::Impl::set_full_calculation_on_load() {
  pugi::xml_node root = workbook.document_element();
  pugi::xml_node calc = child(root, "calcPr");
  if (!calc) {
    // calcPr must come before these elements, so it is inserted before the first one present, or
    // appended when none is.
    static constexpr std::string_view kAfterCalc[] = {
        "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
        "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};
    pugi::xml_node before;
    for (pugi::xml_node node : root.children()) {
      if (node.type() == pugi::node_element &&
          std::find(std::begin(kAfterCalc), std::end(kAfterCalc), local(node)) !=
              std::end(kAfterCalc)) {
        before = node;
        break;
      }
    }
    std::string name = qualified(root, "calcPr");
    calc =
        before ? root.insert_child_before(name.c_str(), before) : root.append_child(name.c_str());
  }
  pugi::xml_attribute full = calc.attribute("fullCalcOnLoad");
  std::string_view value = full ? full.value() : "";
  // Already on: nothing changes and the workbook part needn't be rewritten for this.
  if (value == "1" || value == "true") return false;
  if (!full) full = calc.append_attribute("fullCalcOnLoad");
  // Any other value, such as "0", is overwritten.
  full = "1";
  return true;
}

XlsxWorkbook::XlsxWorkbook() : impl_(std::make_unique<Impl>()) {}
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook::~XlsxWorkbook() = default;

XlsxWorkbook XlsxWorkbook::open(const std::filesystem::path& path) {
  XlsxWorkbook workbook;
  workbook.impl_->package = XlsxPackage::open(path);
  try {
    workbook.impl_->read_structure();
  } catch (const Error& e) {
    throw Error(fmt::format("{} is not a valid xlsx workbook: {}", path.string(), e.what()));
  }
  return workbook;
}

XlsxWorkbook XlsxWorkbook::create() {
  XlsxWorkbook workbook;
  workbook.impl_->package = XlsxPackage::from_parts(skeleton_parts());
  workbook.impl_->read_structure();
  return workbook;
}

std::vector<std::string> XlsxWorkbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& sheet : impl_->sheets) names.push_back(sheet.name);
  return names;
}

const XlsxPackage& XlsxWorkbook::package() const {
  return impl_->package;
}

std::vector<XlsxWorkbook::SheetPart> XlsxWorkbook::sheet_parts() const {
  std::vector<SheetPart> parts;
  for (const auto& sheet : impl_->sheets)
    parts.push_back({sheet.name, sheet.part, sheet.worksheet});
  return parts;
}

std::size_t XlsxWorkbook::active_index() const {
  // An activeTab beyond the sheet list falls back to the first sheet.
  return impl_->active < impl_->sheets.size() ? impl_->active : 0;
}

std::string XlsxWorkbook::shared_strings_part() const {
  // A relationship pointing to a part the package lacks gives "".
  return impl_->package.contains(impl_->shared_strings_part) ? impl_->shared_strings_part : "";
}

std::string XlsxWorkbook::styles_part() const {
  return impl_->package.contains(impl_->styles_part) ? impl_->styles_part : "";
}

bool XlsxWorkbook::uses_1904_dates() const {
  return impl_->date1904;
}

XlsxSheet& XlsxWorkbook::sheet(std::string_view name) {
  Impl& impl = *impl_;
  std::size_t index = impl.sheets.size();
  // An empty name selects the active sheet.
  if (name.empty()) {
    if (impl.sheets.empty()) throw Error("the workbook has no sheets");
    index = active_index();
  } else {
    for (std::size_t i = 0; i < impl.sheets.size(); ++i) {
      // This match is case-sensitive; a name differing only in case goes to add_sheet, which adds
      // a suffixed sheet, e.g. "data" beside "Data" becomes "data1".
      if (impl.sheets[i].name == name) {
        index = i;
        break;
      }
    }
    if (index == impl.sheets.size()) index = impl.add_sheet(name);
  }
  const auto& chosen = impl.sheets[index];
  // Sheets added here are always worksheets, so only existing chart sheets reach this error.
  if (!chosen.worksheet) {
    throw Error(
        fmt::format("'{}' is a chart sheet; rows can only be added to a worksheet", chosen.name));
  }
  // operator[] creates an empty slot, filled by reading the part on first use.
  auto& slot = impl.loaded[index];
  if (!slot) slot = std::make_unique<XlsxSheet>(impl.package.read(chosen.part), impl.lengths());
  return *slot;
}

void XlsxWorkbook::save(const std::filesystem::path& path) {
  // The file is replaced only once the whole package is built.
  write_file_atomically(path, to_bytes());
}

std::string XlsxWorkbook::to_bytes() {
  Impl& impl = *impl_;
  // render() empties the editor, so each sheet's text is taken once.
  for (auto& [index, sheet] : impl.loaded) {
    if (sheet->changed() || impl.sheets[index].added) {
      impl.package.write(impl.sheets[index].part, sheet->render());
    }
  }
  // Destroys all editors; a later sheet() rereads the part, now holding the rendered text.
  impl.loaded.clear();
  // Called before the check for added sheets so it always runs, making the spreadsheet application
  // recalculate formulas after rows were edited.
  bool workbook_changed = impl.set_full_calculation_on_load();
  workbook_changed = workbook_changed || std::any_of(impl.sheets.begin(), impl.sheets.end(),
                                                     [](const Impl::Sheet& s) { return s.added; });
  // The workbook part is rewritten only if calcPr changed or a sheet entry was added.
  if (workbook_changed) impl.package.write(impl.workbook_part, serialize(impl.workbook));
  if (impl.rels_changed) impl.package.write(impl.rels_part, serialize(impl.rels));
  if (impl.types_changed) impl.package.write("[Content_Types].xml", serialize(impl.types));
  return impl.package.bytes();
}

}  // namespace pavix

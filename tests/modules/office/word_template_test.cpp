// fill_word_template on packages written by Python's zipfile, read back with zipfile and
// xml.etree: tags split over runs, a table row repeated by a loop, a header part, escaping, and
// output names built from row values.
#include <gtest/gtest.h>

#include <fstream>

#include "actions/documents/document_generation.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

// The WordprocessingML namespace declaration, spliced into each root element the tests build.
constexpr const char* kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Wraps each piece in its own run, so a tag split over pieces is split over runs. runs({"a", "b"})
// gives a plain run holding a, then a bold run holding b.
std::string runs(std::initializer_list<std::string> pieces) {
  std::string xml;
  bool bold = false;
  for (const std::string& piece : pieces) {
    // xml:space="preserve" keeps the pieces' edge spaces, such as those in "Dear " and " name }}".
    xml += std::string("<w:r>") + (bold ? "<w:rPr><w:b/></w:rPr>" : "") +
           "<w:t xml:space=\"preserve\">" + piece + "</w:t></w:r>";
    // Toggles per piece: the first, third and later odd pieces are plain, the even ones bold.
    bold = !bold;
  }
  return xml;
}

std::string paragraph(const std::string& runs_xml) {
  // Every paragraph carries a pPr ahead of its runs, so rendering must work with properties
  // present.
  return "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + runs_xml + "</w:p>";
}

std::string cell(const std::string& runs_xml) {
  return "<w:tc>" + paragraph(runs_xml) + "</w:tc>";
}

// A template: a greeting whose tags are split over runs, a table whose middle row repeats over
// `items`, a condition, and a header with the customer's name.
void write_template(const fs::path& path, const std::string& body_xml,
                    const std::string& header_xml) {
  // document.xml: the body followed by sectPr, under a w:document root with kW.
  const std::string document = std::string(
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                   "standalone=\"yes\"?>\n<w:document ") +
                               kW + "><w:body>" + body_xml + "<w:sectPr/></w:body></w:document>";
  // The header part gets the same namespace under a w:hdr root.
  const std::string header = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:hdr ") + kW +
                             ">" + header_xml + "</w:hdr>";
  // Python's zipfile writes the template. Besides document and header it adds a 10240-byte binary
  // (256 bytes times 40) stored without compression and a settings part holding tag-like braces.
  // read_docx later checks both are copied untouched and not rendered.
  testing::run_python(R"PY(
import sys, zipfile
path, document, header = sys.argv[1:4]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="bin" ContentType="application/octet-stream"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr("word/document.xml", document)
    z.writestr("word/header1.xml", header)
    z.writestr("word/media/blob.bin", bytes(range(256)) * 40, zipfile.ZIP_STORED)
    z.writestr("word/settings.xml", '<?xml version="1.0"?><w:settings xmlns:w="x">{{ not_a_tag_here }}</w:settings>')
)PY",
                      {path.string(), document, header});
}

// The text of every paragraph of a part, in order, and every table row's cell texts joined by
// "|"; plus whether the part's other entries are the template's, byte for byte.
Json read_docx(const fs::path& docx, const fs::path& original) {
  // ElementTree's iter finds paragraphs at any depth, so table-cell paragraphs sit in the
  // paragraph list between the greeting and the last two paragraphs. same compares each entry
  // other than the two rendered parts with the template's, by CRC, compressed size, method and
  // bytes.
  return testing::run_python(R"PY(
import sys, json, zipfile, xml.etree.ElementTree as ET
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
def texts(xml):
    root = ET.fromstring(xml)
    paragraphs = ["".join(t.text or "" for t in p.iter(W + "t")) for p in root.iter(W + "p")]
    rows = ["|".join("".join(t.text or "" for t in c.iter(W + "t")) for c in r.iter(W + "tc"))
            for r in root.iter(W + "tr")]
    return {"paragraphs": paragraphs, "rows": rows}
out, orig = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
same = {}
for info in orig.infolist():
    if info.filename in ("word/document.xml", "word/header1.xml"):
        continue
    copy = out.getinfo(info.filename)
    same[info.filename] = (copy.CRC == info.CRC and copy.compress_size == info.compress_size
                           and copy.compress_type == info.compress_type
                           and out.read(info.filename) == orig.read(info.filename))
print(json.dumps({"document": texts(out.read("word/document.xml")),
                  "header": texts(out.read("word/header1.xml")),
                  "names": [i.filename for i in out.infolist()], "same": same}))
)PY",
                             {docx.string(), original.string()});
}

// Fixture: SetUp writes one template to h/letter.docx, and fill runs the action on it with
// defaults that each test may override.
class WordTemplateTest : public testing::ActionTest {
 protected:
  // The body in order: the greeting, then a table of the heading row, the {%tr for %} row, the row
  // to repeat and the {%tr endfor %} row, then the condition paragraph and the note paragraph.
  void SetUp() override {
    // "{{ name }}" split as "{", "{ na", "me }", "}"; the loop tags split too.
    const std::string body =
        paragraph(runs({"Dear ", "{", "{ na", "me }", "},"})) + "<w:tbl>" + "<w:tr>" +
        cell(runs({"Item"})) + cell(runs({"Qty"})) + "</w:tr>" + "<w:tr>" +
        cell(runs({"{%tr for it", "em in items %}"})) + "</w:tr>" + "<w:tr>" +
        cell(runs({"{{ loop.index }}. {{ item.desc", "ription }}"})) +
        cell(runs({"{{ item.qty }}"})) + "</w:tr>" + "<w:tr>" + cell(runs({"{%tr endfor %}"})) +
        "</w:tr>" + "</w:tbl>" +
        paragraph(runs({"{% if vip == \"yes\" %}", "Gold", "{% elif vip %}Silver{% else %}",
                        "None{% endif %}"})) +
        paragraph(runs({"Note: {{ note }}"}));
    // The header has one paragraph whose name tag is split over two runs.
    write_template(template_path, body, paragraph(runs({"Customer: {{", " name }}"})));
  }

  ActionResult fill(const Json& extra) {
    Json settings = {{"type", "fill_word_template"},
                     {"template_file", template_path.string()},
                     {"data_file", data_path.string()},
                     {"output_folder", output.string()}};
    // Keys in extra replace or add to the defaults, so a test can point template_file or data_file
    // at a missing file.
    for (const auto& [key, value] : extra.items()) settings[key] = value;
    return run(&actions::fill_word_template, settings);
  }

  void write_data(const fs::path& path, const std::string& text) {
    // Records the path so fill passes it as data_file; binary mode writes the text unchanged.
    data_path = path;
    std::ofstream(path, std::ios::binary) << text;
  }

  // h belongs to the base, which is initialized before these members, so the initializers can use
  // it.
  fs::path template_path = h / "letter.docx";
  fs::path data_path;
  fs::path output = h / "Letters";
};

TEST_F(WordTemplateTest, SplitTagsLoopsOverTableRowsConditionsAndTheHeaderAreRendered) {
  // Row one has a name with & and <, vip "yes", a note that looks like a tag, and quantities 2 and
  // 1.5. Row two has vip "", no items and no note key.
  write_data(h / "rows.json",
             R"([{"name": "Ann & <Co>", "vip": "yes", "note": "{{ name }}",
                  "items": [{"description": "Apple", "qty": 2}, {"description": "Pear", "qty": 1.5}]},
                 {"name": "Bob", "vip": "", "items": []}])");
  ActionResult result = fill({});
  ASSERT_TRUE(result.success) << result.message << log();
  EXPECT_EQ(result.message, "Created 2 document(s) from template");
  // dump() compares key order and exact paths. Default names are document_N.docx, with N counting
  // from 1.
  EXPECT_EQ(result.data.dump(),
            Json({{"created_count", 2},
                  {"documents",
                   {(output / "document_1.docx").string(), (output / "document_2.docx").string()}},
                  {"output_folder", output.string()}})
                .dump());
  // out holds what the action printed: a heading, the template's file name and one line per
  // created document.
  EXPECT_EQ(out,
            "\n  📄 Word Template Filler\n  Template: letter.docx\n\n"
            "  ✓ Created document_1.docx\n  ✓ Created document_2.docx\n");

  const Json first = read_docx(output / "document_1.docx", template_path);
  // Values are escaped and never read again as template text.
  EXPECT_EQ(first["document"]["paragraphs"][0], "Dear Ann & <Co>,");
  // The three tag rows vanish, leaving the heading row and then one row per item. loop.index
  // starts at 1, and quantity 2 prints as "2", not "2.0".
  EXPECT_EQ(first["document"]["rows"], Json({"Item|Qty", "1. Apple|2", "2. Pear|1.5"}));
  EXPECT_EQ(first["document"]["paragraphs"].back(), "Note: {{ name }}");
  // With vip "yes" the first branch wins and the paragraph holds only "Gold".
  EXPECT_EQ(first["document"]["paragraphs"][first["document"]["paragraphs"].size() - 2], "Gold");
  EXPECT_EQ(first["header"]["paragraphs"], Json({"Customer: Ann & <Co>"}));
  // Each part the filler leaves alone keeps its CRC, compressed size, method and bytes. This
  // includes the stored binary and settings.xml, whose braces stay unrendered.
  EXPECT_EQ(first["same"], Json({{"[Content_Types].xml", true},
                                 {"_rels/.rels", true},
                                 {"word/media/blob.bin", true},
                                 {"word/settings.xml", true}}));

  const Json second = read_docx(output / "document_2.docx", template_path);
  // No items leaves only the heading row; the tag rows are still removed.
  EXPECT_EQ(second["document"]["rows"], Json({"Item|Qty"}));
  // A missing value renders empty, never "None"; the else branch gives the literal text.
  EXPECT_EQ(second["document"]["paragraphs"].back(), "Note: ");
  // elif vip is skipped too, since "" counts as false.
  EXPECT_EQ(second["document"]["paragraphs"][second["document"]["paragraphs"].size() - 2], "None");
}

TEST_F(WordTemplateTest, FileNamesFromRowValuesStayInsideTheFolderAndNeverCollide) {
  // An upper-case .CSV extension is still read as CSV. Bob's row is short, the second Ann collides
  // with the first, and the last name starts with "../".
  write_data(h / "rows.CSV", "name,vip\nAnn,yes\nBob\nAnn,\n../escape,\n");
  // {name} is replaced by each row's name column.
  ActionResult result = fill({{"filename_template", "{name}_letter.docx"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Created 3 document(s) from template");
  // The second Ann gets "_1" before the extension instead of overwriting. All three files lie
  // directly in the folder.
  EXPECT_EQ(testing::tree_listing(output),
            (std::vector<std::string>{"Ann_letter.docx", "Ann_letter_1.docx", "Bob_letter.docx"}));
  EXPECT_FALSE(fs::exists(h / "escape_letter.docx"));
  // The "../" row fails alone, numbered from 1 as row 4, while the other rows still produce
  // documents.
  EXPECT_TRUE(has(log(), "Failed to fill template 4: unsafe file name: ../escape_letter.docx"))
      << log();
  // Bob's short row: his vip is empty, so the else branch.
  const Json bob = read_docx(output / "Bob_letter.docx", template_path);
  // The greeting's four split runs render as one text holding Bob's name.
  EXPECT_EQ(bob["document"]["paragraphs"][0], "Dear Bob,");
}

TEST_F(WordTemplateTest, UnsupportedTemplateLanguageIsRefusedBeforeAnyDocument) {
  // An include, a method call, a filter, a set and an unclosed if are each outside the accepted
  // language, and each must fail the whole action.
  for (const char* tag : {"{% include \"other.docx\" %}", "{{ name.upper() }}",
                          "{{ name | upper }}", "{% set x = 1 %}", "{% if a %}open"}) {
    // The template is rewritten on each pass with a plain header, so only the tag under test
    // differs.
    write_template(template_path, paragraph(runs({tag})), paragraph(runs({"h"})));
    write_data(h / "rows.csv", "name\nAnn\n");
    ActionResult result = fill({});
    EXPECT_FALSE(result.success) << tag;
    EXPECT_TRUE(has(result.message, "Cannot use the template: ")) << result.message;
    // The refusal comes before any output, so not even the first document exists.
    EXPECT_FALSE(fs::exists(output / "document_1.docx")) << tag;
  }
}

TEST_F(WordTemplateTest, RequiredSettingsAndMissingFiles) {
  // Missing any of the three settings gives one combined message.
  EXPECT_EQ(run(&actions::fill_word_template, {{"type", "fill_word_template"}}).message,
            "template_file, data_file, and output_folder are required");
  write_data(h / "rows.csv", "name\nAnn\n");
  // The template is checked before the data file, and the message echoes the given path.
  EXPECT_EQ(fill({{"template_file", (h / "none.docx").string()}}).message,
            "Template does not exist: " + (h / "none.docx").string());
  EXPECT_EQ(fill({{"data_file", (h / "none.csv").string()}}).message,
            "Data file does not exist: " + (h / "none.csv").string());
}

}  // namespace
}  // namespace pavix

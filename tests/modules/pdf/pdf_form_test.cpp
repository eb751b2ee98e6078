// pdf_form_fill on a small form written by the test (a text field, a field nested under a
// parent, and a check box whose on-state is not /Yes), read back with qpdf --json.
#include <gtest/gtest.h>

#include <fstream>

#include "actions/documents/document_generation.hpp"
#include "support/action_test.hpp"
#include "support/pdf_oracles.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

// Writes the form with correct cross-reference offsets.
void write_form(const fs::path& path) {
  // Builds the PDF byte by byte in Python so that each xref entry holds its object's real offset;
  // every entry is exactly 20 bytes. Object 6 has the partial name city under parent person, and
  // the check box's on-state is /Ja. The stream's /Length 23 is the exact byte count of its
  // drawing.
  testing::run_python(R"PY(
import sys
objs = [
  b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 8 0 R >> >> >> >>",
  b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
  b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 6 0 R 7 0 R] /Resources << >> >>",
  b"<< /FT /Tx /T (Name) /Type /Annot /Subtype /Widget /Rect [50 700 400 720] /P 3 0 R /DA (/Helv 12 Tf 0 g) /F 4 >>",
  b"<< /T (person) /Kids [6 0 R] >>",
  b"<< /FT /Tx /T (city) /Parent 5 0 R /Type /Annot /Subtype /Widget /Rect [50 650 400 670] /P 3 0 R /DA (/Helv 12 Tf 0 g) /F 4 >>",
  b"<< /FT /Btn /T (agree) /Type /Annot /Subtype /Widget /Rect [50 600 70 620] /P 3 0 R /V /Off /AS /Off /AP << /N << /Ja 9 0 R /Off 10 0 R >> >> /F 4 >>",
  b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  b"<< /Length 23 >>\nstream\n0 0 1 rg 0 0 20 20 re f\nendstream",
  b"<< /Length 0 >>\nstream\n\nendstream",
]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offsets:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
)PY",
                      {path.string()});
}

// Each field's full name with its value and its widget's appearance state, as qpdf sees them.
Json form_fields(const fs::path& pdf) {
  // Runs qpdf's JSON output on the acroform key and maps each field's full name to its value and
  // its widget's appearance state. A text field's appearance state comes back as an empty string.
  return testing::run_python(R"PY(
import sys, json, subprocess
out = subprocess.run(["qpdf", "--json=1", "--json-key=acroform", sys.argv[1]],
                     capture_output=True, check=True, text=True).stdout
fields = json.loads(out)["acroform"]["fields"]
print(json.dumps({f["fullname"]: [f["value"], f["annotation"]["appearancestate"]] for f in fields}))
)PY",
                             {pdf.string()});
}

// h comes from the ActionTest base, which is constructed before these members, so form and output
// can be built from it. The default output folder is filled_forms beside the template.
class PdfFormTest : public testing::ActionTest {
 protected:
  // Each test gets a freshly written form, so a test that overwrites the template affects no other
  // test.
  void SetUp() override {
    fs::create_directories(form.parent_path());
    write_form(form);
  }
  ActionResult fill(const std::string& data_name, const std::string& data, Json extra = {}) {
    // Binary mode keeps the data bytes exactly as the test wrote them.
    std::ofstream(h / data_name, std::ios::binary) << data;
    Json settings = {{"type", "pdf_form_fill"},
                     {"template_pdf", form.string()},
                     {"data_file", (h / data_name).string()}};
    // Extra settings are added after the defaults, so they can replace any of them.
    for (const auto& [key, value] : extra.items()) settings[key] = value;
    return run(&actions::pdf_form_fill, settings);
  }
  fs::path form = h / "Forms" / "form.pdf";
  fs::path output = h / "Forms" / "filled_forms";
};

TEST_F(PdfFormTest, FieldsByFullThenPartialNameAndCheckBoxesInTheirOwnOnState) {
  ActionResult result = fill("rows.csv",
                             "Name,city,agree,missing\n\"Ann & <Co>\",Paris,yes,x\n"
                             "Bob,,no\n");
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Filled 2 form(s)");
  EXPECT_EQ(out,
            "\n  📝 PDF Form Filler\n  Template: form.pdf\n  Data: rows.csv\n\n"
            "  ✓ Created form 1/2\n  ✓ Created form 2/2\n");
  EXPECT_EQ(
      result.data["forms"][0].dump(),
      Json({{"index", 1},
            {"output_file", (output / "form_1.pdf").string()},
            {"data",
             {{"Name", "Ann & <Co>"}, {"city", "Paris"}, {"agree", "yes"}, {"missing", "x"}}}})
          .dump());
  // An unknown field name is a log line, not an error.
  EXPECT_EQ(result.data["errors"], Json::array());
  EXPECT_EQ(result.data["output_folder"], output.string());
  EXPECT_TRUE(has(log(), "Form 1: the form has no field named missing")) << log();

  const fs::path first = output / "form_1.pdf";
  // An empty string means qpdf found no structural problem in the filled file.
  EXPECT_EQ(testing::qpdf_problems(first), "");
  // For the check box, both the field value and the widget's appearance state must be /Ja.
  EXPECT_EQ(form_fields(first), Json({{"Name", {"Ann & <Co>", ""}},
                                      {"person.city", {"Paris", ""}},
                                      {"agree", {"/Ja", "/Ja"}}}));
  EXPECT_EQ(form_fields(output / "form_2.pdf"),
            Json({{"Name", {"Bob", ""}}, {"person.city", {"", ""}}, {"agree", {"/Off", "/Off"}}}));
  // Appearance streams were generated: the values show without a viewer's help.
  const std::string text = testing::pdf_page_text(first);
  EXPECT_TRUE(has(text, "Ann & <Co>")) << text;
  EXPECT_TRUE(has(text, "Paris")) << text;
}

TEST_F(PdfFormTest, FieldMappingTakesOnlyTheMappedColumnsAndJsonRowsWork) {
  // The Name column is not mapped, so it is dropped. Mapped columns take the field's full name as
  // their key.
  ActionResult result =
      fill("rows.json", R"([{"full_name": "Ann", "Name": "ignored", "town": "Oslo"}])",
           {{"field_mapping", {{"full_name", "Name"}, {"town", "person.city"}}},
            {"output_folder", "~/Out"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["forms"][0]["data"], Json({{"Name", "Ann"}, {"person.city", "Oslo"}}));
  EXPECT_EQ(
      form_fields(h / "Out" / "form_1.pdf"),
      Json({{"Name", {"Ann", ""}}, {"person.city", {"Oslo", ""}}, {"agree", {"/Off", "/Off"}}}));
}

TEST_F(PdfFormTest, ErrorsAndFailures) {
  EXPECT_EQ(run(&actions::pdf_form_fill, {{"type", "pdf_form_fill"}}).message,
            "template_pdf and data_file are required");
  // The data file is refused by its extension before its content is read.
  EXPECT_EQ(fill("rows.txt", "Name\nA\n").message, "Data file must be CSV or JSON");
  // A row that is not a record fails alone.
  ActionResult mixed = fill("rows.json", R"([{"Name": "A"}, 5])");
  // One good row is enough for success, and the bad row is reported in the errors.
  ASSERT_TRUE(mixed.success);
  EXPECT_EQ(mixed.message, "Filled 1 form(s) (1 errors)");
  EXPECT_EQ(mixed.data["errors"], Json({"Form 2: row 2 is not a record"}));
  // A template that is no PDF fails every row, and so the action.
  std::ofstream(form, std::ios::trunc) << "not a pdf";
  // The template is now garbage, so every row fails and so does the action.
  ActionResult broken = fill("rows.csv", "Name\nA\n");
  EXPECT_FALSE(broken.success);
  EXPECT_EQ(broken.message, "Filled 0 form(s) (1 errors)");
}

}  // namespace
}  // namespace pavix

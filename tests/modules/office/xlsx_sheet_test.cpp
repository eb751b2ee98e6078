// The worksheet editor on hand-written parts: the shapes other programs write (prefixes, an
// empty sheetData, rows and cells without references, column ranges) come out well-formed, with
// only the edited places changed.
#include "formats/xlsx_sheet.hpp"

#include <gtest/gtest.h>

#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

// Declaration and worksheet root in the default namespace; cases append sheetData and the closing
// tag.
constexpr const char* kHead =
    R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

std::string render(XlsxSheet& sheet) {
  return sheet.render();
}

TEST(XlsxSheet, AppendsIntoTheShapesOtherProgramsWrite) {
  // One case: the input part, last_row as read before any edit, and the whole expected output
  // after appending one row and fitting widths.
  struct Case {
    const char* name;
    std::string xml;
    std::uint32_t last_row;
    std::string expected;
  };
  // Empty sheetData reads as last row 0, so the row goes to 2. A dimension and cols are inserted
  // before sheetData. Widths are text length plus 2: "7" gives 3 and TRUE gives 6.
  const Case cases[] = {
      {"empty sheetData", std::string(kHead) + "<sheetData/></worksheet>", 0,
       std::string(kHead) +
           R"(<dimension ref="A1:B2"/><cols><col min="1" max="1" width="3" customWidth="1"/>)"
           R"(<col min="2" max="2" width="6" customWidth="1"/></cols><sheetData><row r="2">)"
           R"(<c r="A2"><v>7</v></c><c r="B2" t="b"><v>1</v></c></row></sheetData></worksheet>)"},
      {"prefixed elements, no references",
       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
       R"(<x:sheetViews/><x:sheetData><x:row><x:c t="inlineStr"><x:is><x:t>abc</x:t></x:is></x:c>)"
       R"(</x:row><x:row><x:c/><x:c><x:v>12345</x:v></x:c></x:row></x:sheetData></x:worksheet>)",
       2,
       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
       R"(<x:dimension ref="A1:B3"/><x:sheetViews/><x:cols><x:col min="1" max="1" width="5" )"
       R"(customWidth="1"/><x:col min="2" max="2" width="7" customWidth="1"/></x:cols><x:sheetData>)"
       R"(<x:row><x:c t="inlineStr"><x:is><x:t>abc</x:t></x:is></x:c></x:row><x:row><x:c/><x:c>)"
       R"(<x:v>12345</x:v></x:c></x:row><x:row r="3"><x:c r="A3"><x:v>7</x:v></x:c><x:c r="B3" )"
       R"(t="b"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>)"},
      {"column ranges keep their other settings",
       std::string(kHead) +
           R"(<dimension ref="B2:C4"/><cols><col min="1" max="4" width="9" style="3" )"
           R"(customWidth="1"/></cols><sheetData><row r="4" ht="20"><c r="C4" s="1"><v>0</v></c>)"
           R"(</row></sheetData><pageMargins/></worksheet>)",
       4,
       std::string(kHead) +
           R"(<dimension ref="B2:C5"/><cols><col min="1" max="1" width="3" style="3" )"
           R"(customWidth="1"/><col min="2" max="2" width="6" style="3" customWidth="1"/><col )"
           R"(min="3" max="3" width="2" style="3" customWidth="1"/><col min="4" max="4" width="9" )"
           R"(style="3" customWidth="1"/></cols><sheetData><row r="4" )"
           R"(ht="20"><c r="C4" s="1"><v>0</v></c></row><row r="5"><c r="A5"><v>7</v></c><c )"
           R"(r="B5" t="b"><v>1</v></c></row></sheetData><pageMargins/></worksheet>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XlsxSheet sheet(c.xml, {});
    EXPECT_EQ(sheet.last_row(), c.last_row);
    // Appends after the last row, or at row 2 when the sheet is empty. 7 becomes a plain number
    // cell and true a t="b" cell holding 1.
    sheet.append_row(std::max<std::uint32_t>(c.last_row, 1) + 1, {Json(7), Json(true)});
    sheet.fit_column_widths();
    // The output is compared whole, so any change outside the new row, dimension and cols fails.
    EXPECT_EQ(render(sheet), c.expected);
  }
}

// Expected widths: A1 is shared-string index 1, which takes 10 from the constructor's list, giving
// 12. "a&b" counts 3 with the phonetic text ignored, and 1.50 reads as 1.5; both give 5.
// "=SUM(C:C)" is 9, giving 11. Zero and false give 2. Neighbouring columns of equal width merge
// into one col range.
TEST(XlsxSheet, WidthsCountOldCellsAsTheyRead) {
  // Shared strings by index, inline texts with entities, numbers as their shortest text,
  // formulas with their sign; zero, false and empty texts don't count.
  std::string xml = std::string(kHead) +
                    R"(<sheetData><row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" )"
                    R"(t="inlineStr"><is><r><t>a&amp;b</t></r><rPh><t>phonetic</t></rPh></is></c>)"
                    R"(<c r="C1"><v>1.50</v></c><c r="D1"><f>SUM(C:C)</f><v>3</v></c>)"
                    R"(<c r="E1" t="b"><v>0</v></c><c r="F1"><v>0.0</v></c></row></sheetData>)"
                    R"(</worksheet>)";
  XlsxSheet sheet(xml, {2, 10});
  EXPECT_FALSE(sheet.is_empty());
  // The empty text and null add nothing countable, so row 2 widens neither A nor B.
  sheet.append_row(2, {Json(""), Json(nullptr)});
  sheet.fit_column_widths();
  std::string out = render(sheet);
  EXPECT_NE(out.find(R"(<col min="1" max="1" width="12" customWidth="1"/>)"
                     R"(<col min="2" max="3" width="5" customWidth="1"/>)"
                     R"(<col min="4" max="4" width="11" customWidth="1"/>)"
                     R"(<col min="5" max="6" width="2" customWidth="1"/>)"),
            std::string::npos)
      << out;
}

TEST(XlsxSheet, TextIsEscapedForXmlAndForTheFormat) {
  XlsxSheet sheet(std::string(kHead) + "<sheetData/></worksheet>", {});
  // The first value holds XML specials, a control byte, a literal _x0041_ and a three-byte UTF-8
  // character; the second has edge spaces.
  sheet.append_row(2, {Json("a<b>&c\x01 _x0041_ \xE2\x82\xAC"), Json("  padded ")});
  std::string out = render(sheet);
  // Specials become entities and the control byte becomes _x0001_. The literal's underscore is
  // escaped as _x005F_ so it reads back as text, and the UTF-8 character passes through.
  EXPECT_NE(out.find(R"(<t>a&lt;b&gt;&amp;c_x0001_ _x005F_x0041_ €</t>)"), std::string::npos)
      << out;
  // Only text with edge spaces gets xml:space="preserve".
  EXPECT_NE(out.find(R"(<t xml:space="preserve">  padded </t>)"), std::string::npos) << out;
}

TEST(XlsxSheet, EmptinessAndRefusals) {
  // A formatted but empty first row leaves the sheet empty; a value anywhere does not.
  EXPECT_TRUE(
      XlsxSheet(std::string(kHead) +
                    R"(<sheetData><row r="1"><c r="A1" s="2"/></row></sheetData></worksheet>)",
                {})
          .is_empty());
  // Only row 1 is let off: the same styled, valueless cell in row 2 makes the sheet non-empty.
  EXPECT_FALSE(
      XlsxSheet(std::string(kHead) +
                    R"(<sheetData><row r="2"><c r="A2" s="2"/></row></sheetData></worksheet>)",
                {})
          .is_empty());
  // Each is refused at construction: unclosed XML, a root other than worksheet, no sheetData, and
  // row number 0.
  for (const char* bad : {"<worksheet><sheetData>", "<chartsheet/>", "<worksheet><x/></worksheet>",
                          "<worksheet><sheetData><row r=\"0\"/></sheetData></worksheet>"}) {
    EXPECT_THROW(XlsxSheet(bad, {}), Error) << bad;
  }
  XlsxSheet sheet(std::string(kHead) + R"(<sheetData><row r="3"/></sheetData></worksheet>)", {});
  // Row 3 already exists, so appending at 3 rather than past it is refused.
  EXPECT_THROW(sheet.append_row(3, {Json(1)}), Error);
  // One value more than kXlsxMaxColumns is refused.
  EXPECT_THROW(sheet.append_row(4, std::vector<Json>(kXlsxMaxColumns + 1, Json(1))), Error);
  // An array cannot be a cell value.
  EXPECT_THROW(sheet.append_row(4, {Json::array({1})}), Error);
}

TEST(XlsxSheet, ColumnLetters) {
  // Letters count in bijective base 26: 26 is Z, 27 wraps to AA, and 16384 gives XFD.
  EXPECT_EQ(column_letters(1), "A");
  EXPECT_EQ(column_letters(26), "Z");
  EXPECT_EQ(column_letters(27), "AA");
  EXPECT_EQ(column_letters(16384), "XFD");
}

}  // namespace
}  // namespace pavix

// extract_images_from_pdf, extract_pdf_tables and extract_signatures on PDFs the tests draw:
// ruled tables (two on a page, a merged cell, an empty cell, a lone box that is no table), a
// JPEG and a Flate image held against pdfimages -all, and hostile drawings and images.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <set>

#include "actions/documents/pdf_extraction_actions.hpp"
#include "support/action_test.hpp"
#include "support/pdf_oracles.hpp"
#include "support/pdf_writer.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

// Compresses with zlib's compress(), which writes the zlib-wrapped stream that /FlateDecode
// expects. compressBound gives the worst-case size, and compress sets size to the real length,
// which the resize then keeps. A zlib failure is recorded by EXPECT_EQ, but the test still goes
// on.
std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// A PNG's pixels as RGBA, with its size.
struct Pixels {
  // Left at zero when libpng cannot read the header.
  unsigned width = 0, height = 0;
  // Holds width * height * 4 bytes after a successful read, rows packed top to bottom.
  std::vector<unsigned char> rgba;
};
// Decodes any PNG to 8-bit RGBA with libpng's simplified API, so two files can be compared by
// pixels even when their encoders compress differently. A failed read is recorded but still
// returns, possibly with an empty buffer.
Pixels read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  // Must be set between begin_read and finish_read: begin only reads the header, and finish
  // converts the pixels to whatever format is set here.
  image.format = PNG_FORMAT_RGBA;
  Pixels pixels;
  pixels.width = image.width;
  pixels.height = image.height;
  // PNG_IMAGE_SIZE depends on the format just chosen, so this must come after it.
  pixels.rgba.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) << path;
  return pixels;
}

// Lines joining the points (PDF coordinates), stroked.
std::string lines(const std::vector<std::array<double, 4>>& segments) {
  std::string out;
  // Each segment is its own moveto, lineto and stroke, so no two segments share a path.
  for (const auto& s : segments) out += fmt::format("{} {} m {} {} l S\n", s[0], s[1], s[2], s[3]);
  return out;
}

// A ruled grid: every row line across, every column line down, except the inner column lines
// listed as (row, column) that merge two cells of a row.
std::string grid(const std::vector<double>& xs, const std::vector<double>& ys,
                 const std::set<std::pair<int, int>>& merged = {}) {
  // With the four x and four y values of tables_page, this makes 4 full-width row lines and 4
  // columns x 3 rows = 12 vertical pieces, 16 segments in all. Merged pairs are keyed by row index
  // and index into xs.
  std::vector<std::array<double, 4>> segments;
  // Row lines always run the whole width, from the first x to the last.
  for (double y : ys) segments.push_back({xs.front(), y, xs.back(), y});
  for (std::size_t c = 0; c < xs.size(); ++c) {
    // Column lines are drawn one row at a time, so a single cell border can be left out to merge
    // two cells.
    for (std::size_t r = 0; r + 1 < ys.size(); ++r) {
      if (merged.count({static_cast<int>(r), static_cast<int>(c)})) continue;
      segments.push_back({xs[c], ys[r], xs[c], ys[r + 1]});
    }
  }
  return lines(segments);
}

// The text of a cell whose top left corner is (x, y).
testing::PdfTextRun cell(double x, double y, const std::string& text) {
  // The baseline sits 5 pt right of and 14 pt below the corner. So 10 pt text stays inside a 20 pt
  // row: for a row topped at 800, the baseline is at 786.
  return {x + 5, y - 14, text, "Helvetica", 10};
}

// The second table is a rectangle from y 540 to 600, with row lines at 580 and 560. Its divider at
// x 200 runs only from 580 down, so the top band is one cell over both columns. The box at 400,400
// holds a single cell, "Note", and must not count as a table.
testing::PdfPage tables_page() {
  testing::PdfPage page;
  // Two tables and a lone box: the first of three by three with an empty cell, drawn with lines;
  // the second with a header over both columns, its outline drawn as a rectangle.
  page.graphics = grid({50, 150, 250, 350}, {800, 780, 760, 740}) + "50 540 300 60 re S\n" +
                  lines({{50, 580, 350, 580}, {50, 560, 350, 560}, {200, 580, 200, 540}}) +
                  "400 400 100 50 re S\n";
  // No run is placed at (150, 760), which makes the empty Qty cell of the Pear row. The last run
  // lies below both tables and must appear in neither.
  page.runs = {cell(50, 800, "Item"),  cell(150, 800, "Qty"),  cell(250, 800, "Price"),
               cell(50, 780, "Apple"), cell(150, 780, "3"),    cell(250, 780, "1.20"),
               cell(50, 760, "Pear"),  cell(250, 760, "0.80"), cell(50, 600, "Totals by region"),
               cell(50, 580, "North"), cell(200, 580, "10"),   cell(50, 560, "South"),
               cell(200, 560, "20"),   cell(400, 450, "Note"), {50, 300, "Outside any table"}};
  return page;
}

// Rows run top to bottom. The empty cell comes out as null, not as an empty string.
const Json kFirstTable =
    Json::parse(R"([["Item", "Qty", "Price"], ["Apple", "3", "1.20"], ["Pear", null, "0.80"]])");
// The merged header keeps the table rectangular: its text fills the first column and null stands
// for the covered one.
const Json kSecondTable =
    Json::parse(R"([["Totals by region", null], ["North", "10"], ["South", "20"]])");

class PdfExtractionTest : public testing::ActionTest {
 protected:
  // Each helper stamps the type its action expects before running it. The settings are taken by
  // value, so the caller's object is left unchanged.
  ActionResult tables(Json settings) {
    settings["type"] = "extract_pdf_tables";
    return run(&actions::extract_pdf_tables, settings);
  }
  ActionResult images(Json settings) {
    settings["type"] = "extract_images_from_pdf";
    return run(&actions::extract_images_from_pdf, settings);
  }
  ActionResult signatures(Json settings) {
    settings["type"] = "extract_signatures";
    return run(&actions::extract_signatures, settings);
  }

  // A JPEG made by pdftoppm from a page of text, and a 4 x 3 RGB image compressed with Flate.
  testing::PdfXObject jpeg_image(const std::string& name) {
    // The /Width and /Height written below must match the size of the JPEG rendered here; the
    // signature test decodes it and checks that it is 200 pixels wide.
    const fs::path source = h / "source.pdf";
    testing::write_pdf(source, {testing::text_page({"JPEG picture"}, "Helvetica", 30, 200, 80)});
    const fs::path jpeg = h / "picture.jpg";
    testing::render_page(source, 1, 72, "jpeg", jpeg);
    // The bytes are stored unchanged under /DCTDecode, so pdfimages -all writes them back out
    // identically.
    const std::string bytes = testing::read_text(jpeg);
    return {name,
            "/Subtype /Image /Width 200 /Height 80 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Filter /DCTDecode",
            bytes};
  }
  // 12 pixels of 3 bytes make the 4 x 3 image, 36 bytes before compression. Pixel 3, for example,
  // is (60, 195, 255). Because every channel varies, a swapped channel or a misplaced row changes
  // the decoded pixels.
  static testing::PdfXObject flate_image(const std::string& name) {
    std::string rgb;
    for (int i = 0; i < 12; ++i) {
      rgb += static_cast<char>(i * 20);
      rgb += static_cast<char>(255 - i * 20);
      rgb += static_cast<char>(i % 2 ? 255 : 0);
    }
    return {name,
            "/Subtype /Image /Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Filter /FlateDecode",
            deflate(rgb)};
  }
};

TEST_F(PdfExtractionTest, FindsRuledTablesWithMergedAndEmptyCellsButNoLoneBox) {
  const fs::path pdf = h / "Docs" / "report.pdf";
  testing::write_pdf(pdf, {tables_page(), testing::text_page({"no tables here"})});
  ActionResult result = tables({{"input_file", "~/Docs/report.pdf"}});
  ASSERT_TRUE(result.success) << result.message;
  // The second page has no tables, so both tables and both progress lines come from page 1, and
  // the lone box adds nothing.
  EXPECT_EQ(result.message, "Extracted 2 table(s) from report.pdf");
  EXPECT_EQ(result.data["tables_count"], 2);
  EXPECT_EQ(result.data["tables"][0]["page"], 1);
  EXPECT_EQ(result.data["tables"][0]["table_index"], 0);
  EXPECT_EQ(result.data["tables"][0]["data"], kFirstTable);
  EXPECT_EQ(result.data["tables"][1]["table_index"], 1);
  EXPECT_EQ(result.data["tables"][1]["data"], kSecondTable);
  // Without output_folder, no CSV is written and the folder is reported as null.
  EXPECT_TRUE(result.data["output_folder"].is_null());
  EXPECT_EQ(out,
            "\n  📊 PDF Table Extractor\n  Processing report.pdf...\n\n"
            "  ✓ Extracted table from page 1\n  ✓ Extracted table from page 1\n");
}

// Page numbers here select pages from 0: 1 picks the second page, the tables page, while the
// reported page is 2. table_index 1 then keeps only the second table on that page.
TEST_F(PdfExtractionTest, ChosenPagesAndTableIndexAndCsvFiles) {
  const fs::path pdf = h / "Docs" / "report.pdf";
  testing::write_pdf(pdf, {testing::text_page({"cover"}), tables_page()});
  // The string, the fraction and the index 7 past the end add nothing: only one table comes back.
  ActionResult result = tables({{"input_file", "~/Docs/report.pdf"},
                                {"page_numbers", {1, "x", 1.5, 7}},
                                {"table_index", 1},
                                {"output_folder", "~/Out/tables"}});
  ASSERT_TRUE(result.success) << result.message;
  ASSERT_EQ(result.data["tables_count"], 1);
  EXPECT_EQ(result.data["tables"][0]["page"], 2);
  EXPECT_EQ(result.data["tables"][0]["data"], kSecondTable);
  EXPECT_EQ(result.data["output_folder"], (h / "Out" / "tables").string());
  // The CSV ends each row with CRLF and writes a null cell as an empty field. The file name
  // carries the reported page and the table index.
  EXPECT_EQ(testing::read_text(h / "Out" / "tables" / "report_page2_table1.csv"),
            "Totals by region,\r\nNorth,10\r\nSouth,20\r\n");
  EXPECT_TRUE(has(out, "  💾 Saved report_page2_table1.csv\n"));

  // A page past the end: nothing is found, and no folder made.
  ActionResult none = tables({{"input_file", "~/Docs/report.pdf"},
                              {"page_numbers", {5}},
                              {"output_folder", "~/Out/none"}});
  // Finding no table counts as a failure here. In contrast, the signature action reports success
  // when it finds nothing.
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.message, "Extracted 0 table(s) from report.pdf");
  // The output folder is made only when something is saved.
  EXPECT_FALSE(fs::exists(h / "Out" / "none"));
}

// The first page opens 100000 graphics states and the second gives one operator 20000 operands.
// Each is refused with its own message and only that page is skipped, so the third page still
// yields both tables.
TEST_F(PdfExtractionTest, AHostileDrawingEndsItsPageOnly) {
  const fs::path pdf = h / "hostile.pdf";
  testing::PdfPage nested;
  for (int i = 0; i < 100000; ++i) nested.graphics += "q ";
  testing::PdfPage operands;
  for (int i = 0; i < 20000; ++i) operands.graphics += "1 ";
  operands.graphics += "m";
  testing::write_pdf(pdf, {nested, operands, tables_page()});
  ActionResult result = tables({{"input_file", pdf.string()}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["tables_count"], 2);
  EXPECT_TRUE(has(out, "  ✗ Page 1: the page's graphics states nest more than 256 deep\n")) << out;
  EXPECT_TRUE(has(out, "  ✗ Page 2: the page's drawing has an operation with too many operands\n"))
      << out;
}

TEST_F(PdfExtractionTest, MissingInputs) {
  EXPECT_EQ(tables({}).message, "input_file is required");
  EXPECT_EQ(tables({{"input_file", "~/none.pdf"}}).message,
            "File does not exist: " + (h / "none.pdf").string());
  EXPECT_EQ(signatures({{"input_file", "~/none.pdf"}}).message,
            "File does not exist: " + (h / "none.pdf").string());
  // The output folder exists afterwards, even though the input check fails.
  EXPECT_EQ(images({{"input_folder", "~/Nowhere"}, {"output_folder", "~/Out"}}).message,
            "Input folder does not exist: " + (h / "Nowhere").string());
  // The output folder is made first, whatever happens later.
  EXPECT_TRUE(fs::is_directory(h / "Out"));
  // With no input at all, the output folder is still made first, and the action then reports which
  // inputs it accepts.
  EXPECT_EQ(images({{"output_folder", "~/Out"}}).message,
            "Must specify either 'input_file', 'input_folder', or use_previous_data");
}

TEST_F(PdfExtractionTest, ImagesMatchWhatPdfimagesWrites) {
  const fs::path pdf = h / "Docs" / "report.pdf";
  testing::PdfPage second = testing::text_page({"two pictures"});
  // Each cm scales the unit square to the image's placed size before Do draws it. Im1 is 200 x 80
  // pt at (50, 500), and Im2 is 40 x 30 pt at (50, 400).
  second.graphics = "q 200 0 0 80 50 500 cm /Im1 Do Q q 40 0 0 30 50 400 cm /Im2 Do Q";
  second.xobjects = {jpeg_image("Im1"), flate_image("Im2")};
  testing::write_pdf(pdf, {testing::text_page({"no pictures"}), second});

  ActionResult result = images({{"input_file", "~/Docs/report.pdf"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Extracted 2 images from 1 PDFs");
  // With no output_folder, images go to ExtractedImages under the home folder, not beside the PDF.
  const fs::path folder = h / "ExtractedImages";
  EXPECT_EQ(result.data["output_folder"], folder.string());
  EXPECT_EQ(result.data["files"][0]["images_extracted"], 2);
  EXPECT_TRUE(has(out, "  [1/1] Processing report.pdf...\n       ✓ Extracted 2 images\n"));

  // pdfimages -all keeps the JPEG as .jpg and writes the Flate image as a PNG; the extension check
  // pins which index is the JPEG.
  const std::vector<fs::path> expected = testing::pdfimages_all(pdf, h / "oracle");
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(expected[0].extension(), ".jpg");
  // The JPEG as the document holds it (the extension is the setting's), the other decoded.
  EXPECT_EQ(testing::read_text(folder / "report_p2_img1.png"), testing::read_text(expected[0]));
  const Pixels ours = read_png(folder / "report_p2_img2.png");
  const Pixels theirs = read_png(expected[1]);
  EXPECT_EQ(ours.width, 4u);
  EXPECT_EQ(ours.height, 3u);
  // Pixels are compared instead of file bytes, because two PNG encoders need not produce the same
  // bytes.
  EXPECT_EQ(ours.rgba, theirs.rgba);

  // Another extension converts nothing.
  ActionResult jpg = images({{"input_file", pdf.string()}, {"image_format", "jpg"}});
  ASSERT_TRUE(jpg.success) << jpg.message;
  EXPECT_EQ(testing::read_text(folder / "report_p2_img1.jpg"),
            testing::read_text(folder / "report_p2_img1.png"));
  EXPECT_EQ(testing::read_text(folder / "report_p2_img2.jpg"),
            testing::read_text(folder / "report_p2_img2.png"));
}

TEST_F(PdfExtractionTest, OversizedAndInflatingImagesAreSkippedAndDamagedPdfsFail) {
  testing::PdfPage page = testing::text_page({"hostile pictures"});
  page.graphics = "/Big Do /Bomb Do /Ok Do";
  // Big declares 20000 x 20000 grey pixels but carries only 100 bytes. Bomb declares 10 x 10,
  // which is 100 bytes, yet inflates to 50,000,000. Both must be skipped before any pixels are
  // built.
  page.xobjects = {
      {"Big",
       "/Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
       "/Filter /FlateDecode",
       deflate(std::string(100, '\0'))},
      {"Bomb",
       "/Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 "
       "/Filter /FlateDecode",
       deflate(std::string(50'000'000, '\0'))},
      flate_image("Ok")};
  testing::write_pdf(h / "In" / "hostile.pdf", {page});
  // Lies in a subfolder, so its appearance among the failures shows that the folder search goes
  // into subfolders.
  testing::write_text(h / "In" / "sub" / "broken.pdf", "%PDF-1.4 nothing else");
  testing::write_text(h / "In" / "notes.PDF", "not taken: the folder search wants .pdf");

  // Expects only the Ok image to be written; the broken PDF counts as failed and not as processed.
  ActionResult result = images({{"input_folder", "~/In"}, {"output_folder", "~/Out"}});
  // One failed PDF makes the whole run unsuccessful, even though an image was extracted.
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.data["total_images"], 1);
  EXPECT_EQ(result.data["processed_pdfs"], 1);
  EXPECT_EQ(result.data["failed"], 1);
  EXPECT_EQ(result.data["failed_files"], Json::array({(h / "In" / "sub" / "broken.pdf").string()}));
  EXPECT_EQ(result.message, "Extracted 1 images from 1 PDFs, 1 failed");
  // The surviving image is named img3 because numbering follows its place on the page, skipped
  // images included. Nothing else is written, not even a folder for sub.
  EXPECT_EQ(testing::tree_listing(h / "Out"), std::vector<std::string>{"hostile_p1_img3.png"});
  EXPECT_TRUE(has(log(), "too large (20000 x 20000 pixels")) << log();
  EXPECT_TRUE(has(log(), "holds more data than its size allows")) << log();
}

// Every image on a page is taken as a candidate and written as a real PNG. This differs from
// extract_images_from_pdf, which keeps the JPEG's bytes.
TEST_F(PdfExtractionTest, SignatureCandidatesAreSavedAsPngFiles) {
  testing::PdfPage page = testing::text_page({"Signed"});
  page.graphics = "/Im1 Do /Im2 Do";
  page.xobjects = {jpeg_image("Im1"), flate_image("Im2")};
  testing::write_pdf(h / "Contracts" / "lease.pdf", {testing::text_page({"terms"}), page});

  ActionResult result = signatures({{"input_file", "~/Contracts/lease.pdf"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Found 2 potential signature(s)");
  // With no output_folder, signatures go to a signatures folder beside the PDF. Files are numbered
  // from 0 on each page.
  const fs::path folder = h / "Contracts" / "signatures";
  EXPECT_EQ(result.data["output_folder"], folder.string());
  EXPECT_EQ(result.data["signatures"],
            Json::parse(fmt::format(
                R"([{{"page": 2, "signature_file": "{0}/lease_page2_sig0.png"}},
                    {{"page": 2, "signature_file": "{0}/lease_page2_sig1.png"}}])",
                folder.string())));
  // Every record's file is there: the JPEG decoded, the Flate image as pdfimages sees it.
  EXPECT_EQ(read_png(folder / "lease_page2_sig0.png").width, 200u);
  // pdfimages lists the JPEG first, so index 1 is the decoded Flate image.
  const std::vector<fs::path> expected =
      testing::pdfimages_all(h / "Contracts" / "lease.pdf", h / "oracle");
  EXPECT_EQ(read_png(folder / "lease_page2_sig1.png").rgba, read_png(expected[1]).rgba);

  // Page index 0 is the "terms" page, which has no images. That still counts as success, and the
  // chosen folder is still made.
  ActionResult first_page = signatures({{"input_file", "~/Contracts/lease.pdf"},
                                        {"page_numbers", {0}},
                                        {"output_folder", "~/Sigs"}});
  ASSERT_TRUE(first_page.success);
  EXPECT_EQ(first_page.message, "Found 0 potential signature(s)");
  EXPECT_TRUE(fs::is_directory(h / "Sigs"));
}

}  // namespace
}  // namespace pavix

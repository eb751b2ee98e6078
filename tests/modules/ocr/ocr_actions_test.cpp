// batch_ocr and extract_text_from_images on scans the tests make: pages of text written as PDFs
// and pictured by pdftoppm, an image-only PDF of three pages, damaged and oversized images.
// Recognised texts are compared with case and white space folded.
#include "actions/documents/ocr_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/stop_flag.hpp"
#include "support/action_test.hpp"
#include "support/pdf_oracles.hpp"
#include "support/pdf_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

// Lower case, runs of white space as one blank, none at the ends.
std::string folded(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

testing::PdfPage page_of(const std::vector<std::string>& lines) {
  return testing::text_page(lines, "Helvetica", 24, 595, 300);
}

// A PNG header (signature and IHDR) claiming the size, then its end: no pixels at all.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(crc) + be32(0) + "IEND" +
         be32(0xAE426082);
}

class OcrActionsTest : public testing::ActionTest {
 protected:
  // A scan of a page of text: the page written as a PDF, pictured at 200 dpi in grey.
  fs::path scan(const fs::path& png, const std::vector<std::string>& lines) {
    const fs::path pdf = h / "sources" / (png.stem().string() + ".pdf");
    testing::write_pdf(pdf, {page_of(lines)});
    fs::create_directories(png.parent_path());
    testing::render_page(pdf, 1, 200, "png", png);
    return png;
  }

  // A PDF whose pages are only pictures (JPEG) of text, one line per page.
  void image_only_pdf(const fs::path& path, const std::vector<std::string>& pages) {
    std::vector<testing::PdfPage> content;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const fs::path source = h / "sources" / fmt::format("page{}.pdf", i);
      testing::write_pdf(source, {page_of({pages[i]})});
      const fs::path jpeg = h / "sources" / fmt::format("page{}.jpg", i);
      testing::render_page(source, 1, 150, "jpeg", jpeg);
      testing::PdfPage page;
      page.width = 595;
      page.height = 300;
      page.graphics = "q 595 0 0 300 0 0 cm /Scan Do Q";
      page.xobjects = {{"Scan",
                        "/Subtype /Image /Width 1240 /Height 625 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /DCTDecode",
                        testing::read_text(jpeg)}};
      content.push_back(std::move(page));
    }
    testing::write_pdf(path, content);
  }

  ActionResult batch(Json settings) {
    settings["type"] = "batch_ocr";
    return run(&actions::batch_ocr, settings);
  }
  ActionResult images(Json settings) {
    settings["type"] = "extract_text_from_images";
    return run(&actions::extract_text_from_images, settings);
  }
};

TEST_F(OcrActionsTest, ImagesOfAFolderGatheredInOneFile) {
  scan(h / "Pictures" / "board.png", {"Quarterly planning meeting", "Budget review"});
  testing::render_page(h / "sources" / "board.pdf", 1, 200, "jpeg", h / "Pictures" / "note.jpg");
  testing::write_text(h / "Pictures" / "broken.png", "\x89PNG\r\n\x1a\n not really");
  testing::write_text(h / "Pictures" / "huge.png", png_header(20000, 20000));

  ActionResult result = images({{"input_folder", "~/Pictures"},
                                {"file_pattern", "*.png, *.jpg"},
                                {"output_file", "~/Notes/board.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  const fs::path output = h / "Notes" / "board.txt";
  EXPECT_EQ(result.message, "Extracted text from 2 images to " + output.string());
  ASSERT_EQ(result.data["texts"].size(), 2u);
  EXPECT_EQ(result.data["texts"][0]["file"], "board.png");
  EXPECT_EQ(folded(result.data["texts"][0]["text"]), "quarterly planning meeting budget review");
  EXPECT_EQ(result.data["texts"][1]["file"], "note.jpg");
  EXPECT_EQ(result.data["output_file"], output.string());
  const std::string gathered = testing::read_text(output);
  EXPECT_TRUE(gathered.starts_with("=== board.png ===\nQuarterly planning meeting\n")) << gathered;
  EXPECT_TRUE(has(gathered, "\n\n=== note.jpg ===\n")) << gathered;
  EXPECT_TRUE(has(log(), "Error processing " + (h / "Pictures" / "broken.png").string()));
  EXPECT_TRUE(has(log(), "too large (20000 x 20000 pixels")) << log();
}

TEST_F(OcrActionsTest, ImagesFolderErrors) {
  testing::write_text(h / "Damaged" / "only.png", "not an image");
  ActionResult damaged = images({{"input_folder", "~/Damaged"}});
  EXPECT_TRUE(damaged.success);
  EXPECT_EQ(damaged.message, "Extracted text from 0 images");
  EXPECT_EQ(images({}).message, "input_folder is required");
  EXPECT_EQ(images({{"input_folder", "~/Nowhere"}}).message,
            "Folder not found: " + (h / "Nowhere").string());
  EXPECT_EQ(images({{"input_folder", "~/Damaged"}, {"file_pattern", "*.jpg"}}).message,
            "No images found in " + (h / "Damaged").string());
}

TEST_F(OcrActionsTest, BatchReadsEveryPageOfAnImageOnlyPdfAndTheLaterFileWins) {
  image_only_pdf(h / "Scans" / "letters.pdf",
                 {"First page text", "Second page text", "Third page text"});
  image_only_pdf(h / "Scans" / "scan.pdf", {"Scanned as PDF"});
  scan(h / "Scans" / "scan.png", {"Scanned as picture"});

  ActionResult result = batch({{"input_folder", "~/Scans"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "OCR'd 3 file(s)");
  const fs::path output = h / "Scans" / "ocr_output";
  EXPECT_EQ(result.data["output_folder"], output.string());
  EXPECT_EQ(result.data["processed_count"], 3);
  EXPECT_EQ(result.data["errors"], Json::array());
  const std::string letters = testing::read_text(output / "letters.txt");
  EXPECT_EQ(folded(letters),
            "--- page 1 --- first page text --- page 2 --- second page text --- page 3 --- third "
            "page text");
  EXPECT_TRUE(letters.starts_with("--- Page 1 ---\n")) << letters;
  EXPECT_EQ(result.data["files"][0]["filename"], "letters.pdf");
  EXPECT_EQ(result.data["files"][0]["output_file"], (output / "letters.txt").string());
  EXPECT_EQ(result.data["files"][0]["text_length"], letters.size());
  // scan.pdf then scan.png (pattern order) both write scan.txt: the picture's text stays.
  EXPECT_EQ(folded(testing::read_text(output / "scan.txt")), "scanned as picture");
  EXPECT_TRUE(has(out,
                  "\n  🔍 Batch OCR Processor\n  Processing 3 file(s)...\n\n"
                  "  → OCR: letters.pdf...\n  ✓ Extracted "))
      << out;
}

TEST_F(OcrActionsTest, BatchFailuresUpFrontAndPerFile) {
  scan(h / "Scans" / "page.png", {"Some text"});
  testing::write_text(h / "Scans" / "broken.pdf", "%PDF-1.4 broken");

  ActionResult searchable =
      batch({{"input_folder", "~/Scans"}, {"output_format", "searchable_pdf"}});
  EXPECT_FALSE(searchable.success);
  EXPECT_EQ(searchable.message,
            "Unsupported output_format: searchable_pdf (txt and pdf both write one text file per "
            "document)");
  EXPECT_FALSE(fs::exists(h / "Scans" / "ocr_output"));

  ActionResult language = batch({{"input_folder", "~/Scans"}, {"language", "xyz"}});
  EXPECT_FALSE(language.success);
  EXPECT_TRUE(has(language.message,
                  "Text recognition is not available: tesseract's language "
                  "data for 'xyz' was not found in "))
      << language.message;
  EXPECT_TRUE(language.message.ends_with("install it with: sudo apt-get install tesseract-ocr-xyz"))
      << language.message;
  EXPECT_TRUE(has(batch({{"input_folder", "~/Scans"}, {"language", "../../etc/x"}}).message,
                  "'../../etc/x' is not a tesseract language code"));

  EXPECT_EQ(batch({}).message, "input_folder is required");
  EXPECT_EQ(batch({{"input_folder", "~/None"}}).message,
            "Folder does not exist: " + (h / "None").string());
  EXPECT_EQ(batch({{"input_folder", "~/Scans"}, {"file_pattern", "*.gif"}}).message,
            "No files found matching pattern: *.gif");
  EXPECT_EQ(
      batch({{"use_previous_data", true}, {"data", {(h / "Scans" / "page.png").string()}}}).message,
      "output_folder is required when the files come from the previous action");
  EXPECT_EQ(batch({{"use_previous_data", true}, {"data", {"/no/such/file.png"}}}).message,
            "No valid files found in previous action data");

  ActionResult result =
      batch({{"use_previous_data", true},
             {"data", {(h / "Scans" / "broken.pdf").string(), (h / "Scans" / "page.png").string()}},
             {"output_folder", "~/Text/ocr"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "OCR'd 1 file(s) (1 errors)");
  ASSERT_EQ(result.data["errors"].size(), 1u);
  EXPECT_TRUE(result.data["errors"][0].get<std::string>().starts_with("broken.pdf: "));
  EXPECT_EQ(folded(testing::read_text(h / "Text" / "ocr" / "page.txt")), "some text");
  EXPECT_TRUE(has(log(), "Failed to OCR broken.pdf: "));
}

TEST_F(OcrActionsTest, ALanguageMissingFromTheDataFolderNamesItsPackage) {
  fs::create_directories(h / "tessdata");
  testing::ScopedEnv env("TESSDATA_PREFIX", (h / "tessdata").string());
  scan(h / "Scans" / "page.png", {"Some text"});
  ActionResult result = batch({{"input_folder", "~/Scans"}, {"language", "eng+chi_sim"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message,
            "Text recognition is not available: tesseract's language data for "
            "'eng+chi_sim' was not found in " +
                (h / "tessdata").string() +
                "; install it with: sudo apt-get install tesseract-ocr-eng "
                "tesseract-ocr-chi-sim");
}

TEST_F(OcrActionsTest, ARunAskedToStopStartsNoMoreFiles) {
  scan(h / "Scans" / "page.png", {"Some text"});
  scan(h / "Scans" / "other.png", {"Other text"});
  auto stop = std::make_shared<RunStop>();
  stop->request();
  RunStopScope scope(stop);
  ActionResult result = batch({{"input_folder", "~/Scans"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "OCR'd 0 file(s), stopped: the run was interrupted");
  EXPECT_EQ(result.data["interrupted"], true);
  EXPECT_FALSE(fs::exists(h / "Scans" / "ocr_output" / "page.txt"));
  EXPECT_TRUE(has(log(), "Stopped before 2 of 2 files: the run was interrupted")) << log();

  ActionResult gathered = images({{"input_folder", "~/Scans"}, {"output_file", "~/all.txt"}});
  EXPECT_FALSE(gathered.success);
  EXPECT_EQ(gathered.message, "Extracted text from 0 images, stopped: the run was interrupted");
  EXPECT_FALSE(fs::exists(h / "all.txt"));
}

}  // namespace
}  // namespace pavix

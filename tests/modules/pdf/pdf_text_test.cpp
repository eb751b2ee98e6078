// Reading PDF text with poppler: whole documents, errors, and reading on several threads.
#include "formats/pdf_text.hpp"

#include <gtest/gtest.h>

#include "storage/logger.hpp"
#include "support/pdf_writer.hpp"
#include "support/receipts.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

using testing::has;

class PdfTextTest : public ::testing::Test {
 protected:
  // The logger is reopened both before and after each test.
  PdfTextTest() { logger().reopen_for_testing(); }
  ~PdfTextTest() override { logger().reopen_for_testing(); }
  testing::TempHome home;
  fs::path folder = home.path() / "pdfs";
};

// Three runs share the baseline 700 in different fonts; the label and the amount must come out on
// one line.
TEST_F(PdfTextTest, LabelsAndAmountsStayOnOneLine) {
  testing::PdfPage page;
  page.runs.push_back({20, 700, "TOTAL", "Courier-Bold", 9});
  page.runs.push_back({150, 700, "€1,234.56", "Courier", 9});
  page.runs.push_back({20, 680, "Thank you", "Times-Roman", 9});
  testing::write_pdf(folder / "a.pdf", {page, testing::text_page({"second page"})});
  std::string text = pdf_document_text(folder / "a.pdf");
  EXPECT_TRUE(has(text, "TOTAL")) << text;
  std::size_t total = text.find("TOTAL");
  std::size_t amount = text.find("€1,234.56");
  ASSERT_NE(amount, std::string::npos) << text;
  EXPECT_EQ(text.find('\n', total), text.find('\n', amount)) << text;
  // Pages are joined by a plain newline, with no form feed between them.
  EXPECT_TRUE(has(text, "Thank you\nsecond page")) << text;
  EXPECT_FALSE(has(text, "\f"));
}

TEST_F(PdfTextTest, UnreadableDocumentsThrow) {
  fs::create_directories(folder);
  testing::write_text(folder / "junk.pdf", "hello");
  // A real document cut short.
  std::string whole = testing::make_pdf({testing::text_page({"Total 5"})});
  // A third of a real file, so it starts like a valid PDF.
  testing::write_text(folder / "cut.pdf", whole.substr(0, whole.size() / 3));
  for (const char* name : {"junk.pdf", "cut.pdf", "missing.pdf"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> diagnostics;
    // Each case must throw PdfError even when a diagnostics vector is passed.
    EXPECT_THROW(pdf_document_text(folder / name, &diagnostics), PdfError);
  }
}

TEST_F(PdfTextTest, DiagnosticsAreCollectedNotPrinted) {
  // Wrong cross-reference offsets: poppler repairs the file and says so.
  std::string pdf = testing::make_pdf({testing::text_page({"Total 5"})});
  // Edits one cross-reference offset so that it no longer points at its object, which poppler must
  // then repair.
  std::size_t xref = pdf.find("xref\n");
  pdf.replace(pdf.find("0000000", xref + 30), 7, "0000001");
  testing::write_text(folder / "repaired.pdf", pdf);
  std::vector<std::string> diagnostics;
  ::testing::internal::CaptureStderr();
  // Stderr is captured so the test can show that poppler's messages go into the vector and not to
  // the console.
  std::string text = pdf_document_text(folder / "repaired.pdf", &diagnostics);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(has(text, "Total 5"));
  EXPECT_FALSE(diagnostics.empty());
}

// Reading on several threads hands the outcomes over in the order of the paths, the same
// outcomes as reading in one thread.
TEST_F(PdfTextTest, ParallelReadingKeepsTheOrder) {
  // Every index where i % 7 == 3 is broken (3, 10, 17, 24, 31 and 38), so failures are spread
  // among good files.
  std::vector<fs::path> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(folder / fmt::format("{:02d}.pdf", i));
    if (i % 7 == 3) {
      testing::write_text(paths.back(), "broken");
    } else {
      double total = 0;
      testing::write_pdf(paths.back(), {testing::generated_receipt(i, 3 + i % 5, &total)});
    }
  }
  // Records index, success and text or error for each outcome. Equal lists for 1, 2 and 4 workers
  // prove that the order and the outcomes do not depend on threading.
  auto collect = [&](unsigned workers) {
    std::vector<std::string> seen;
    pdf_texts_in_order(
        paths,
        [&](std::size_t index, PdfTextOutcome& outcome) {
          seen.push_back(fmt::format("{}:{}:{}", index, outcome.ok,
                                     outcome.ok ? outcome.text : outcome.error));
        },
        workers);
    return seen;
  };
  std::vector<std::string> one = collect(1);
  ASSERT_EQ(one.size(), paths.size());
  EXPECT_TRUE(has(one[3], "3:false:"));
  EXPECT_TRUE(has(one[5], "RECEIPT #5"));
  EXPECT_EQ(collect(2), one);
  EXPECT_EQ(collect(4), one);

  // A consumer that throws stops the readers.
  std::size_t calls = 0;
  // The consumer throws at index 2, after indexes 0, 1 and 2 have each been handed over once.
  EXPECT_THROW(pdf_texts_in_order(
                   paths,
                   [&](std::size_t index, PdfTextOutcome&) {
                     ++calls;
                     if (index == 2) throw Error("stop");
                   },
                   2),
               Error);
  // Exactly three calls: no outcome is delivered after the throw.
  EXPECT_EQ(calls, 3u);
}

}  // namespace
}  // namespace pavix

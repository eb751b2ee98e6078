// The PDF actions in the real program: a chain that converts, merges and splits, and a Word
// document met by an installation without the office module.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/docx_writer.hpp"
#include "support/pdf_oracles.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

TEST(PdfActions, ConvertedFilesMergedThenSplit) {
  testing::TempHome home;
  testing::write_text(home.path() / "Notes" / "a.txt", "first note");
  testing::write_docx(home.path() / "Notes" / "b.docx", testing::docx_paragraph("second note"));
  // convert_to_pdf writes into ~/PDFs, which merge_pdfs reads. Sorting by name puts a.pdf before
  // b.pdf, so the first note comes first in all.pdf.
  testing::store_workflow(home.path(), "pdfs",
                          Json::array({{{"type", "convert_to_pdf"}, {"input_folder", "~/Notes"}},
                                       {{"type", "merge_pdfs"},
                                        {"input_folder", "~/PDFs"},
                                        {"sort_by", "name"},
                                        {"output_file", "~/Out/all.pdf"}},
                                       {{"type", "pdf_split_by_pages"},
                                        {"input_file", "~/Out/all.pdf"},
                                        {"pages_per_file", 1}}}));
  testing::CliRun run = testing::run_pavix(home.path(), {"run", "pdfs"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "✓ 1. convert_to_pdf: Converted 2 files to PDF")) << run.out;
  EXPECT_TRUE(has(run.out, "✓ 2. merge_pdfs: Merged 2 PDFs into all.pdf")) << run.out;
  // Splitting the merged file at one page per file gives two parts, written to all_split beside
  // all.pdf.
  EXPECT_TRUE(has(run.out, "✓ 3. pdf_split_by_pages: Split PDF into 2 files")) << run.out;
  const fs::path parts = home.path() / "Out" / "all_split";
  // qpdf_problems must report nothing for the last part.
  EXPECT_EQ(testing::qpdf_problems(parts / "part_2.pdf"), "");
  EXPECT_TRUE(has(testing::pdf_page_text(parts / "part_1.pdf"), "first note"));
  // Each part holding its own note shows both the merge order and the split.
  EXPECT_TRUE(has(testing::pdf_page_text(parts / "part_2.pdf"), "second note"));
}

TEST(PdfActions, AWordDocumentWithoutTheOfficeModuleNamesWhatIsMissing) {
  testing::TempHome home;
  // The program with its pdf module only.
  const fs::path bin = home.path() / "install" / "bin" / "pavix";
  const fs::path modules = home.path() / "install" / "lib" / "pavix";
  fs::create_directories(bin.parent_path());
  fs::create_directories(modules);
  fs::copy_file(testing::pavix_binary(), bin);
  // The copy is made executable explicitly.
  fs::permissions(bin, fs::perms(0755));
  fs::copy_file(testing::pavix_binary().parent_path() / "lib" / "pavix" / "pavix_pdf.so",
                modules / "pavix_pdf.so");
  testing::write_docx(home.path() / "Notes" / "b.docx", testing::docx_paragraph("text"));
  testing::write_text(home.path() / "Notes" / "a.txt", "text");
  testing::store_workflow(home.path(), "pdfs",
                          Json::array({{{"type", "convert_to_pdf"}, {"input_folder", "~/Notes"}}}));
  ProcessOptions options;
  // HOME is set to the temporary home, so the workflow and the folders are taken from there.
  options.environment = {"HOME=" + home.path().string()};
  ProcessResult run = run_process({bin.string(), "run", "pdfs"}, options);
  // The Word document fails with a message naming the missing module.
  EXPECT_TRUE(has(run.out,
                  "  [1/2] Converting b.docx...\n       ✗ xlsx workbooks, Word documents and "
                  "Markdown is not available: the 'office' module is not installed"))
      << run.out;
  // One failure does not stop the other file: 1 converted, 1 failed.
  EXPECT_TRUE(has(run.out, "Converted 1 files to PDF, 1 failed")) << run.out;
  // The text file's PDF exists even though the run had a failure.
  EXPECT_TRUE(fs::exists(home.path() / "PDFs" / "a.pdf"));
}

}  // namespace
}  // namespace pavix

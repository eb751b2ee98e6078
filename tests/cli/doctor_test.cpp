// `pavix doctor` on the real program: the build as it is, and copies of it that lack a module.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

class DoctorTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path h = home.path();
  // No key from the machine running the tests, and English OCR data where the tests say.
  std::vector<std::string> env = {"ANTHROPIC_API_KEY="};
};

TEST_F(DoctorTest, CompleteBuildWithoutWorkflowsPasses) {
  auto run = testing::run_pavix(h, {"doctor"}, "", env);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  for (const char* line : {"  ✓ pdf ", "  ✓ office ", "  ✓ net ", "  ✓ images ", "  ✓ desktop ",
                           "  ✓ archive ", "  ✓ data ", "  ✓ ocr "}) {
    EXPECT_TRUE(has(run.out, line)) << line << "\n" << run.out;
  }
  EXPECT_TRUE(has(run.out, "  ⚠ AI key            not configured")) << run.out;
  EXPECT_TRUE(has(run.out, "not running (start it with: pavix start-daemon)")) << run.out;
  EXPECT_TRUE(has(run.out, (h / ".pavix" / "workflows").string())) << run.out;
  EXPECT_TRUE(has(run.out, "No stored workflows yet.")) << run.out;
}

TEST_F(DoctorTest, SaysWhereTheKeyComesFromNeverTheKey) {
  auto run = testing::run_pavix(h, {"doctor"}, "", {"ANTHROPIC_API_KEY=sk-ant-secret-4242"});
  EXPECT_TRUE(has(run.out, "  ✓ AI key            configured (from ANTHROPIC_API_KEY)")) << run.out;
  EXPECT_FALSE(has(run.out, "4242")) << run.out;
  testing::write_text(h / ".pavix" / "config.json", R"({"anthropic_api_key": "sk-ant-stored-77"})");
  run = testing::run_pavix(h, {"doctor"}, "", env);
  EXPECT_TRUE(has(run.out, "configured (from ~/.pavix/config.json)")) << run.out;
  EXPECT_FALSE(has(run.out, "stored-77")) << run.out;
}

// A module missing from the installation is named with the package that installs it; it fails
// the check only when a stored workflow needs it.
TEST_F(DoctorTest, MissingModuleNamesItsPackageAndFailsOnlyWhenAWorkflowNeedsIt) {
  const fs::path bin = testing::pavix_binary_without_module(h / "install", "office");
  testing::store_workflow(h, "notes", Json::array({{{"type", "log_message"}, {"message", "x"}}}));
  auto run = testing::run_pavix_binary(bin, h, {"doctor"}, "", env);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out,
                  "  ⚠ office            xlsx workbooks, Word documents and Markdown: "
                  "the 'office' module is not installed"))
      << run.out;
  EXPECT_TRUE(has(run.out, "pavix-office")) << run.out;
  EXPECT_TRUE(has(run.out, "  ✓ pdf ")) << run.out;
  EXPECT_TRUE(has(run.out, "✓ All 1 stored workflow(s) have what they need.")) << run.out;

  testing::store_workflow(
      h, "receipts",
      Json::array({{{"type", "extract_pdf_totals"}, {"input_folder", "~/R"}},
                   {{"type", "append_to_excel"}, {"use_previous_data", true}}}));
  run = testing::run_pavix_binary(bin, h, {"doctor"}, "", env);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_TRUE(has(run.out, "  ✗ office ")) << run.out;
  EXPECT_TRUE(has(run.out,
                  "✗ The stored workflows need what is missing here:\n  • xlsx workbooks, "
                  "Word documents and Markdown (needed by action 2 (append_to_excel) "
                  "of 'receipts'): the 'office' module is not installed"))
      << run.out;
  EXPECT_TRUE(has(run.out, (h / "install" / "lib" / "pavix").string())) << run.out;
}

TEST_F(DoctorTest, WorkflowNeedsOfDataAndKeysAreChecked) {
  const fs::path tessdata = h / "tessdata";
  fs::create_directories(tessdata);
  testing::store_workflow(
      h, "scan",
      Json::array({{{"type", "batch_ocr"}, {"input_folder", "~/Scans"}, {"language", "deu"}}}));
  testing::store_workflow(
      h, "tidy", Json::array({{{"type", "ai_organize_files"}, {"source_folder", "~/Downloads"}}}));
  auto run = testing::run_pavix(h, {"doctor"}, "",
                                {"ANTHROPIC_API_KEY=", "TESSDATA_PREFIX=" + tessdata.string()});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_TRUE(has(run.out, "OCR data (needed by action 1 (batch_ocr) of 'scan')")) << run.out;
  EXPECT_TRUE(has(run.out, "tesseract-ocr-deu")) << run.out;
  EXPECT_TRUE(has(run.out, "an AI key (needed by action 1 (ai_organize_files) of 'tidy')"))
      << run.out;
  // English is shown, but no stored workflow asks for it.
  EXPECT_TRUE(has(run.out, "  ⚠ OCR data 'eng' ")) << run.out;
}

}  // namespace
}  // namespace pavix

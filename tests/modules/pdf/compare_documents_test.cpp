// compare_documents against a local stand-in for the Messages API: the unified diff of two
// texts, PDFs and Word files read for their text, the request for a summary, the report, and
// the refusals.
#include <gtest/gtest.h>

#include "actions/documents/text_actions.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/action_test.hpp"
#include "support/fake_messages_api.hpp"
#include "support/json_keys.hpp"
#include "support/pdf_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::FakeMessagesApi;
using testing::has;
using testing::keys_of;
using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

// A Word document whose body holds these paragraphs, made with Python's zipfile.
void write_docx(const fs::path& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
  const std::string document =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>" +
      body + "</w:body></w:document>";
  ProcessResult run = run_process({"/usr/bin/python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr('[Content_Types].xml', '<Types/>')\n"
                                   "    z.writestr('word/document.xml', sys.argv[2])\n",
                                   path.string(), document});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

class CompareDocumentsTest : public testing::ActionTest {
 protected:
  CompareDocumentsTest() : ActionTest("compare-test") {}

  ActionResult run(const Json& action) {
    return ActionTest::run(&actions::compare_documents, action);
  }

  FakeMessagesApi service;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-ant-test-key"};
  ScopedEnv base{"ANTHROPIC_BASE_URL", service.base_url()};
};

TEST_F(CompareDocumentsTest, TextDiffNeedsNoKey) {
  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  write_text(h / "v1.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
  write_text(h / "v2.txt", "a\nb\nc\nD\ne\nf\ng\nh\ni");
  ActionResult result = run({{"file1", "~/v1.txt"},
                             {"file2", "~/v2.txt"},
                             {"comparison_type", "text"},
                             {"output_file", "~/diff.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Compared v1.txt and v2.txt");
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"file1", "file2", "comparison_type", "text_diff"}));
  EXPECT_EQ(result.data["file1"], (h / "v1.txt").string());
  // As difflib.unified_diff(a.splitlines(), b.splitlines(), 'v1.txt', 'v2.txt', lineterm='').
  const std::string diff =
      "--- v1.txt\n+++ v2.txt\n@@ -1,8 +1,9 @@\n a\n b\n c\n-d\n+D\n e\n f\n g\n h\n+i";
  EXPECT_EQ(result.data["text_diff"], diff);
  EXPECT_EQ(read_text(h / "diff.txt"),
            "Document Comparison\n===================\n\n"
            "File 1: v1.txt\nFile 2: v2.txt\n\nText Diff:\n" +
                diff);
  EXPECT_EQ(out,
            "\n  📑 Document Comparator\n  Comparing:\n    1. v1.txt\n    2. v2.txt\n\n"
            "  💾 Saved comparison to " +
                (h / "diff.txt").string() + "\n");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(CompareDocumentsTest, SummaryOfPdfAndWordVersions) {
  testing::write_pdf(h / "lease_v1.pdf", {testing::text_page({"Rent 500 per month"}),
                                          testing::text_page({"Term 12 months"})});
  write_docx(h / "lease_v2.docx", {"Rent 550 per month", "Term 12 months"});
  service.push_text("Rent rose from 500 to 550.");
  ActionResult result = run({{"file1", "~/lease_v1.pdf"},
                             {"file2", "~/lease_v2.docx"},
                             {"comparison_type", "both"},
                             {"output_file", "~/changes.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(keys_of(result.data), (std::vector<std::string>{"file1", "file2", "comparison_type",
                                                            "text_diff", "semantic_diff"}));
  EXPECT_EQ(result.data["semantic_diff"], "Rent rose from 500 to 550.");
  EXPECT_EQ(result.data["text_diff"],
            "--- lease_v1.pdf\n+++ lease_v2.docx\n@@ -1,2 +1,2 @@\n-Rent 500 per month\n"
            "+Rent 550 per month\n Term 12 months");

  const std::vector<Json> bodies = service.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(bodies[0]["max_tokens"], 2000);
  EXPECT_FALSE(bodies[0].contains("temperature"));
  EXPECT_FALSE(bodies[0].contains("system"));
  EXPECT_EQ(bodies[0]["messages"][0]["content"],
            "Compare these two document versions and provide a summary of the meaningful "
            "changes. Focus on:\n- Added sections or content\n- Removed sections or content\n"
            "- Modified clauses or terms\n- Changed numbers, dates, or amounts\n\n"
            "Document 1:\nRent 500 per month\nTerm 12 months\n\n\n"
            "Document 2:\nRent 550 per month\nTerm 12 months\n\n\n"
            "Provide a clear summary of changes.\n");
  EXPECT_TRUE(has(out, "  📊 Semantic Changes:\nRent rose from 500 to 550.\n\n"));
  EXPECT_TRUE(has(read_text(h / "changes.txt"),
                  "File 2: lease_v2.docx\n\nSemantic Changes:\nRent rose from 500 to 550.\n\n"
                  "Text Diff:\n--- lease_v1.pdf\n"));
}

TEST_F(CompareDocumentsTest, SendsTheFirstFourThousandCharacters) {
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "é";
  write_text(h / "a.txt", long_text);
  write_text(h / "b.txt", "short");
  service.push_text("");
  ActionResult result = run({{"file1", "~/a.txt"}, {"file2", "~/b.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"file1", "file2", "comparison_type", "semantic_diff"}));
  const std::string message = service.bodies().at(0)["messages"][0]["content"];
  std::string cut;
  for (int i = 0; i < 4000; ++i) cut += "é";
  EXPECT_TRUE(has(message, "Document 1:\n" + cut + "\n\nDocument 2:\nshort\n\n"));
  EXPECT_FALSE(has(out, "Semantic Changes"));  // an empty summary is not shown
}

TEST_F(CompareDocumentsTest, Refusals) {
  write_text(h / "a.txt", "a");
  EXPECT_EQ(run({{"file1", "~/a.txt"}}).message, "file1 and file2 are required");
  EXPECT_EQ(run({{"file1", "~/a.txt"}, {"file2", "~/none.txt"}}).message,
            "File does not exist: " + (h / "none.txt").string());
  {
    ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
    EXPECT_EQ(run({{"file1", "~/a.txt"}, {"file2", "~/a.txt"}}).message,
              "Anthropic API key not configured");
  }
  ActionResult other = run({{"file1", "~/a.txt"}, {"file2", "~/a.txt"}, {"comparison_type", "x"}});
  EXPECT_TRUE(other.success);
  EXPECT_EQ(keys_of(other.data), (std::vector<std::string>{"file1", "file2", "comparison_type"}));

  // Failures that the engine reports: a service error, a report folder that does not exist.
  service.push(FakeMessagesApi::error_reply(400, "invalid_request_error", "bad request"));
  EXPECT_ANY_THROW(run({{"file1", "~/a.txt"}, {"file2", "~/a.txt"}}));
  EXPECT_ANY_THROW(run({{"file1", "~/a.txt"},
                        {"file2", "~/a.txt"},
                        {"comparison_type", "text"},
                        {"output_file", "~/missing/report.txt"}}));
  write_text(h / "bad.pdf", "not a pdf");
  EXPECT_ANY_THROW(
      run({{"file1", "~/bad.pdf"}, {"file2", "~/a.txt"}, {"comparison_type", "text"}}));
}

}  // namespace
}  // namespace pavix

// ai_organize_files and auto_rename_smart against a local stand-in for the Messages API: the
// exact requests, plans and proposals carried out (moves and renames recorded for undo, never
// replacing a file), replies that are no plan, hostile plans and names that must not leave the
// folder, and the secrets of the workflow kept out of every prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "actions/files/file_actions.hpp"
#include "support/action_test.hpp"
#include "support/fake_messages_api.hpp"
#include "support/json_keys.hpp"
#include "support/pdf_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/text_checks.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::FakeMessagesApi;
using testing::FakeReply;
using testing::has;
using testing::keys_of;
using testing::MarkedMessagesApi;
using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

const char* const kOrganizerPrompt =
    R"(You are an expert file organizer with years of experience helping people organize their digital files.

Your task is to analyze a list of files and suggest a logical folder structure based on the user's organization goal.

Rules:
1. Create clear, descriptive folder names (use spaces or underscores, capitalize properly)
2. Group related files together based on type, purpose, or content
3. Every file MUST be assigned to exactly one folder
4. If unsure about a file, put it in "Uncategorized"
5. Folder names should be meaningful and help users find files easily
6. Limit to 10 folders maximum - don't over-organize
7. Common folder patterns: "Work", "Personal", "Media", "Documents", "Archives", etc.

Return ONLY valid JSON with this exact structure (no markdown, no extra text):
{
  "folders": {
    "FolderName1": ["file1.txt", "file2.pdf"],
    "FolderName2": ["file3.jpg"],
    "Uncategorized": ["unknown_file.xyz"]
  },
  "reasoning": "1-2 sentences explaining your organization strategy"
})";

class AiOrganizeTest : public testing::ActionTest {
 protected:
  AiOrganizeTest() : ActionTest("ai-organize-test") {}
  ActionResult organize(Json action) {
    if (!action.contains("source_folder")) action["source_folder"] = "~/Inbox";
    return run(&actions::ai_organize_files, action);
  }
  fs::path inbox = h / "Inbox";
  FakeMessagesApi service;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-ant-test-key"};
  ScopedEnv base{"ANTHROPIC_BASE_URL", service.base_url()};
};

TEST_F(AiOrganizeTest, SendsTheExactRequestAndMovesFilesAsPlannedWithTheRestUncategorized) {
  write_text(inbox / "Report.PDF", std::string(2048, 'r'));
  testing::set_file_times(inbox / "Report.PDF", 1736942400, 1736942400);  // 2025-01-15 12:00 UTC
  service.push_text(
      "Here is the plan:\n```json\n"
      R"({"folders": {"Work Docs": ["Report.PDF"]}, "reasoning": "Reports are work."})"
      "\n```\nHope it helps!");
  ActionResult result =
      organize({{"organization_goal", "split work and play"}, {"dry_run", false}});
  ASSERT_TRUE(result.success) << result.message;

  const std::vector<Json> bodies = service.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(keys_of(bodies[0]),
            (std::vector<std::string>{"model", "max_tokens", "temperature", "system", "messages"}));
  EXPECT_EQ(bodies[0]["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(bodies[0]["max_tokens"], 4000);
  EXPECT_EQ(bodies[0]["temperature"], 0.3);
  EXPECT_EQ(bodies[0]["system"], kOrganizerPrompt);
  const std::string date = local_strftime(Clock::from_time_t(1736942400), "%Y-%m-%d");
  EXPECT_EQ(bodies[0]["messages"][0]["content"],
            "Organization goal: split work and play\n\nFiles to organize (1 files):\n"
            "[\n  {\n    \"name\": \"Report.PDF\",\n    \"extension\": \".pdf\",\n"
            "    \"size_mb\": 0.002,\n    \"modified_date\": \"" +
                date +
                "\"\n  }\n]\n\nAnalyze these files and suggest an optimal folder structure.");

  EXPECT_TRUE(fs::exists(inbox / "Work Docs" / "Report.PDF"));
  EXPECT_EQ(recorded_moves(), (std::vector<std::string>{"Inbox/Report.PDF -> Inbox/Work "
                                                        "Docs/Report.PDF"}));
  EXPECT_EQ(result.message, "Organized 1 files into 1 folders");
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"organized_files", "total_folders", "folders_created",
                                      "errors", "dry_run", "ai_reasoning", "folder_structure"}));
  EXPECT_EQ(result.data["ai_reasoning"], "Reports are work.");
  EXPECT_TRUE(has(out, "  💡 AI Strategy: Reports are work.\n"));
  EXPECT_TRUE(has(out, "     ✓ Report.PDF → Work Docs/\n"));
}

TEST_F(AiOrganizeTest, OmittedFilesGoToUncategorizedAndNothingIsReplaced) {
  write_text(inbox / "a.txt", "a");
  write_text(inbox / "b.jpg", "b");
  write_text(inbox / "c.zip", "c");
  write_text(inbox / "Media" / "b.jpg", "an older b");
  fs::create_directory(inbox / "sub");
  fs::create_symlink(h / "elsewhere.txt", inbox / "link.txt");
  service.push_text(R"({"folders": {"Zeta": ["a.txt"], "Media": ["b.jpg"]}})");
  ActionResult result = organize({{"dry_run", false}});
  ASSERT_TRUE(result.success) << result.message;
  // The folder that existed keeps its file; the newcomer takes the next free name.
  EXPECT_EQ(read_text(inbox / "Media" / "b.jpg"), "an older b");
  EXPECT_EQ(read_text(inbox / "Media" / "b_1.jpg"), "b");
  EXPECT_TRUE(fs::exists(inbox / "Zeta" / "a.txt"));
  EXPECT_TRUE(fs::exists(inbox / "Uncategorized" / "c.zip"));
  EXPECT_TRUE(fs::is_symlink(inbox / "link.txt"));  // only regular files are described
  EXPECT_EQ(result.data["organized_files"], 3);
  EXPECT_EQ(result.data["total_folders"], 3);
  EXPECT_EQ(result.data["folders_created"], 2);
  EXPECT_EQ(result.data["ai_reasoning"], "No reasoning provided");
  EXPECT_EQ(result.data["folder_structure"],
            Json::parse(R"({"Zeta":1,"Media":1,"Uncategorized":1})"));
  EXPECT_EQ(recorded_moves().size(), 3u);
  // The summary lists the folders by code point; the moves follow the plan's order.
  EXPECT_LT(out.find("     Media/\n       └─ 1 files"), out.find("     Uncategorized/"));
  EXPECT_LT(out.find("     Uncategorized/"), out.find("     Zeta/"));
  EXPECT_LT(out.find("✓ a.txt → Zeta/"), out.find("✓ b.jpg → Media/"));
  EXPECT_TRUE(has(log(), "AI didn't assign 1 files, adding to Uncategorized"));
}

TEST_F(AiOrganizeTest, DryRunShowsThePlanAndChangesNothing) {
  write_text(inbox / "a.txt", "a");
  write_text(inbox / "b.txt", "b");
  const auto before = testing::tree(inbox);
  service.push_text(R"({"folders": {"Docs": ["a.txt", "b.txt", "a.txt", "ghost.txt"]},
                       "reasoning": "All text."})");
  ActionResult result = organize({});
  EXPECT_EQ(testing::tree(inbox), before);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Preview: 2 files into 1 folders (2 errors)");
  EXPECT_EQ(result.data["errors"], Json({"File not found: a.txt", "File not found: ghost.txt"}));
  EXPECT_EQ(result.data["dry_run"], true);
  EXPECT_EQ(result.data["folders_created"], 0);
  EXPECT_TRUE(has(out, "  🔍 Mode: DRY RUN (preview only)\n"));
  EXPECT_TRUE(has(out,
                  "  📁 Docs/\n     ✓ Would move: a.txt\n     ✓ Would move: b.txt\n"
                  "     ✗ File not found: a.txt\n     ✗ File not found: ghost.txt\n"));
  EXPECT_TRUE(has(out, "  💡 To actually organize files, set dry_run: false\n"));
}

TEST_F(AiOrganizeTest, AHostilePlanNeverLeavesTheSourceFolderNorMovesWhatWasNotAnalysed) {
  write_text(inbox / "a.txt", "a");
  write_text(inbox / "b.txt", "b");
  write_text(inbox / "skip.tmp", "excluded, so never described");
  write_text(h / "outside" / "keep.txt", "outside");
  fs::create_symlink(h / "outside", inbox / "Linked");
  const auto outside = testing::tree(h / "outside");
  service.push_text(R"({"folders": {
      "../Escape": ["a.txt"], "/tmp/abs": ["a.txt"], "a/b": ["a.txt"], "": ["a.txt"],
      ".": ["a.txt"], "..": ["a.txt"], "Bad\u001b[2J": ["a.txt"], "Linked": ["b.txt"],
      "Safe": ["../outside/keep.txt", "/etc/hostname", "skip.tmp", "a.txt", "a.txt", 7]}})");
  ActionResult result = organize({{"dry_run", false}, {"exclude_pattern", "*.tmp"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(testing::tree(h / "outside"), outside);
  EXPECT_FALSE(fs::exists(h / "Escape"));
  EXPECT_FALSE(fs::exists(inbox / "a"));
  EXPECT_TRUE(fs::exists(inbox / "Safe" / "a.txt"));
  EXPECT_TRUE(fs::exists(inbox / "b.txt"));  // its folder is a link: it stays
  EXPECT_TRUE(fs::exists(inbox / "skip.tmp"));
  EXPECT_EQ(result.data["organized_files"], 1);
  std::vector<std::string> errors = result.data["errors"];
  ASSERT_EQ(errors.size(), 13u);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(has(errors[i], "Refused folder name")) << errors[i];
  EXPECT_TRUE(has(errors[6], "'Bad\\x1b[2J'"));
  EXPECT_TRUE(has(errors[7], "Folder Linked is not a plain folder")) << errors[7];
  EXPECT_EQ(std::vector<std::string>(errors.begin() + 8, errors.end()),
            (std::vector<std::string>{"File not found: ../outside/keep.txt",
                                      "File not found: /etc/hostname", "File not found: skip.tmp",
                                      "File not found: a.txt", "File not found: 7"}));
  EXPECT_FALSE(has(out, "\x1b[2J"));
  EXPECT_EQ(recorded_moves(), (std::vector<std::string>{"Inbox/a.txt -> Inbox/Safe/a.txt"}));
}

TEST_F(AiOrganizeTest, RepliesThatHoldNoUsablePlanMoveNothing) {
  struct Case {
    FakeReply reply;
    std::string message;
  };
  const Case cases[] = {
      {FakeMessagesApi::text_reply(""), "AI returned invalid response (no JSON found)"},
      {FakeMessagesApi::message_reply(Json::array()),
       "AI returned invalid response (no JSON found)"},
      {FakeMessagesApi::text_reply("I would sort them by year."),
       "AI returned invalid response (no JSON found)"},
      {FakeMessagesApi::text_reply("{folders: [oops]}"), "AI returned invalid JSON: "},
      {FakeMessagesApi::text_reply("} backwards {"), "AI returned invalid JSON: "},
      {FakeMessagesApi::text_reply(R"({"folders": {}, "reasoning": "none"})"),
       "AI did not suggest any folders"},
      {FakeMessagesApi::text_reply(R"({"folders": ["Work"]})"), "AI did not suggest any folders"},
      {FakeMessagesApi::error_reply(400, "invalid_request_error", "bad request"),
       "AI analysis failed: HTTP 400 invalid_request_error: bad request"},
  };
  write_text(inbox / "a.txt", "a");
  const auto before = testing::tree(inbox);
  for (const Case& c : cases) {
    service.push(c.reply);
    ActionResult result = organize({{"dry_run", false}});
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.rfind(c.message, 0) == 0) << result.message;
    EXPECT_EQ(testing::tree(inbox), before);
  }
}

TEST_F(AiOrganizeTest, AnOverloadedServiceIsAskedAgain) {
  write_text(inbox / "a.txt", "a");
  service.push(FakeMessagesApi::error_reply(529, "overloaded_error", "Overloaded")
                   .with_header("retry-after-ms", "0"));
  service.push_text(R"({"folders": {"Docs": ["a.txt"]}})");
  ActionResult result = organize({{"dry_run", false}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(service.bodies().size(), 2u);
  EXPECT_TRUE(fs::exists(inbox / "Docs" / "a.txt"));
}

TEST_F(AiOrganizeTest, ExclusionLimitAndFoldersThatMayNotBeCreated) {
  for (const char* name : {"1.tmp", "2.tmp", "3.tmp", "a.txt", "b.txt", "c.txt"}) {
    write_text(inbox / name, name);
  }
  service.push_text(R"({"folders": {"New": ["a.txt", "b.txt", "c.txt"]}})");
  ActionResult result = organize({{"dry_run", false},
                                  {"create_folders", false},
                                  {"exclude_pattern", " *.tmp ,"},
                                  {"max_files", 2}});
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(has(out, "  ⏭️  Skipped 3 files matching exclusion patterns\n"));
  EXPECT_TRUE(has(out, "  ⚠️  Limiting to first 2 files (out of 3) for safety\n"));
  EXPECT_TRUE(has(service.bodies()[0]["messages"][0]["content"].get<std::string>(), "(2 files)"));
  EXPECT_EQ(result.data["errors"], Json({"Folder doesn't exist: New"}));
  EXPECT_FALSE(fs::exists(inbox / "New"));
  EXPECT_EQ(result.message, "Organized 0 files into 1 folders (1 errors)");
}

TEST_F(AiOrganizeTest, RefusalsBeforeAnyRequest) {
  write_text(h / "file.txt", "x");
  fs::create_directory(inbox);
  struct Case {
    Json action;
    std::string message;
  };
  const Case cases[] = {
      {{{"source_folder", ""}}, "source_folder is required"},
      {{{"source_folder", "~/Missing"}}, "Folder does not exist: " + (h / "Missing").string()},
      {{{"source_folder", "~/file.txt"}}, "Path is not a folder: " + (h / "file.txt").string()},
      {{{"source_folder", "~/.pavix"}}, ""},
  };
  for (const Case& c : cases) {
    ActionResult result = run(&actions::ai_organize_files, c.action);
    EXPECT_FALSE(result.success);
    if (!c.message.empty()) {
      EXPECT_EQ(result.message, c.message);
    }
  }
  ActionResult empty = organize({});
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.message, "No files found to organize");
  EXPECT_EQ(empty.data, Json::parse(R"({"organized": 0})"));
  write_text(inbox / "a.tmp", "a");
  ActionResult filtered = organize({{"exclude_pattern", "*.tmp"}});
  EXPECT_EQ(filtered.message, "No files left after filtering");
  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  EXPECT_EQ(organize({}).message, "Anthropic API key not configured. Run: pavix configure");
  EXPECT_TRUE(service.bodies().empty());
}

class AutoRenameTest : public testing::ActionTest {
 protected:
  AutoRenameTest() : ActionTest("auto-rename-test") {}
  ActionResult rename(Json action) {
    if (!action.contains("input_folder")) action["input_folder"] = "~/Scans";
    return run(&actions::auto_rename_smart, action);
  }
  fs::path scans = h / "Scans";
  MarkedMessagesApi service;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-ant-test-key"};
  ScopedEnv base{"ANTHROPIC_BASE_URL", service.base_url()};
};

TEST_F(AutoRenameTest, RenamesByTheCleanedProposalWithTheSchemeAndOldSuffix) {
  const std::string text = "doc-notes " + std::string(600, 'n');
  write_text(scans / "notes.TXT", text);
  testing::write_pdf(scans / "scan1.pdf", {testing::text_page({"doc-invoice March"})});
  write_text(scans / "photo.jpeg", "binary");
  fs::create_directory(scans / "folder");
  service.answer("doc-notes", "  Meeting notes!\n");
  service.answer("doc-invoice", "Invoice March 2024!");
  service.answer("Image file: photo.jpeg", "Beach — été  2024");
  ActionResult result = rename({{"naming_scheme", "{date}_{description}"}, {"dry_run", false}});
  ASSERT_TRUE(result.success) << result.message;
  const std::string today = local_strftime(Clock::now(), "%Y%m%d");
  EXPECT_TRUE(fs::exists(scans / (today + "_Meeting-notes.TXT")));
  EXPECT_TRUE(fs::exists(scans / (today + "_Invoice-March-2024.pdf")));
  EXPECT_TRUE(fs::exists(scans / (today + "_Beach-été-2024.jpeg")));
  EXPECT_TRUE(fs::is_directory(scans / "folder"));  // a folder keeps its name
  EXPECT_EQ(result.message, "Renamed 3 file(s)");
  EXPECT_EQ(result.data["renamed_count"], 3);
  EXPECT_EQ(recorded_moves().size(), 3u);
  EXPECT_TRUE(has(out, "  notes.TXT → " + today + "_Meeting-notes.TXT\n"));

  const Json body = service.body_about("doc-notes");
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "max_tokens", "messages"}));
  EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(body["max_tokens"], 50);
  EXPECT_EQ(body["messages"][0]["content"],
            "Generate a short, descriptive filename (without extension) for this file based on its "
            "content.\nUse lowercase, hyphens for spaces, max 50 characters.\n\nContent:\n" +
                text.substr(0, 500) + "\n\nReturn only the filename, nothing else.\n");
  EXPECT_TRUE(has(service.body_about("doc-invoice")["messages"][0]["content"].get<std::string>(),
                  "Content:\ndoc-invoice March"));
}

TEST_F(AutoRenameTest, ClashesTakeFreeNamesAndNothingIsReplaced) {
  write_text(scans / "one.txt", "doc-same one");
  write_text(scans / "two.txt", "doc-same two");
  write_text(scans / "kept.txt", "doc-kept");
  write_text(scans / "report.txt", "an existing report");
  service.answer("doc-same", "report");
  service.answer("doc-kept", "kept");
  ActionResult result = rename({{"dry_run", false}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(scans / "report.txt"), "an existing report");
  std::set<std::string> moved = {read_text(scans / "report_1.txt"),
                                 read_text(scans / "report_2.txt")};
  EXPECT_EQ(moved, (std::set<std::string>{"doc-same one", "doc-same two"}));
  EXPECT_EQ(read_text(scans / "kept.txt"), "doc-kept");
  for (const Json& file : result.data["files"]) {
    if (file["original"] == "kept.txt") {
      EXPECT_EQ(file["renamed"], true);
    } else if (file["original"] == "one.txt" || file["original"] == "two.txt") {
      EXPECT_EQ(file["new_name"], "report.txt");
    }
  }
}

TEST_F(AutoRenameTest, HostileProposalsAndSchemesNeverLeaveTheFolder) {
  write_text(scans / "a.txt", "doc-a");
  write_text(scans / "b.txt", "doc-b");
  write_text(scans / "c.txt", "doc-c");
  write_text(scans / "d.txt", "doc-d");
  service.answer("doc-a", "../../etc/passwd");
  service.answer("doc-b", "!!!");
  service.answer("doc-c", "\x1b]0;owned\x07 title\n\ttwo");
  service.answer("doc-d", "");
  ActionResult result = rename({{"dry_run", false}});
  ASSERT_TRUE(result.success);
  EXPECT_TRUE(fs::exists(scans / "etcpasswd.txt"));
  EXPECT_TRUE(fs::exists(scans / "b.txt"));  // nothing usable proposed: left as it is
  EXPECT_TRUE(fs::exists(scans / "d.txt"));
  EXPECT_TRUE(fs::exists(scans / "0owned-title-two.txt"));
  EXPECT_EQ(result.data["renamed_count"], 2);
  EXPECT_FALSE(has(out, "\x1b"));
  EXPECT_TRUE(has(log(), "Failed to rename b.txt: the AI service proposed no usable name"));

  write_text(h / "Other" / "e.txt", "doc-e");
  service.answer("doc-e", "fine");
  ActionResult nested = rename(
      {{"input_folder", "~/Other"}, {"naming_scheme", "../{description}"}, {"dry_run", false}});
  EXPECT_EQ(nested.data["renamed_count"], 0);
  EXPECT_TRUE(fs::exists(h / "Other" / "e.txt"));
  EXPECT_FALSE(fs::exists(h / "fine.txt"));
}

TEST_F(AutoRenameTest, DryRunRenamesNothingAndSecretsStayOutOfPrompts) {
  write_text(scans / "a.txt", "doc-a token=sk-live-123456 and sk-ant-test-key");
  service.answer("doc-a", "secret-notes");
  const auto before = testing::tree(scans);
  ActionResult result = rename({{"api_token", "sk-live-123456"}});
  ASSERT_TRUE(result.success);
  EXPECT_EQ(testing::tree(scans), before);
  EXPECT_EQ(result.message, "Would rename 1 file(s)");
  EXPECT_EQ(
      result.data["files"][0],
      Json::parse(R"({"original": "a.txt", "new_name": "secret-notes.txt", "renamed": false})"));
  EXPECT_TRUE(has(out, "  [DRY RUN]\n"));
  const std::string sent = service.bodies()[0]["messages"][0]["content"];
  EXPECT_FALSE(has(sent, "sk-live-123456"));
  EXPECT_FALSE(has(sent, "sk-ant-test-key"));
  EXPECT_TRUE(has(sent, "doc-a token=********"));
}

TEST_F(AutoRenameTest, RefusalsBeforeAnyRequest) {
  fs::create_directory(scans);
  EXPECT_EQ(rename({{"input_folder", ""}}).message, "input_folder is required");
  EXPECT_EQ(rename({{"input_folder", "~/Missing"}}).message,
            "Folder does not exist: " + (h / "Missing").string());
  EXPECT_EQ(rename({{"file_pattern", "*.pdf"}}).message, "No files found matching pattern: *.pdf");
  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  EXPECT_EQ(rename({}).message, "Anthropic API key not configured");
  EXPECT_TRUE(service.bodies().empty());
}

}  // namespace
}  // namespace pavix

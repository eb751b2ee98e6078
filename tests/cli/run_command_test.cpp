// `pavix run` end to end: the real binary over hand-written workflow files.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

using testing::run_pavix;

using testing::has;

class RunCommandTest : public ::testing::Test {
 protected:
  // Writes a minimal workflow with no triggers, in the stored JSON form the program reads.
  void write_workflow(const std::string& id, const Json& actions) {
    testing::write_text(home.pavix_dir() / "workflows" / (id + ".json"),
                        to_stored_json(Json{{"id", id},
                                            {"instruction", "test"},
                                            {"triggers", Json::array()},
                                            {"actions", actions}}));
  }
  // Each workflow's run history is kept in its own state file.
  Json state(const std::string& id) {
    return read_json_file(home.pavix_dir() / "state" / (id + "_state.json"));
  }
  testing::TempHome home;
};

TEST_F(RunCommandTest, SuccessfulRunPrintsSummaryResultsAndHints) {
  write_workflow(
      "hello",
      Json::array({{{"type", "log_message"}, {"message", "first"}},
                   {{"type", "log_message"}, {"message", "second"}, {"level", "warning"}}}));
  auto run = run_pavix(home.path(), {"run", "hello"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "\n🚀 Starting workflow 'hello'...\n\n"));
  EXPECT_TRUE(has(
      run.out,
      "✓ Workflow execution completed successfully!\n\nSummary:\n  Status: success\n  Duration: "));
  EXPECT_TRUE(has(run.out, "  Actions executed: 2\n  Actions succeeded: 2\n  Actions failed: 0\n"));
  EXPECT_TRUE(has(run.out,
                  "\nAction Results:\n  ✓ 1. log_message: Logged message: first\n"
                  "  ✓ 2. log_message: Logged message: second\n"));
  EXPECT_TRUE(has(run.out,
                  "\n💡 Results:\n\n  • Get AI insights:  pavix improve hello\n"
                  "  • Explain workflow: pavix explain hello\n\n"));
  EXPECT_EQ(run.err, "");

  Json s = state("hello");
  EXPECT_EQ(s["execution_history"][0]["status"], "success");
  // Started by `pavix run`, so the record says it was triggered by hand.
  EXPECT_EQ(s["execution_history"][0]["details"]["manual_trigger"], true);
  std::string log = testing::read_text(home.pavix_dir() / "logs" / "pavix.log");
  // The second message's level "warning" makes it a WARNING line in the log.
  EXPECT_TRUE(has(log, " - pavix - WARNING - second\n"));
}

TEST_F(RunCommandTest, MissingWorkflow) {
  auto run = run_pavix(home.path(), {"run", "nothing-here"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "✗ Workflow or template 'nothing-here' not found.\n"
            "Use 'pavix list' to see workflows or 'pavix templates' to see templates.\n");
}

TEST_F(RunCommandTest, PreviewAndDryRunAreTheSame) {
  write_workflow("p",
                 Json::array({{{"type", "log_message"}, {"message", "m"}, {"api_key", "sk-123"}}}));
  auto preview = run_pavix(home.path(), {"run", "p", "--preview"});
  auto dry = run_pavix(home.path(), {"run", "--dry-run", "p"});
  EXPECT_EQ(preview.exit_code, 0);
  EXPECT_TRUE(has(preview.out,
                  "\n👁️  Preview mode: Showing what will happen without making changes\n\n"));
  EXPECT_TRUE(
      has(preview.out,
          "  [1/1] Would execute: log_message\n      message: m\n      api_key: ********\n"));
  EXPECT_TRUE(has(preview.out, "  ✓ 1. log_message: [PREVIEW] Would execute log_message\n"));
  EXPECT_FALSE(has(preview.out, "sk-123"));
  // Cuts from "Duration: " up to, but not including, the next newline; the text is expected to
  // contain "Duration: ".
  auto strip_duration = [](std::string text) {
    auto at = text.find("Duration: ");
    return text.erase(at, text.find('\n', at) - at);
  };
  // With the timing removed, --preview and --dry-run print the same thing, wherever the flag
  // stands.
  EXPECT_EQ(strip_duration(preview.out), strip_duration(dry.out));
  // Preview writes a record but starts no operation tracking.
  Json s = state("p");
  // One record each for the preview and the dry run.
  EXPECT_EQ(s["execution_history"].size(), 2u);
  EXPECT_FALSE(s.contains("file_operations"));
}

TEST_F(RunCommandTest, PartialRunExitsZeroWithoutHints) {
  // The unknown second action fails but the first succeeds, so the run is partial and still exits
  // 0.
  write_workflow(
      "part", Json::array({{{"type", "log_message"}, {"message", "ok"}}, {{"type", "no_such"}}}));
  auto run = run_pavix(home.path(), {"run", "part"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(has(run.out, "⚠ Workflow execution completed with some failures\n"));
  EXPECT_TRUE(has(run.out, "  ✗ 2. no_such: Unknown action type: no_such\n"));
  EXPECT_FALSE(has(run.out, "💡"));
}

TEST_F(RunCommandTest, StopOnErrorFailureEndsRunWithTroubleshooting) {
  // A numeric level is rejected, and stop_on_error makes that failure end the run before the
  // second action.
  write_workflow("stop",
                 Json::array({{{"type", "log_message"}, {"level", 3}, {"stop_on_error", true}},
                              {{"type", "log_message"}, {"message", "never"}}}));
  auto run = run_pavix(home.path(), {"run", "stop"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(has(run.out, "✗ Workflow execution failed\n"));
  // Only the failing action ran.
  EXPECT_TRUE(has(run.out, "  Actions executed: 1\n"));
  EXPECT_TRUE(
      has(run.out, "  ✗ 1. log_message: Action execution failed: setting 'level' must be text"));
  EXPECT_TRUE(has(run.out,
                  "\n💡 Troubleshooting:\n  • Check logs:    cat ~/.pavix/logs/pavix.log\n"
                  "  • AI auto-fix:   pavix ai-repair stop\n\n"));
}

TEST_F(RunCommandTest, EmptyWorkflowSucceedsWithNoResultBlock) {
  write_workflow("empty", Json::array());
  auto run = run_pavix(home.path(), {"run", "empty"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(has(run.out, "  Actions executed: 0\n"));
  EXPECT_FALSE(has(run.out, "Action Results:"));
}

TEST_F(RunCommandTest, BadInputIsReportedAndNothingStoredIsLost) {
  // A truncated workflow file that cannot be parsed.
  std::string broken = "{\"id\": \"bad\", \"actions\": [";
  testing::write_text(home.pavix_dir() / "workflows" / "bad.json", broken);
  auto run = run_pavix(home.path(), {"run", "bad"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(has(run.out, "✗ Error executing workflow: ")) << run.out;
  // The broken file is reported, not rewritten or removed.
  EXPECT_EQ(testing::read_text(home.pavix_dir() / "workflows" / "bad.json"), broken);

  // Ids that would leave the workflows folder or name a subfolder are refused.
  for (const char* id : {"../escape", "a/b", ".."}) {
    auto refused = run_pavix(home.path(), {"run", id});
    EXPECT_EQ(refused.exit_code, 1) << id;
    EXPECT_TRUE(has(refused.out, "✗ Error executing workflow: Invalid workflow id")) << refused.out;
  }
}

TEST_F(RunCommandTest, DamagedStateFileIsKeptAside) {
  write_workflow("st", Json::array({{{"type", "log_message"}, {"message", "m"}}}));
  // State that is not valid JSON.
  testing::write_text(home.pavix_dir() / "state" / "st_state.json", "{not json");
  auto run = run_pavix(home.path(), {"run", "st"});
  EXPECT_EQ(run.exit_code, 0);
  // The run starts a new history of one record instead of failing.
  EXPECT_EQ(state("st")["execution_history"].size(), 1u);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.pavix_dir() / "state")) {
    // The damaged file is kept under its name plus ".corrupt-" and some suffix; its contents must
    // be unchanged.
    if (entry.path().filename().string().rfind("st_state.json.corrupt-", 0) == 0) {
      kept = testing::read_text(entry.path()) == "{not json";
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(RunCommandTest, MissingCapabilityStopsTheRunBeforeItStarts) {
  // A copy of the program without its modules beside it: every capability is missing.
  fs::path bare = home.path() / "bare" / "bin" / "pavix";
  fs::create_directories(bare.parent_path());
  // Only the binary is copied, nothing beside it.
  fs::copy_file(testing::pavix_binary(), bare);
  write_workflow("trash", Json::array({{{"type", "log_message"}},
                                       {{"type", "move_to_trash"}, {"folder", "~/Downloads"}},
                                       {{"type", "merge_pdfs"}},
                                       {{"type", "extract_pdf_totals"}}}));
  ProcessOptions options;
  // The environment holds only HOME, pointing at the temporary home.
  options.environment = {"HOME=" + home.path().string()};
  ProcessResult run = run_process({bare.string(), "run", "trash"}, options);
  EXPECT_EQ(run.exit_code, 1);
  // log_message needs no module, so only actions 2 to 4 are listed.
  EXPECT_TRUE(has(run.out, "\n✗ Workflow validation failed - cannot run\n\n"));
  EXPECT_TRUE(
      has(run.out, "  • Action 2 (move_to_trash) requires the system trash: the 'desktop' module"))
      << run.out;
  EXPECT_TRUE(
      has(run.out, "  • Action 3 (merge_pdfs) requires PDF reading and writing: the 'pdf' module"));
  EXPECT_TRUE(
      has(run.out,
          "  • Action 4 (extract_pdf_totals) requires PDF reading and writing: the 'pdf' module"));
  EXPECT_TRUE(has(run.out, "\n💡 Fix these issues and try again\n"));
  // Validation fails before the run starts, so no state file is written.
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "state" / "trash_state.json"));
}

}  // namespace
}  // namespace pavix

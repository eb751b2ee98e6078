// `pavix new`, `explain`, `ai-repair` and `improve` end to end: the real binary talks to a fake
// Messages API on 127.0.0.1 (and sends its usage events to a fake capture endpoint there), is
// answered through standard input, and leaves its workflows in a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_messages_api.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::FakeMessagesApi;
using testing::FakeReply;

constexpr const char* kKey = "sk-ant-cli-test-7f3e";

using testing::has;

class AiCommandsTest : public ::testing::Test {
 protected:
  AiCommandsTest() {
    // This process writes state files (and so log entries) under each test's own HOME.
    logger().reopen_for_testing();
    api.server().reply("POST", "/capture/", FakeReply::json("{}"));
    testing::write_text(
        home.path() / "deployment.json",
        Json{{"POSTHOG_API_KEY", "phc_test"}, {"POSTHOG_HOST", api.base_url()}}.dump(2));
    fs::create_directories(templates_dir());
  }
  ~AiCommandsTest() override { logger().reopen_for_testing(); }

  testing::CliRun pavix(const std::vector<std::string>& args, const std::string& input = "",
                        std::vector<std::string> environment = {}) {
    environment.insert(
        environment.begin(),
        {"ANTHROPIC_API_KEY=" + std::string(kKey), "ANTHROPIC_BASE_URL=" + api.base_url(),
         "PAVIX_TEMPLATES_DIR=" + templates_dir().string(), "DO_NOT_TRACK="});
    return testing::run_pavix(home.path(), args, input, environment);
  }
  // The same with a copy of the program that lacks the media module.
  testing::CliRun pavix_without_media(const std::vector<std::string>& args) {
    const fs::path binary = testing::pavix_binary_without_module(home.path() / "install", "media");
    return testing::run_pavix_binary(
        binary, home.path(), args, "",
        {"ANTHROPIC_API_KEY=" + std::string(kKey), "ANTHROPIC_BASE_URL=" + api.base_url(),
         "PAVIX_TEMPLATES_DIR=" + templates_dir().string(), "DO_NOT_TRACK="});
  }

  fs::path templates_dir() const { return home.path() / "templates"; }
  fs::path workflow_file(const std::string& id) const {
    return home.pavix_dir() / "workflows" / (id + ".json");
  }
  void store(const Json& workflow) {
    testing::write_text(workflow_file(workflow["id"]), to_stored_json(workflow));
  }
  Json stored(const std::string& id) const { return read_json_file(workflow_file(id)); }
  std::size_t stored_count() const {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(home.pavix_dir() / "workflows", ec), end; !ec && it != end;
         it.increment(ec)) {
      ++n;
    }
    return n;
  }
  void record_runs(const std::string& id, const std::vector<std::string>& statuses) {
    StateManager state(id);
    std::size_t n = 0;
    for (const auto& status : statuses) {
      state.add_execution_record(status, "run " + std::to_string(n++),
                                 Json{{"actions_failed", status == "success" ? 0 : 1}});
    }
  }
  std::string user_message(std::size_t i) const {
    return api.bodies().at(i)["messages"][0]["content"];
  }
  // The usage events that reached the capture endpoint: name and properties.
  std::vector<std::pair<std::string, Json>> events() {
    std::vector<std::pair<std::string, Json>> found;
    for (const auto& request : api.server().requests()) {
      if (request.path != "/capture/") continue;
      Json body = Json::parse(request.body);
      found.emplace_back(body["event"], body["properties"]);
    }
    return found;
  }
  std::string log() const {
    std::error_code ec;
    fs::path file = home.pavix_dir() / "logs" / "pavix.log";
    return fs::exists(file, ec) ? testing::read_text(file) : std::string();
  }

  testing::TempHome home;
  FakeMessagesApi api;
};

// --- new ---------------------------------------------------------------------------------

TEST_F(AiCommandsTest, NewAsksThePlansQuestionsOnceAndStoresTheWorkflow) {
  testing::write_text(home.pavix_dir() / "config.json",
                      R"({"ai_model": "claude-test-model", "temperature": 0.9})");
  api.push_text(R"({"workflow_name": "Weekly Expenses", "triggers": [], "actions": [],
                   "clarifications_needed": ["Which folder holds the receipts?",
                                             "Which workbook?"]})");
  api.push(FakeMessagesApi::error_reply(529, "overloaded_error", "Overloaded"));
  api.push_text(R"(Here is the plan:
```json
{"workflow_name": "Weekly Expenses",
 "triggers": [{"type": "schedule", "cron": "0 9 * * FRI"}],
 "actions": [{"type": "extract_pdf_totals", "input_folder": "~/Receipts"},
             {"type": "append_to_excel", "use_previous_data": true}],
 "clarifications_needed": []}
```
Let me know if you need changes.)");
  const std::string instruction = "Extract totals from PDFs every Friday and save them";
  auto run = pavix({"new", instruction}, "~/Receipts\n\n");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  const std::string path = workflow_file("weekly-expenses").string();
  EXPECT_EQ(run.out,
            "\n📝 Creating workflow from instruction...\n"
            "\n💡 Which folder holds the receipts?\n   > "
            "\n💡 Which workbook?\n   > "
            "\n✓ Workflow created successfully!\n"
            "  ID: weekly-expenses\n"
            "  Instruction: " +
                instruction +
                "\n"
                "  Created with: AI Planning\n"
                "  Saved to: " +
                path +
                "\n"
                "  Actions: 2\n"
                "\n💡 What to do next:\n"
                "  1. View details:  pavix view weekly-expenses\n"
                "  2. Run it now:    pavix run weekly-expenses\n"
                "  3. Auto-schedule: pavix start-daemon\n"
                "     (Will run automatically based on schedule)\n\n");

  EXPECT_EQ(testing::read_text(path),
            to_stored_json(
                Json{{"id", "weekly-expenses"},
                     {"instruction", instruction},
                     {"triggers", {{{"type", "schedule"}, {"cron", "0 9 * * FRI"}}}},
                     {"actions",
                      {{{"type", "extract_pdf_totals"}, {"input_folder", "~/Receipts"}},
                       {{"type", "append_to_excel"}, {"use_previous_data", true}}}},
                     {"created_by", "ai"},
                     {"clarifications", {{"Which folder holds the receipts?", "~/Receipts"}}}}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The first plan, the overloaded attempt and its retry, the second plan.
  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("x-api-key"), kKey);
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  Json first = api.bodies()[0];
  EXPECT_EQ(first["model"], "claude-test-model");
  EXPECT_EQ(first["max_tokens"], 4096);
  EXPECT_EQ(first["temperature"], 0.3);
  std::string system = first["system"];
  EXPECT_TRUE(system.starts_with(
      "You are an AI workflow planner for pavix, a CLI automation tool.\n\nYour task is to "
      "convert natural language instructions into executable workflow plans.\n\nAvailable "
      "actions with parameter schemas:\n\n- "))
      << system;
  EXPECT_TRUE(has(system, "\n- extract_pdf_totals: Extract the total amount from each new PDF"));
  EXPECT_TRUE(has(system, "\n- log_message: "));
  EXPECT_TRUE(system.ends_with(
      "Otherwise, make reasonable assumptions and set \"clarifications_needed\" to empty array."));
  EXPECT_EQ(user_message(0),
            "Instruction: " + instruction + "\n\nGenerate the workflow plan JSON:");
  EXPECT_EQ(api.bodies()[2]["system"], system);
  EXPECT_EQ(user_message(2), "Instruction: " + instruction +
                                 "\n\nUser provided clarifications:\n- Which folder holds the "
                                 "receipts?: ~/Receipts\n\nGenerate the workflow plan JSON:");

  // The usage events carry the instruction's length, never its text.
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "workflow_created_with_ai");
  EXPECT_EQ(sent[0].second["prompt_length"], instruction.size());
  EXPECT_FALSE(sent[0].second.contains("prompt"));
  EXPECT_EQ(sent[1].first, "workflow_created");
  EXPECT_EQ(sent[1].second["used_ai"], true);
  EXPECT_FALSE(has(log(), kKey));
}

TEST_F(AiCommandsTest, NewReportsActionsAndSchedulesThisInstallationCannotRun) {
  api.push_text(R"({"workflow_name": "holiday-photos",
    "triggers": [{"type": "schedule", "cron": "0 25 * * *"},
                 {"type": "schedule", "cron": "0 9 * * MON"},
                 {"type": "webhook"}],
    "actions": [{"type": "transcribe_audio_local", "input_file": "~/Music/talk.wav"},
                {"type": "teleport_files"},
                {"type": "log_message", "message": "done"}]})");
  auto run = pavix_without_media({"new", "Shrink my holiday photos weekly"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out,
                  "  Actions: 3\n⚠ Action 1 (transcribe_audio_local) requires audio processing "
                  "and speech recognition: "))
      << run.out;
  EXPECT_TRUE(has(run.out,
                  "\n⚠ Action 2 (teleport_files) is not available in this installation; it will "
                  "fail when the workflow runs\n"
                  "⚠ Trigger 1 has a cron expression the scheduler rejects (0 25 * * *): "))
      << run.out;
  EXPECT_TRUE(has(run.out,
                  "; it will not run on schedule\n"
                  "⚠ Trigger 3 is not a schedule trigger; the scheduler will not run it\n"
                  "\n💡 What to do next:\n"))
      << run.out;
  EXPECT_FALSE(has(run.out, "Action 3")) << run.out;
  EXPECT_FALSE(has(run.out, "Trigger 2")) << run.out;
  // Stored all the same, as planned.
  EXPECT_EQ(stored("holiday-photos")["actions"].size(), 3u);
  EXPECT_EQ(stored("holiday-photos")["triggers"].size(), 3u);
}

TEST_F(AiCommandsTest, NewStoresNothingWhenThePlanCannotBecomeAWorkflow) {
  struct Case {
    FakeReply reply;
    std::string error;  // the start of what follows "✗ Error creating workflow: "
  };
  const std::vector<Case> cases = {
      {FakeMessagesApi::text_reply("Sorry, I cannot plan that."), "No JSON found in response\n"},
      {FakeMessagesApi::message_reply(Json::array()), "No JSON found in response\n"},
      {FakeMessagesApi::text_reply(R"({"workflow_name": tidy})"), "AI returned invalid JSON: "},
      {FakeMessagesApi::text_reply(R"({"workflow_name": "t", "actions": "move everything"})"),
       "The AI plan's 'actions' is not a list of action records\n"},
      {FakeMessagesApi::text_reply(R"({"workflow_name": "t", "actions": ["move_file"]})"),
       "The AI plan's 'actions' is not a list of action records\n"},
      {FakeMessagesApi::text_reply(R"({"workflow_name": "t", "actions": [], "triggers": "daily"})"),
       "The AI plan's 'triggers' is not a list of triggers\n"},
      {FakeMessagesApi::error_reply(401, "authentication_error", "invalid x-api-key"),
       "AI request failed: HTTP 401 authentication_error: invalid x-api-key\n"},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    api.push(c.reply);
    auto run = pavix({"new", "Tidy my desktop"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_TRUE(has(run.out, "\n✗ Error creating workflow: " + c.error)) << run.out;
    EXPECT_FALSE(has(run.out, kKey));
    // One request each: a plan that fails is not asked again, a 401 is not retried.
    EXPECT_EQ(api.requests().size(), ++requests) << c.error;
  }
  EXPECT_EQ(stored_count(), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(has(log(), "Error creating workflow: AI request failed: HTTP 401"));
  EXPECT_FALSE(has(log(), kKey));
}

// A plan without actions would "succeed" doing nothing: it is stored only on the user's yes.
TEST_F(AiCommandsTest, NewWarnsOfAPlanWithoutActions) {
  const std::string plan = R"({"workflow_name": "idle", "triggers": [], "actions": []})";
  api.push_text(plan);
  auto declined = pavix({"new", "Do something useful"}, "n\n");
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_TRUE(has(declined.out,
                  "\n⚠ The plan has no actions: running this workflow would do nothing.\n"
                  "  Save it anyway? (yes/no): "
                  "\n✗ Workflow not saved. Try again with a more specific instruction.\n"))
      << declined.out;
  EXPECT_EQ(stored_count(), 0u);
  EXPECT_TRUE(events().empty());

  api.push_text(plan);
  auto kept = pavix({"new", "Do something useful"}, "yes\n");
  EXPECT_EQ(kept.exit_code, 0) << kept.out;
  EXPECT_TRUE(has(kept.out, "Save it anyway? (yes/no): \n✓ Workflow created successfully!\n"))
      << kept.out;
  EXPECT_TRUE(has(kept.out, "  Actions: 0\n"));
  EXPECT_EQ(stored("idle")["actions"], Json::array());
}

TEST_F(AiCommandsTest, NewWithoutKeyServiceOrAiCreatesNothing) {
  auto no_key = pavix({"new", "Back up my documents"}, "", {"ANTHROPIC_API_KEY="});
  EXPECT_EQ(no_key.exit_code, 1);
  EXPECT_EQ(no_key.out,
            "\n📝 Creating workflow from instruction...\n"
            "✗ Error creating workflow: AI assistant is not available. Please configure your "
            "Anthropic API key with: pavix configure\n");

  auto no_ai = pavix({"new", "Back up my documents", "--no-ai"});
  EXPECT_EQ(no_ai.exit_code, 1);
  EXPECT_TRUE(has(no_ai.out,
                  "✗ Error creating workflow: AI planning is required. Pattern matching has been "
                  "removed.\n"))
      << no_ai.out;
  EXPECT_TRUE(api.requests().empty());

  // Nothing listens: the connection is retried, then the error is reported.
  auto down =
      pavix({"new", "Back up my documents"}, "",
            {"ANTHROPIC_BASE_URL=http://127.0.0.1:" + std::to_string(testing::closed_port())});
  EXPECT_EQ(down.exit_code, 1);
  EXPECT_TRUE(has(down.out, "✗ Error creating workflow: AI request failed: ")) << down.out;
  EXPECT_EQ(stored_count(), 0u);
}

TEST_F(AiCommandsTest, NewScreensTheInstructionBeforePlanning) {
  struct Case {
    std::string instruction;
    std::string input;
    std::string shown;  // a piece of the output ("" for none to look for)
    bool planned;       // whether the planner was asked
  };
  const std::string long_instruction =
      "Delete every temporary file in /tmp/build-cache older than thirty days, then remove the "
      "empty folders that remain afterwards";
  const std::vector<Case> cases = {
      {"Send me a Slack message when done", "",
       "\n✗ Slack is not configured yet\n  Configure Slack first: pavix configure slack\n"
       "  Then try creating this workflow again\n",
       false},
      {"post on discord", " yes\n",
       "  Do you have a Discord webhook URL ready? (yes/no): \n✗ Get your Discord webhook URL "
       "first, then try again\n  Docs: https://",
       false},
      {"post on discord", "YES\n", "\n⚠ Discord integration requires a webhook URL\n", true},
      {"post on discord", "", "✗ Error creating workflow: end of input\n", false},
      {"Telegram notification when done", "n\n",
       "\n✗ Get your Telegram credentials first, then try again\n", false},
      {"move files from /Users/me/Downloads to ~/Archive", "y\n",
       "\n⚠ WARNING: This workflow appears to operate on system directories\n", true},
      {"move files from /Users/me/Downloads to ~/Archive", "\n",
       "\n✗ Workflow creation cancelled\n", false},
      {"move files from ~/Downloads to ~/Archive", "", "", true},
      {"list files in /var", "", "", true},
      {"remove old logs from /var", "no\n", "\n✗ Workflow creation cancelled\n", false},
      {long_instruction, "nope\n", "  Instruction: " + long_instruction.substr(0, 100) + "\n",
       false},
      {"Resize images in ~/Pictures; image processing please", "", "", true},
      {"OCR my scanned letters", "", "", true},
      {"Merge PDF invoices into one", "", "", true},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    if (c.planned) {
      api.push_text(
          R"({"workflow_name": "screened", "actions": [{"type": "log_message", "message": "x"}]})");
    }
    auto run = pavix({"new", c.instruction}, c.input);
    EXPECT_EQ(run.exit_code, c.planned ? 0 : 1) << c.instruction << "\n" << run.out;
    EXPECT_TRUE(has(run.out, c.shown)) << c.instruction << "\n" << run.out;
    EXPECT_EQ(has(run.out, "WARNING: This workflow appears"),
              c.instruction.starts_with("move files from /") ||
                  c.instruction.starts_with("remove old") || c.instruction == long_instruction)
        << c.instruction;
    if (c.planned) ++requests;
    EXPECT_EQ(api.requests().size(), requests) << c.instruction;
  }
  // Only the planned instructions were counted: a refusal sends no usage event.
  std::size_t created = 0;
  for (const auto& event : events()) created += event.first == "workflow_created" ? 1 : 0;
  EXPECT_EQ(created, requests);
}

TEST_F(AiCommandsTest, NewRefusesTextRecognitionWithoutItsLanguageData) {
  // Tesseract's data is looked for where TESSDATA_PREFIX points, and only there.
  const fs::path empty = home.path() / "tessdata";
  fs::create_directories(empty);
  auto run = pavix({"new", "OCR my scanned letters"}, "", {"TESSDATA_PREFIX=" + empty.string()});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_TRUE(has(run.out,
                  "\n✗ This workflow requires text recognition but it's not installed\n"
                  "  Install it: tesseract's language data for 'eng' was not found in " +
                      empty.string() +
                      "; install it with: sudo apt-get install tesseract-ocr-eng\n"))
      << run.out;
  EXPECT_EQ(api.requests().size(), 0u);
}

// --- explain -----------------------------------------------------------------------------

TEST_F(AiCommandsTest, ExplainSendsTheWorkflowWithItsSecretsMasked) {
  store({{"id", "hooked"},
         {"instruction", "Tell the team every morning"},
         {"triggers", {{{"type", "schedule"}, {"cron", "0 9 * * *"}}}},
         {"actions",
          {{{"type", "send_discord"},
            {"webhook_url", "https://discord.test/api/webhooks/1/hook-secret"},
            {"message", "Good morning"}},
           {{"type", "http_request"},
            {"url", "https://api.test/ping"},
            {"headers", {{"Authorization", "Bearer header-secret"}}}}}}});
  api.push_text("Every morning at 9 it posts a greeting to Discord and pings an API.");
  auto run = pavix({"explain", "hooked"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out,
            "\n🤖 Explaining workflow 'hooked'...\n\n"
            "Every morning at 9 it posts a greeting to Discord and pings an API.\n\n"
            "💡 What to do next:\n"
            "  • Run it now:       pavix run hooked\n"
            "  • View JSON:        pavix view hooked\n"
            "  • Get improvements: pavix improve hooked\n\n");

  Json body = api.bodies().at(0);
  EXPECT_EQ(body["temperature"], 0.5);
  EXPECT_EQ(body["system"],
            "You are explaining a workflow automation in simple, conversational language.\n"
            "Be concise but clear. Explain what the workflow does, when it runs, and what actions "
            "it performs.\nUse natural language, not technical jargon.");
  std::string message = user_message(0);
  EXPECT_TRUE(message.starts_with(
      "Explain this workflow in 2-3 sentences:\n\nInstruction: Tell the team every morning\n\n"
      "Triggers: [\n  {\n    \"type\": \"schedule\",\n    \"cron\": \"0 9 * * *\"\n  }\n]\n\n"
      "Actions: [\n"))
      << message;
  EXPECT_TRUE(message.ends_with("]\n\nExplanation:")) << message;
  EXPECT_TRUE(has(message, "\"webhook_url\": \"********\"")) << message;
  EXPECT_TRUE(has(message, "\"Authorization\": \"********\"")) << message;
  EXPECT_FALSE(has(message, "hook-secret"));
  EXPECT_FALSE(has(message, "header-secret"));

  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "workflow_explained");
  EXPECT_EQ(sent[0].second["workflow_id"], "hooked");
}

TEST_F(AiCommandsTest, ExplainATemplateOrRefuse) {
  testing::write_text(
      templates_dir() / "daily-note.json",
      R"({"name": "Daily note", "description": "Writes a note", "variables": {"folder": "~/Notes"},
          "workflow": {"id": "daily-note", "instruction": "Note into {folder}",
                       "actions": [{"type": "log_message", "message": "{folder}"}]}})");
  api.push_text("It writes a note.");
  auto from_template = pavix({"explain", "daily-note"});
  ASSERT_EQ(from_template.exit_code, 0) << from_template.out;
  EXPECT_TRUE(has(from_template.out,
                  "💡 What to do next:\n  • Use it:           pavix templates use daily-note\n"
                  "  • View JSON:        pavix view daily-note\n\n"))
      << from_template.out;
  // Explained as written: the placeholders stay unfilled, and nothing is stored.
  EXPECT_TRUE(has(user_message(0), "Instruction: Note into {folder}"));
  EXPECT_EQ(stored_count(), 0u);

  auto missing = pavix({"explain", "ghost"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "✗ Workflow or template 'ghost' not found.\n"
            "Use 'pavix list' to see workflows or 'pavix templates' to see templates.\n");

  store({{"id", "photos"},
         {"actions", {{{"type", "transcribe_audio_local"}, {"input_file", "~/Music/talk.wav"}}}}});
  auto broken = pavix_without_media({"explain", "photos"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.out.starts_with(
      "\n⚠ Warning: This workflow has issues that will prevent it from running\n"
      "  • Action 1 (transcribe_audio_local) requires audio processing and speech recognition: "))
      << broken.out;
  EXPECT_TRUE(
      broken.out.ends_with("\n\n💡 Fix these issues before using AI features on this workflow\n"
                           "   (This saves you AI credits!)\n"))
      << broken.out;

  store({{"id", "plain"}, {"actions", Json::array()}});
  auto no_key = pavix({"explain", "plain"}, "", {"ANTHROPIC_API_KEY="});
  EXPECT_EQ(no_key.exit_code, 1);
  EXPECT_EQ(
      no_key.out,
      "\n🤖 Explaining workflow 'plain'...\n\n✗ AI not configured. Run: pavix configure\n");
  EXPECT_EQ(api.requests().size(), 1u);
}

// --- ai-repair ---------------------------------------------------------------------------

class AiRepairTest : public AiCommandsTest {
 protected:
  AiRepairTest() {
    store(workflow);
    record_runs("notify", {"success", "failure"});
  }
  Json workflow = {{"id", "notify"},
                   {"instruction", "Tell Discord when the backup ends"},
                   {"triggers", Json::array()},
                   {"actions",
                    {{{"type", "log_message"}, {"message", "hello"}},
                     {{"type", "send_discord"},
                      {"webhook_url", "https://discord.test/api/webhooks/1/hook-secret"},
                      {"message", "done"}},
                     {{"type", "log_message"}, {"message", "bye"}}}}};
};

TEST_F(AiRepairTest, ShowsTheAnalysisAndAppliesTheFixesOnYes) {
  api.push_text(R"({"diagnosis": "The webhook rejected the message.",
    "suggested_fixes": [
      {"action_index": 0, "field": "message", "current_value": "hello",
       "suggested_value": "hello world", "reason": "clearer"},
      {"action_index": 5, "field": "message", "current_value": null,
       "suggested_value": "x", "reason": "no such action"},
      {"action_index": 2, "field": "output_file", "current_value": null,
       "suggested_value": "~/out.txt", "reason": "keep a copy"},
      {"action_index": 1, "field": "webhook_url", "current_value": "********",
       "suggested_value": "********", "reason": "check the URL"},
      {"action_index": 1.0, "field": "retries", "current_value": 0,
       "suggested_value": 3, "reason": "flaky network"}],
    "questions_for_user": ["Which channel should get it?"]})");
  auto run = pavix({"ai-repair", "notify"}, "Y\n");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out,
            "\n🔍 Analyzing errors in 'notify'...\n\n"
            "Diagnosis:\n  The webhook rejected the message.\n\n"
            "Suggested Fixes:\n"
            "  • Action 0: message\n    Current: hello\n    Suggested: hello world\n"
            "    Reason: clearer\n\n"
            "  • Action 5: message\n    Current: None\n    Suggested: x\n"
            "    Reason: no such action\n\n"
            "  • Action 2: output_file\n    Current: None\n    Suggested: ~/out.txt\n"
            "    Reason: keep a copy\n\n"
            "  • Action 1: webhook_url\n    Current: ********\n    Suggested: ********\n"
            "    Reason: check the URL\n\n"
            "  • Action 1: retries\n    Current: 0\n    Suggested: 3\n    Reason: flaky network\n\n"
            "Apply these fixes? (y/n): "
            "  ⚠ Skipped the fix of action 1 (webhook_url): it holds a masked secret, not the "
            "real value\n"
            "\n✓ Fixes applied successfully!\n"
            "\nAdditional information needed:\n  • Which channel should get it?\n\n");

  // The masked stand-in never replaces the real URL; the index out of range changes nothing.
  Json expected = workflow;
  expected["actions"][0]["message"] = "hello world";
  expected["actions"][1]["retries"] = 3;
  expected["actions"][2]["output_file"] = "~/out.txt";
  EXPECT_EQ(testing::read_text(workflow_file("notify")), to_stored_json(expected));

  Json body = api.bodies().at(0);
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_TRUE(std::string(body["system"])
                  .starts_with("You are a workflow debugger for pavix automation tool."));
  std::string message = user_message(0);
  EXPECT_TRUE(message.starts_with("Workflow that failed:\n{\n  \"id\": \"notify\",")) << message;
  EXPECT_TRUE(has(message, "\n\nExecution result:\n{\n  \"timestamp\": ")) << message;
  EXPECT_TRUE(has(message, "\"status\": \"failure\",\n  \"message\": \"run 1\"")) << message;
  EXPECT_TRUE(
      message.ends_with("\n\nError logs:\nNo additional logs\n\nAnalyze and suggest fixes:"));
  EXPECT_FALSE(has(message, "hook-secret"));

  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "workflow_repaired");
  EXPECT_EQ(sent[0].second["workflow_id"], "notify");
  EXPECT_EQ(sent[0].second["had_error"], true);
}

// The service sees why the runs failed: the failing actions' types and messages, as the engine
// recorded them, with the workflow's secrets masked.
TEST_F(AiRepairTest, SendsTheFailingActionsErrorMessages) {
  api.server().reply("POST", "/api/webhooks/1/hook-secret-7",
                     testing::FakeReply::text("gone", 404));
  store({{"id", "ping"},
         {"triggers", Json::array()},
         {"actions",
          {{{"type", "log_message"}, {"message", "starting"}},
           {{"type", "send_discord"},
            {"webhook_url", api.base_url() + "/api/webhooks/1/hook-secret-7"},
            {"message", "backup done"}}}}});
  auto run = pavix({"run", "ping"});
  ASSERT_EQ(run.exit_code, 0) << run.out;  // partial: one of two failed
  {
    // A run of an earlier version, whose record names no failing action, and one whose message
    // quoted the secret.
    StateManager state("ping");
    state.add_execution_record(
        "failure", "old",
        Json{{"failed_actions",
              {{{"action", 2},
                {"type", "send_discord"},
                {"error", "cannot reach " + api.base_url() + "/api/webhooks/1/hook-secret-7"}}}}});
  }
  auto again = pavix({"run", "ping"});
  ASSERT_EQ(again.exit_code, 0) << again.out;

  api.push_text(R"({"diagnosis": "The webhook is gone.", "suggested_fixes": []})");
  auto repair = pavix({"ai-repair", "ping"});
  ASSERT_EQ(repair.exit_code, 0) << repair.out;
  const std::string message = user_message(0);
  const std::string failed =
      "  Action 2 (send_discord): Failed to send Discord notification: HTTP 404 Not Found\n";
  EXPECT_TRUE(has(message,
                  "\n\nError logs:\nFailing actions of the newest failed runs, newest first:\n"
                  "Run of "))
      << message;
  EXPECT_TRUE(has(message, " (partial):\n" + failed + "Run of ")) << message;
  EXPECT_TRUE(has(message, " (failure):\n  Action 2 (send_discord): cannot reach ********\n"))
      << message;
  // The newest record itself carries them too.
  EXPECT_TRUE(has(message, "\"failed_actions\": [\n")) << message;
  EXPECT_FALSE(has(message, "hook-secret")) << message;

  // The stored record: position, type and message of each failed action only.
  Json history = StateManager("ping").get_execution_history(1);
  EXPECT_EQ(history[0]["details"]["failed_actions"],
            Json::array({{{"action", 2},
                          {"type", "send_discord"},
                          {"error", "Failed to send Discord notification: HTTP 404 Not Found"}}}));
}

TEST_F(AiRepairTest, NothingChangesWithoutYesOrWithAMalformedAnalysis) {
  const std::string before = testing::read_text(workflow_file("notify"));
  struct Case {
    std::string reply;
    std::string input;
    int exit_code;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {R"({"diagnosis": "d", "suggested_fixes": [{"action_index": 0, "field": "message",
          "current_value": "hello", "suggested_value": "x", "reason": "r"}]})",
       "n\n", 0, "Apply these fixes? (y/n): \n"},
      {"The folder does not exist, I think.", "", 0,
       "Diagnosis:\n  Unable to parse AI analysis\n\nNo automatic fixes available.\n\n"},
      {R"({"suggested_fixes": []})", "y\n", 1, "✗ Error: The AI analysis has no 'diagnosis'\n"},
      {R"({"diagnosis": "d", "suggested_fixes": [{"action_index": 0, "field": "message",
          "current_value": "hello", "suggested_value": "x"}]})",
       "y\n", 1, "✗ Error: Suggested fix 1 lacks 'reason'\n"},
      {R"({"diagnosis": "d", "suggested_fixes": [{"action_index": "first", "field": "message",
          "current_value": "hello", "suggested_value": "x", "reason": "r"}]})",
       "y\n", 1, "✗ Error: Suggested fix 1 has an action_index that is not a whole number\n"},
      {R"({"diagnosis": "d", "suggested_fixes": [{"action_index": 0.5, "field": "message",
          "current_value": "hello", "suggested_value": "x", "reason": "r"}]})",
       "y\n", 1, "✗ Error: Suggested fix 1 has an action_index that is not a whole number\n"},
  };
  for (const Case& c : cases) {
    api.push_text(c.reply);
    auto run = pavix({"ai-repair", "notify"}, c.input);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_TRUE(has(run.out, c.shown)) << run.out;
    EXPECT_FALSE(has(run.out, "Fixes applied")) << run.out;
    EXPECT_EQ(testing::read_text(workflow_file("notify")), before) << c.reply;
  }
  EXPECT_TRUE(has(log(), "Error repairing workflow: The AI analysis has no 'diagnosis'"));
}

TEST_F(AiRepairTest, OnlyTheNewestRunDecidesWhetherThereIsAnythingToRepair) {
  store({{"id", "fresh"}, {"actions", Json::array()}});
  auto never_run = pavix({"ai-repair", "fresh"});
  EXPECT_EQ(never_run.exit_code, 0);
  EXPECT_EQ(never_run.out, "✓ Workflow 'fresh' has no errors to repair.\n");

  record_runs("notify", {"success"});  // a failure, then this success
  auto fixed = pavix({"ai-repair", "notify"});
  EXPECT_EQ(fixed.exit_code, 0);
  EXPECT_EQ(fixed.out, "✓ Workflow 'notify' has no errors to repair.\n");

  auto missing = pavix({"ai-repair", "ghost"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "✗ Workflow 'ghost' not found.\n");
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(events().empty());
}

// --- improve -----------------------------------------------------------------------------

TEST_F(AiCommandsTest, ImproveSendsTheNewestTenRunsAndPrintsTheSuggestions) {
  store({{"id", "sorter"}, {"actions", {{{"type", "log_message"}, {"message", "sorting"}}}}});
  std::vector<std::string> statuses;
  for (int i = 0; i < 25; ++i) statuses.push_back(i % 5 == 0 ? "failure" : "success");
  record_runs("sorter", statuses);
  api.push_text(R"({"summary": "Runs well most of the time.",
    "suggestions": [
      {"type": "add_action", "description": "Notify on failure",
       "implementation": "{\"type\": \"send_discord\"}"},
      {"type": "change_schedule", "description": "Run daily", "implementation": ""}],
    "metrics": {"success_rate": "80%", "avg_items_processed": 4, "common_issues": ["timeout"]}})");
  auto run = pavix({"improve", "sorter"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out,
            "\n💡 Analyzing 'sorter' for improvements...\n\n"
            "Summary:\n  Runs well most of the time.\n\n"
            "Performance Metrics:\n"
            "  • success_rate: 80%\n"
            "  • avg_items_processed: 4\n"
            "  • common_issues: ['timeout']\n\n"
            "Improvement Suggestions:\n"
            "\n  1. [add_action] Notify on failure\n"
            "     Implementation: {\"type\": \"send_discord\"}\n"
            "\n  2. [change_schedule] Run daily\n\n");

  Json body = api.bodies().at(0);
  EXPECT_EQ(body["temperature"], 0.5);
  std::string message = user_message(0);
  const std::string history_head = "\n\nExecution history (last 10 runs):\n";
  const std::string summary_head = "\n\nState summary:\n";
  std::size_t from = message.find(history_head);
  std::size_t to = message.find(summary_head);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  Json history =
      Json::parse(message.substr(from + history_head.size(), to - from - history_head.size()));
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history.front()["message"], "run 15");
  EXPECT_EQ(history.back()["message"], "run 24");
  Json summary = Json::parse(message.substr(
      to + summary_head.size(),
      message.size() - to - summary_head.size() - std::string("\n\nSuggest improvements:").size()));
  EXPECT_EQ(summary["execution_count"], 25);

  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "workflow_improved");
  EXPECT_EQ(sent[0].second["workflow_id"], "sorter");
  EXPECT_EQ(sent[0].second["execution_count"], 10);
  // Nothing is changed.
  EXPECT_EQ(stored("sorter")["actions"].size(), 1u);
}

TEST_F(AiCommandsTest, ImproveFallsBackOrFails) {
  store({{"id", "sorter"}, {"actions", Json::array()}});
  struct Case {
    std::string reply;
    int exit_code;
    std::string out_end;
  };
  const std::vector<Case> cases = {
      {"Looks fine to me!", 0,
       "Summary:\n  Unable to generate suggestions\n\nNo specific improvements suggested.\n\n"},
      {R"({"suggestions": []})", 0,
       "Summary:\n  No summary available\n\nNo specific improvements suggested.\n\n"},
      {R"({"summary": "s", "suggestions": [{"type": "add_action"}]})", 1,
       "✗ Error: Suggestion 1 lacks 'description'\n"},
      {R"({"summary": "s", "metrics": ["fast"]})", 1,
       "✗ Error: The AI reply's 'metrics' is not a record\n"},
  };
  for (const Case& c : cases) {
    api.push_text(c.reply);
    auto run = pavix({"improve", "sorter"});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_TRUE(run.out.ends_with(c.out_end)) << run.out;
  }
  auto missing = pavix({"improve", "ghost"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "✗ Workflow 'ghost' not found.\n");
}

}  // namespace
}  // namespace pavix

// The AI assistant and the workflow planner against a local fake Messages API: the messages
// each operation sends, the JSON cut, the fallbacks, the clarification pass and the id choice.
#include <gtest/gtest.h>

#include "ai/assistant.hpp"
#include "ai/planner.hpp"
#include "storage/logger.hpp"
#include "storage/workflow_store.hpp"
#include "support/fake_messages_api.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

// The planner's catalogue of actions; these tests look at the requests, not at the actions.
const Json kNoActions = Json::object();

using ai::pavixAI;
using testing::FakeMessagesApi;
using testing::ScopedEnv;

constexpr const char* kKey = "sk-ant-unit-key-42";

class AiAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override { logger().reopen_for_testing(); }
  void TearDown() override { logger().reopen_for_testing(); }

  pavixAI assistant() {
    ai::MessagesClient::Options options = ai::MessagesClient::default_options();
    options.sleep = [](std::chrono::milliseconds) {};
    return pavixAI(options);
  }
  void config(const Json& settings) {
    testing::write_text(home.pavix_dir() / "config.json", settings.dump(2));
  }
  Json body(std::size_t i) { return api.bodies().at(i); }
  std::string user_message(std::size_t i) { return body(i)["messages"][0]["content"]; }
  std::string log() { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  testing::TempHome home;
  FakeMessagesApi api;
  ScopedEnv key{"ANTHROPIC_API_KEY", kKey};
  ScopedEnv base{"ANTHROPIC_BASE_URL", api.base_url()};
};

TEST(CutJsonObjectTest, TakesTheOutermostBraces) {
  EXPECT_EQ(ai::cut_json_object("Here you go:\n```json\n{\"a\": {\"b\": 1}}\n```\nEnjoy!"),
            (Json{{"a", {{"b", 1}}}}));
  EXPECT_EQ(ai::cut_json_object("{\"text\": \"braces } inside {\"}"),
            (Json{{"text", "braces } inside {"}}));
  for (std::string reply : {"no braces at all", "only { open", "", "close } only"}) {
    try {
      ai::cut_json_object(reply);
      ADD_FAILURE() << reply;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "No JSON found in response") << reply;
    }
  }
  // Both braces, but nothing parsable between them: a parse error, not "no JSON".
  for (std::string reply : {"} reversed {", "{\"a\": }", "{} and {}"}) {
    try {
      ai::cut_json_object(reply);
      ADD_FAILURE() << reply;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()), "No JSON found in response") << reply;
    }
  }
}

TEST_F(AiAssistantTest, PlanPromptListsActionsByNameWithIndentedParameters) {
  config({{"ai_model", "claude-configured"}, {"max_tokens", 1000}, {"temperature", 0.9}});
  api.push_text(R"({"workflow_name": "x", "actions": [{"type": "alpha"}]})");
  Json catalogue = {
      {"zeta", {{"description", "Z does things"}, {"parameters", "{\n  \"folder\": \"~\"\n}"}}},
      {"alpha", {{"description", "A does things"}, {"parameters", ""}}},
  };
  Json plan = assistant().plan_workflow("Tidy up", catalogue,
                                        Json{{"Which folder?", "~/Desk"}, {"How often?", "daily"}});
  EXPECT_EQ(plan["workflow_name"], "x");

  Json sent = body(0);
  EXPECT_EQ(sent["model"], "claude-configured");
  EXPECT_EQ(sent["max_tokens"], 1000);
  EXPECT_EQ(sent["temperature"], 0.3);
  std::string system = sent["system"];
  const std::string docs =
      "Available actions with parameter schemas:\n\n"
      "- alpha: A does things\n"
      "- zeta: Z does things\n"
      "  {\n"
      "    \"folder\": \"~\"\n"
      "  }\n\nTrigger types:\n";
  EXPECT_NE(system.find(docs), std::string::npos) << system;
  EXPECT_TRUE(
      system.starts_with("You are an AI workflow planner for pavix, a CLI automation tool."));
  EXPECT_TRUE(system.ends_with("set \"clarifications_needed\" to empty array."));
  EXPECT_EQ(user_message(0),
            "Instruction: Tidy up\n\nUser provided clarifications:\n- Which folder?: ~/Desk\n- How "
            "often?: daily\n\nGenerate the workflow plan JSON:");
  EXPECT_NE(log().find("AI generated workflow plan with 1 actions"), std::string::npos);
}

TEST_F(AiAssistantTest, OperationsNameTheirOwnTemperatures) {
  config({{"temperature", 0.9}});
  for (int i = 0; i < 6; ++i) api.push_text("{}");
  pavixAI ai = assistant();
  ai.plan_workflow("x", Json::object());
  ai.explain_workflow(Json::object());
  ai.analyze_error(Json::object(), Json::object());
  ai.suggest_improvements(Json::object(), Json::array(), Json::object());
  ai._call_claude("s", "u");
  ai._call_claude("s", "u", 0.0);
  std::vector<double> temperatures;
  for (const Json& b : api.bodies()) temperatures.push_back(b["temperature"]);
  EXPECT_EQ(temperatures, (std::vector<double>{0.3, 0.5, 0.3, 0.5, 0.9, 0.9}));
  EXPECT_EQ(body(0)["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(body(0)["max_tokens"], 4096);
}

TEST_F(AiAssistantTest, UserMessagesOfExplainAnalyzeAndImprove) {
  api.push_text("It tidies.");
  api.push_text(R"({"diagnosis": "d", "suggested_fixes": [], "questions_for_user": []})");
  api.push_text(R"(```json
{"summary": "ok", "suggestions": [], "metrics": {}}
```)");
  pavixAI ai = assistant();
  Json workflow = {{"id", "w"}, {"actions", {{{"type", "log_message"}, {"message", "café"}}}}};
  EXPECT_EQ(ai.explain_workflow(workflow), "It tidies.");
  EXPECT_EQ(user_message(0),
            "Explain this workflow in 2-3 sentences:\n\nInstruction: No instruction\n\n"
            "Triggers: []\n\nActions: [\n  {\n    \"type\": \"log_message\",\n    \"message\": "
            "\"caf\\u00e9\"\n  }\n]\n\nExplanation:");

  Json execution = {{"status", "failure"}, {"message", "boom"}};
  EXPECT_EQ(ai.analyze_error(workflow, execution)["diagnosis"], "d");
  EXPECT_EQ(user_message(1), "Workflow that failed:\n" + to_stored_json(workflow) +
                                 "\n\nExecution result:\n" + to_stored_json(execution) +
                                 "\n\nError logs:\nNo additional logs\n\nAnalyze and suggest "
                                 "fixes:");

  Json history = Json::array();
  for (int i = 0; i < 25; ++i) history.push_back({{"status", "success"}, {"run", i}});
  Json summary = {{"workflow_id", "w"}, {"execution_count", 25}};
  EXPECT_EQ(ai.suggest_improvements(workflow, history, summary)["summary"], "ok");
  Json newest(history.begin() + 15, history.end());
  EXPECT_EQ(user_message(2), "Workflow:\n" + to_stored_json(workflow) +
                                 "\n\nExecution history (last 10 runs):\n" +
                                 to_stored_json(newest) + "\n\nState summary:\n" +
                                 to_stored_json(summary) + "\n\nSuggest improvements:");
}

TEST_F(AiAssistantTest, UnparsableRepliesFailPlansButFallBackForAnalysis) {
  struct Case {
    std::string reply;
    std::string plan_error_start;
  };
  const std::vector<Case> cases = {
      {"Sorry, I cannot help with that.", "No JSON found in response"},
      {"{\"workflow_name\": oops}", "AI returned invalid JSON: "},
  };
  pavixAI ai = assistant();
  for (const Case& c : cases) {
    api.push_text(c.reply);
    try {
      ai.plan_workflow("x", Json::object());
      ADD_FAILURE() << c.reply;
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.plan_error_start)) << e.what();
    }
    api.push_text(c.reply);
    EXPECT_EQ(ai.analyze_error(Json::object(), Json::object()),
              (Json{{"diagnosis", "Unable to parse AI analysis"},
                    {"suggested_fixes", Json::array()},
                    {"questions_for_user", Json::array()}}));
    api.push_text(c.reply);
    EXPECT_EQ(ai.suggest_improvements(Json::object(), Json::array(), Json::object()),
              (Json{{"summary", "Unable to generate suggestions"},
                    {"suggestions", Json::array()},
                    {"metrics", Json::object()}}));
  }
  // A reply with no content blocks is an empty text.
  api.push(FakeMessagesApi::message_reply(Json::array()));
  EXPECT_EQ(ai.explain_workflow(Json::object()), "");
  api.push(FakeMessagesApi::message_reply(Json::array()));
  EXPECT_THROW(
      {
        try {
          ai.plan_workflow("x", Json::object());
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "No JSON found in response");
          throw;
        }
      },
      Error);
}

TEST_F(AiAssistantTest, RequestFailuresCarryTheServicesMessageButNeverTheKey) {
  api.push(FakeMessagesApi::error_reply(401, "authentication_error", "invalid x-api-key"));
  try {
    assistant().explain_workflow(Json::object());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "AI request failed: HTTP 401 authentication_error: invalid x-api-key");
  }
  EXPECT_NE(log().find("Anthropic API error: HTTP 401"), std::string::npos);
  EXPECT_EQ(log().find(kKey), std::string::npos);
}

TEST_F(AiAssistantTest, WithoutAKeyThereIsNoAssistant) {
  ScopedEnv no_key{"ANTHROPIC_API_KEY", ""};
  try {
    assistant();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Anthropic API key not configured. Set with: pavix configure");
  }
  EXPECT_EQ(ai::get_ai_assistant(), nullptr);
  EXPECT_NE(log().find("AI assistant not available: Anthropic API key not configured"),
            std::string::npos);
  try {
    ai::plan_workflow("Back up my files", kNoActions);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "AI assistant is not available. Please configure your Anthropic API key with: "
                 "pavix configure");
  }
  EXPECT_TRUE(api.requests().empty());
}

// --- The planner -------------------------------------------------------------------------

TEST_F(AiAssistantTest, PlannerAsksEachQuestionOnceAndPlansAgain) {
  api.push_text(R"({"workflow_name": "Weekly Expenses!", "triggers": [], "actions": [],
                   "clarifications_needed": ["Which folder?", "Which workbook?"]})");
  api.push_text(R"({"workflow_name": "Weekly Expenses!",
                   "triggers": [{"type": "schedule", "cron": "0 9 * * FRI"}],
                   "actions": [{"type": "extract_pdf_totals", "input_folder": "~/Receipts"}],
                   "clarifications_needed": ["Never asked"]})");
  std::vector<std::string> asked;
  Json workflow =
      ai::plan_workflow("Sum my receipts every Friday", kNoActions, Json::object(), true,
                        [&](const std::string& question) {
                          asked.push_back(question);
                          return asked.size() == 1 ? std::string("~/Receipts") : std::string();
                        });
  EXPECT_EQ(asked, (std::vector<std::string>{"Which folder?", "Which workbook?"}));
  ASSERT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(user_message(1),
            "Instruction: Sum my receipts every Friday\n\nUser provided clarifications:\n- Which "
            "folder?: ~/Receipts\n\nGenerate the workflow plan JSON:");
  EXPECT_EQ(to_stored_json(workflow),
            to_stored_json(Json{
                {"id", "weekly-expenses"},
                {"instruction", "Sum my receipts every Friday"},
                {"triggers", {{{"type", "schedule"}, {"cron", "0 9 * * FRI"}}}},
                {"actions", {{{"type", "extract_pdf_totals"}, {"input_folder", "~/Receipts"}}}},
                {"created_by", "ai"},
                {"clarifications", {{"Which folder?", "~/Receipts"}}}}));
  // Nothing is stored by the planner.
  EXPECT_FALSE(std::filesystem::exists(workflow_path("weekly-expenses")));
}

TEST_F(AiAssistantTest, PlannerWithoutCallbackOrAnswersStillUsesOnePass) {
  const std::string asking = R"({"workflow_name": "a", "clarifications_needed": ["Where?"]})";
  api.push_text(asking);
  Json workflow = ai::plan_workflow("Do a thing", kNoActions);
  EXPECT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(workflow["triggers"], Json::array());
  EXPECT_EQ(workflow["actions"], Json::array());
  EXPECT_EQ(workflow["clarifications"], Json::object());

  // Every answer empty: the second request is still sent, with the same clarifications.
  api.push_text(asking);
  api.push_text(asking);
  ai::plan_workflow("Do a thing", kNoActions, Json::object(), true,
                    [](const std::string&) { return ""; });
  ASSERT_EQ(api.requests().size(), 3u);
  EXPECT_EQ(user_message(2), user_message(1));
  EXPECT_EQ(user_message(1), "Instruction: Do a thing\n\nGenerate the workflow plan JSON:");
}

TEST_F(AiAssistantTest, PlannerChoosesAFreeIdInsideTheWorkflowsFolder) {
  save_workflow(Json{{"id", "weekly-expenses"}});
  struct Case {
    Json name;  // null: the plan has none
    std::string instruction;
    std::string id;
    bool suffixed = false;  // id, "-" and six random hex digits
  };
  const std::vector<Case> cases = {
      {"weekly-expenses", "x", "weekly-expenses", true},
      {"Monthly Report", "x", "monthly-report"},
      {"../x", "x", "x"},
      {"/etc/passwd", "x", "etcpasswd"},
      {Json(), "Back up my photos to the external drive", "back-up-my-photos-to"},
      {"!!!", "Rename scans from the office", "rename-scans-from-the-office"},
  };
  for (const Case& c : cases) {
    Json plan = {{"actions", Json::array()}};
    if (!c.name.is_null()) plan["workflow_name"] = c.name;
    api.push_text(plan.dump());
    std::string id = ai::plan_workflow(c.instruction, kNoActions)["id"];
    if (!c.suffixed) {
      EXPECT_EQ(id, c.id);
      continue;
    }
    ASSERT_EQ(id.size(), c.id.size() + 7) << id;
    EXPECT_TRUE(id.starts_with(c.id + "-")) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", c.id.size() + 1), std::string::npos) << id;
  }
}

TEST_F(AiAssistantTest, PlansThatCannotMakeAWorkflowFail) {
  struct Case {
    std::string plan;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"actions": "move everything"})",
       "The AI plan's 'actions' is not a list of action records"},
      {R"({"actions": ["move_file"]})", "The AI plan's 'actions' is not a list of action records"},
      {R"({"actions": [], "triggers": {"type": "schedule"}})",
       "The AI plan's 'triggers' is not a list of triggers"},
  };
  for (const Case& c : cases) {
    api.push_text(c.plan);
    try {
      ai::plan_workflow("x", kNoActions);
      ADD_FAILURE() << c.plan;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  try {
    ai::plan_workflow("x", kNoActions, Json::object(), /*use_ai=*/false);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "AI planning is required. Pattern matching has been removed.");
  }
  EXPECT_EQ(api.requests().size(), cases.size());
}

}  // namespace
}  // namespace pavix

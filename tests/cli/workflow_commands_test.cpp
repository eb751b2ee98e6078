// `pavix list`, `view`, `delete`, `export` and `import` end to end over hand-written workflow
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

using testing::has;

// Each test gets a fresh TempHome. Workflows are written straight into its workflows folder,
// bypassing `new`, so the commands are checked against exact file contents.
class WorkflowCommandsTest : public ::testing::Test {
 protected:
  fs::path workflow_file(const std::string& id) {
    return home.pavix_dir() / "workflows" / (id + ".json");
  }
  // The file is named by the workflow's "id" and written with to_stored_json, the same text that
  // export and import are compared against below.
  void store(const Json& workflow) {
    testing::write_text(workflow_file(workflow["id"]), to_stored_json(workflow));
  }
  // The templates folder is never created, so a name can only match a stored workflow.
  testing::CliRun pavix(const std::vector<std::string>& args, const std::string& input = "") {
    // No templates: a name is only ever a stored workflow here.
    return testing::run_pavix(home.path(), args, input,
                              {"PAVIX_TEMPLATES_DIR=" + (home.path() / "no-templates").string()});
  }
  testing::TempHome home;
  // A workflow with a secret-looking setting, a non-ASCII instruction and a schedule.
  Json hooked = {{"id", "hooked"},
                 {"instruction", "Tell the café team"},
                 {"triggers", {{{"type", "schedule"}, {"cron", "0 9 * * *"}}}},
                 {"actions",
                  {{{"type", "send_webhook"},
                    {"webhook_url", "https://hooks.example.test/secret-path"},
                    {"message", "done"}}}},
                 {"created_by", "ai"},
                 {"clarifications", Json::object()}};
};

// With no workflows at all, `list` still exits 0.
TEST_F(WorkflowCommandsTest, ListWithoutWorkflows) {
  auto run = pavix({"list"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "\nNo workflows found.\nCreate one with: pavix new \"<instruction>\"\n");
}

// Of the five files, "broken" cannot be parsed and is left out, so four are found. The ID column
// is 35 characters wide, counted in characters, not bytes. "a-café" is 6 characters plus 29
// blanks, and "unknown", shown for the file with no id, is 7 plus 28. The 40-character id is wider
// than the column, so it is printed whole with no blanks. A missing instruction shows as "No
// instruction".
TEST_F(WorkflowCommandsTest, ListPadsIdsByVisibleCharactersAndNeverCutsThem) {
  std::string long_id(40, 'x');
  store({{"id", "b-short"}, {"instruction", "Second"}});
  store({{"id", long_id}, {"instruction", "Long"}});
  store({{"id", "a-café"}});
  testing::write_text(workflow_file("broken"), "{oops");
  testing::write_text(workflow_file("no-id"), R"({"instruction": "Nameless"})");
  auto run = pavix({"list"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  auto line = [](const std::string& id, std::size_t blanks, const std::string& instruction) {
    return id + std::string(blanks, ' ') + " | " + instruction + "\n";
  };
  EXPECT_EQ(run.out, "\n📋 Found 4 workflow(s):\n\n" + line("ID", 33, "INSTRUCTION") +
                         std::string(120, '-') + "\n" + line("unknown", 28, "Nameless") +
                         line("a-café", 29, "No instruction") + line("b-short", 28, "Second") +
                         line(long_id, 0, "Long") +
                         "\n💡 What to do next:\n"
                         "  • View a workflow:  pavix view <workflow_id>\n"
                         "  • Run a workflow:   pavix run <workflow_id>\n"
                         "  • Get AI help:      pavix explain <workflow_id>\n\n");
}

TEST_F(WorkflowCommandsTest, ViewShowsTheWorkflowWithSecretsMasked) {
  store(hooked);
  auto run = pavix({"view", "hooked"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(
      run.out.starts_with("\n📄 Workflow: hooked\n\n{\n  \"id\": \"hooked\",\n"
                          "  \"instruction\": \"Tell the caf\\u00e9 team\",\n"))
      << run.out;
  EXPECT_TRUE(has(run.out, "\"webhook_url\": \"********\""));
  EXPECT_FALSE(has(run.out, "secret-path"));
  EXPECT_TRUE(has(run.out,
                  "  \"clarifications\": {}\n}\n\n💡 Understanding this workflow:\n"
                  "  • Original instruction: \"Tell the café team\"\n"
                  "  • Runs: 1 schedule(s) configured\n  • Actions: 1 steps\n\n"
                  "What to do next:\n  • Run it:     pavix run hooked\n"
                  "  • Explain it: pavix explain hooked\n\n"))
      << run.out;
}

// A template of the same name is set up in another folder. The stored workflow is shown instead,
// without the template's added keys.
TEST_F(WorkflowCommandsTest, AStoredWorkflowHidesATemplateOfTheSameName) {
  fs::path templates = home.path() / "templates";
  testing::write_text(templates / "hooked.json",
                      R"({"description": "T", "workflow": {"id": "hooked"}})");
  store(hooked);
  auto run = testing::run_pavix(home.path(), {"view", "hooked"}, "",
                                {"PAVIX_TEMPLATES_DIR=" + templates.string()});
  EXPECT_TRUE(run.out.starts_with("\n📄 Workflow: hooked\n")) << run.out;
  EXPECT_FALSE(has(run.out, "_is_template"));
}

// An unparsable stored file fails with exit 1, and the same error text is written to
// logs/pavix.log.
TEST_F(WorkflowCommandsTest, ViewErrors) {
  auto missing = pavix({"view", "ghost"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "✗ Workflow or template 'ghost' not found.\n"
            "Use 'pavix list' to see workflows or 'pavix templates' to see templates.\n");

  testing::write_text(workflow_file("broken"), "{oops");
  auto broken = pavix({"view", "broken"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.out.starts_with("✗ Error viewing workflow: ")) << broken.out;
  std::string log = testing::read_text(home.pavix_dir() / "logs" / "pavix.log");
  EXPECT_TRUE(has(log, " - pavix - ERROR - Error viewing workflow: "));
}

// Only the word "yes" confirms, in any case and with surrounding spaces trimmed. "y" and "yes
// please" cancel. Both outcomes exit 0, and the workflow is stored again before each case.
TEST_F(WorkflowCommandsTest, DeleteNeedsTheWordYes) {
  struct Case {
    const char* answer;
    bool deleted;
  } cases[] = {{"y\n", false},          {"no\n", false}, {"\n", false},
               {"yes please\n", false}, {"YES\n", true}, {"  Yes  \n", true}};
  for (const auto& c : cases) {
    store(hooked);
    auto run = pavix({"delete", "hooked"}, c.answer);
    EXPECT_EQ(run.exit_code, 0) << c.answer;
    std::string question =
        "\n⚠ Are you sure you want to delete workflow 'hooked'?\n"
        "  Instruction: Tell the café team\n\nType 'yes' to confirm: ";
    EXPECT_EQ(run.out, question + (c.deleted ? "\n✓ Workflow 'hooked' deleted successfully!\n"
                                             : "✗ Deletion cancelled.\n"))
        << c.answer;
    EXPECT_EQ(fs::exists(workflow_file("hooked")), !c.deleted) << c.answer;
  }
}

// The state is kept, but set aside: a workflow made again under the id starts afresh.
TEST_F(WorkflowCommandsTest, DeleteSetsTheStateAsideAndReportsAMissingWorkflow) {
  // A workflow without an instruction is shown as "N/A" in the question. The state file is renamed
  // rather than removed: its name gains ".deleted-" plus eight digits, a dash and six digits, and
  // its content is kept.
  store({{"id", "plain"}});
  testing::write_text(home.pavix_dir() / "state" / "plain_state.json", "{}");
  auto run = pavix({"delete", "plain"}, "yes\n");
  EXPECT_TRUE(has(run.out, "  Instruction: N/A\n"));
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "state" / "plain_state.json"));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(home.pavix_dir() / "state")) {
    kept.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(plain_state\.json\.deleted-\d{8}-\d{6})")))
      << kept[0];
  EXPECT_EQ(testing::read_text(home.pavix_dir() / "state" / kept[0]), "{}");

  // The second delete finds no workflow file, even though its set-aside state remains, and exits
  // 1.
  auto missing = pavix({"delete", "plain"}, "yes\n");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "✗ Workflow 'plain' not found.\n");
}

// Bare `export` prints only the stored text plus a newline. With -o, "~" is expanded under the
// home. A longer old file is replaced entirely, because the read-back equals the text exactly.
TEST_F(WorkflowCommandsTest, ExportPrintsOnlyTheJsonOrWritesTheFile) {
  store(hooked);
  std::string text = to_stored_json(hooked);

  auto out = pavix({"export", "hooked"});
  EXPECT_EQ(out.exit_code, 0);
  // Secrets included: the user asked for the whole workflow.
  EXPECT_EQ(out.out, text + "\n");

  testing::write_text(home.path() / "exports" / "hooked.json", "old content that is longer");
  auto file = pavix({"export", "hooked", "-o", "~/exports/hooked.json"});
  EXPECT_EQ(file.exit_code, 0);
  fs::path written = home.path() / "exports" / "hooked.json";
  EXPECT_EQ(file.out, "✓ Exported workflow to: " + written.string() + "\n");
  EXPECT_EQ(testing::read_text(written), text);

  // A relative path lands in the home folder, and the new file gets mode 0600.
  auto fresh = pavix({"export", "hooked", "--output", "fresh.json"});
  EXPECT_EQ(fresh.exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "fresh.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = pavix({"export", "ghost"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "✗ Workflow 'ghost' not found\n");

  // A missing parent folder is not created; export fails with exit 1.
  auto no_folder = pavix({"export", "hooked", "-o", "~/nowhere/x.json"});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_TRUE(no_folder.out.starts_with("✗ Error: ")) << no_folder.out;
}

// The existing "hooked" is replaced without any question. A key that export and list never use,
// "extra", is kept, because the file is stored unchanged.
TEST_F(WorkflowCommandsTest, ImportStoresTheFileUnchangedAndReplacesSilently) {
  store({{"id", "hooked"}, {"instruction", "old"}});
  Json imported = hooked;
  imported["extra"] = {{"kept", true}};
  testing::write_text(home.path() / "in" / "hooked.json", imported.dump());
  auto run = pavix({"import", "~/in/hooked.json"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "✓ Imported workflow: hooked\n  Run with: pavix run hooked\n");
  EXPECT_EQ(testing::read_text(workflow_file("hooked")), to_stored_json(imported));

  // What export writes, import takes back.
  ASSERT_EQ(pavix({"export", "hooked", "-o", "round.json"}).exit_code, 0);
  // The stored file is removed, so the import that follows has to recreate it from the exported
  // file alone.
  fs::remove(workflow_file("hooked"));
  ASSERT_EQ(pavix({"import", "round.json"}).exit_code, 0);
  EXPECT_EQ(testing::read_text(workflow_file("hooked")), to_stored_json(imported));
}

// An id that is a number names its file by its text and is stored unchanged; the workflow then
// lists, runs and exports like any other.
TEST_F(WorkflowCommandsTest, ImportTakesANumericId) {
  // The id is the number 42, not the text "42". Its file is named "42.json", and the stored text
  // keeps the number.
  const Json numbered = {{"id", 42},
                         {"instruction", "numbered"},
                         {"actions", {{{"type", "log_message"}, {"message", "forty-two"}}}}};
  testing::write_text(home.path() / "42.json", numbered.dump());
  auto run = pavix({"import", "42.json"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "✓ Imported workflow: 42\n  Run with: pavix run 42\n");
  EXPECT_EQ(testing::read_text(workflow_file("42")), to_stored_json(numbered));

  EXPECT_TRUE(has(pavix({"list"}).out, "42                                  | numbered\n"));
  auto ran = pavix({"run", "42"});
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  EXPECT_TRUE(has(ran.out, "  ✓ 1. log_message: Logged message: forty-two")) << ran.out;
  EXPECT_EQ(pavix({"export", "42"}).out, to_stored_json(numbered) + "\n");
}

// Every refusal exits 1. A top-level array counts as a missing id. "../escape" and "" are refused
// as ids, and a list or null id is named in its printed form, ['a'] or None. Afterwards no file
// has been written outside or inside the workflows folder.
TEST_F(WorkflowCommandsTest, ImportRefusals) {
  testing::write_text(home.path() / "bad.json", "{\"id\": ");
  testing::write_text(home.path() / "array.json", R"([{"id": "a"}])");
  testing::write_text(home.path() / "no-id.json", R"({"instruction": "x"})");
  testing::write_text(home.path() / "escape.json", R"({"id": "../escape"})");
  testing::write_text(home.path() / "empty-id.json", R"({"id": ""})");
  testing::write_text(home.path() / "list-id.json", R"({"id": ["a"]})");
  testing::write_text(home.path() / "null-id.json", R"({"id": null})");
  struct Case {
    const char* file;
    const char* out_start;
  } cases[] = {
      {"~/missing.json", "✗ File not found: ~/missing.json\n"},
      {"bad.json", "✗ Invalid JSON: "},
      {"array.json", "✗ Invalid workflow: missing 'id' field\n"},
      {"no-id.json", "✗ Invalid workflow: missing 'id' field\n"},
      {"escape.json", "✗ Invalid workflow id '../escape'"},
      {"empty-id.json", "✗ Invalid workflow id ''"},
      {"list-id.json", "✗ Invalid workflow: 'id' must be text or a number, not ['a']\n"},
      {"null-id.json", "✗ Invalid workflow: 'id' must be text or a number, not None\n"},
  };
  for (const auto& c : cases) {
    auto run = pavix({"import", c.file});
    EXPECT_EQ(run.exit_code, 1) << c.file;
    EXPECT_TRUE(run.out.starts_with(c.out_start)) << run.out;
  }
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "escape.json"));
  EXPECT_TRUE(!fs::exists(home.pavix_dir() / "workflows") ||
              fs::is_empty(home.pavix_dir() / "workflows"));
}

}  // namespace
}  // namespace pavix

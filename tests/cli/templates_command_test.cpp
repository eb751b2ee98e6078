// `pavix templates` and the template branches of `run` and `view`, end to end, over template
// folders written by the tests and over the templates shipped with the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

using testing::has;

// Each test gets a fresh TempHome, and every run sees only the templates in dir. The fixture never
// creates dir, so a test that writes no template runs against a folder that does not exist.
class TemplatesTest : public ::testing::Test {
 protected:
  // The file name without ".json" is the name that `templates use`, `run` and `view` take. The
  // record is written with an indent of two.
  void write_template(const std::string& name, const Json& record) {
    testing::write_text(dir / (name + ".json"), record.dump(2));
  }
  // The folder-copy template: a variable in the id, a path, a number and a message.
  void write_backup_template() {
    // The default for "days" is the number 30, not text, and answers and defaults are put into the
    // strings as text. "{other}" names no variable, so it stays in the stored message unreplaced.
    write_template("backup",
                   Json{{"name", "Backup"},
                        {"description", "Copy a folder"},
                        {"category", "Backup"},
                        {"variables", {{"folder", "~/Downloads"}, {"days", 30}}},
                        {"workflow",
                         {{"id", "backup"},
                          {"instruction", "Copy {folder} every {days} days"},
                          {"actions", {{{"type", "log_message"}, {"message", "{folder} {other}"}}}},
                          {"created_by", "template"}}}});
  }
  // Standard input is fed the given answers. An empty input ends at the first question, which the
  // end-of-input case below depends on.
  testing::CliRun pavix(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_pavix(home.path(), args, input, {"PAVIX_TEMPLATES_DIR=" + dir.string()});
  }
  // Reads back what `use` or `run` stored, by the expanded workflow id rather than the template
  // name.
  Json stored(const std::string& id) {
    return read_json_file(home.pavix_dir() / "workflows" / (id + ".json"));
  }
  // Returns 0 while no workflow has ever been stored, so "nothing stored" can be checked before
  // the workflows folder exists.
  std::size_t stored_count() {
    fs::path folder = home.pavix_dir() / "workflows";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  // Members are initialised in declaration order. home must stay declared above dir, since dir is
  // built from home.path().
  testing::TempHome home;
  fs::path dir = home.path() / "share" / "templates";
};

// "a-plain" has no name, description or category. The list still shows it under its file name,
// with "No description" and "Category: General", and sorts it before "backup".
TEST_F(TemplatesTest, ListShowsEveryTemplateSortedWithDefaults) {
  write_backup_template();
  write_template("a-plain", Json{{"workflow", {{"id", "p"}}}});
  auto run = pavix({"templates"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out,
            "\n📚 Available Workflow Templates:\n\n"
            "  a-plain\n    No description\n    Category: General\n\n"
            "  backup\n    Copy a folder\n    Category: Backup\n\n"
            "Usage: pavix templates use <template-name>\n");
  // `templates list` is only another spelling of `templates`.
  EXPECT_EQ(pavix({"templates", "list"}).out, run.out);
}

// Three folder states are checked in turn: absent (error, exit 1), present but empty (exit 0 with
// a note), and holding one unreadable file.
TEST_F(TemplatesTest, MissingEmptyAndBrokenFolders) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"templates"}, {"templates", "use", "backup"}}) {
    auto run = pavix(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "✗ No templates found\n");
  }
  fs::create_directories(dir);
  auto empty = pavix({"templates"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "\n📚 Available Workflow Templates:\n\n  No templates available yet\n");

  write_backup_template();
  testing::write_text(dir / "broken.json", "{\"name\": ");
  auto broken = pavix({"templates"});
  EXPECT_EQ(broken.exit_code, 1);
  // One unparsable file fails the whole listing with exit 1, even with a valid template beside it.
  EXPECT_TRUE(broken.out.starts_with("✗ Error: Template 'broken' cannot be read: ")) << broken.out;
}

// Answers are read one line each, in the order folder then days. A blank or all-space line keeps
// the default, and spaces around an answer are trimmed. So "  ~/Desktop  " becomes "~/Desktop" and
// " 7" becomes "7". Typed answers are not echoed, which is why both prompts sit on one output
// line.
TEST_F(TemplatesTest, UseAsksForEachVariableAndStoresTheWorkflow) {
  write_backup_template();
  struct Case {
    std::string answers;
    std::string instruction;
    std::string message;
  } cases[] = {
      {"\n\n", "Copy ~/Downloads every 30 days", "~/Downloads {other}"},
      {"  ~/Desktop  \n45\n", "Copy ~/Desktop every 45 days", "~/Desktop {other}"},
      {"   \n 7\n", "Copy ~/Downloads every 7 days", "~/Downloads {other}"},
      // Quotes and backslashes are kept as typed.
      {"C:\\Users\\me \"x\"\n\n", "Copy C:\\Users\\me \"x\" every 30 days",
       "C:\\Users\\me \"x\" {other}"},
  };
  // All cases share one fixture, so each use overwrites the file the previous case stored.
  for (const auto& c : cases) {
    auto run = pavix({"templates", "use", "backup"}, c.answers);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out,
              "\n📋 Using template: Backup\n   Copy a folder\n\n"
              "Configure template variables:\n  folder [~/Downloads]:   days [30]: \n"
              "✓ Created workflow: backup\n  Run with: pavix run backup\n");
    Json workflow = stored("backup");
    EXPECT_EQ(workflow["instruction"], c.instruction);
    EXPECT_EQ(workflow["actions"][0]["message"], c.message);
    EXPECT_EQ(workflow["created_by"], "template");
  }
  // The fixed id: every use replaced the same workflow.
  EXPECT_EQ(stored_count(), 1u);
}

// The id is itself expanded. The default answer gives "report-ann" and a second answer gives
// another id, so two files exist side by side.
TEST_F(TemplatesTest, IdWithAPlaceholderGivesOneWorkflowPerUse) {
  write_template("per-person", Json{{"name", "P"},
                                    {"description", "D"},
                                    {"variables", {{"who", "ann"}}},
                                    {"workflow", {{"id", "report-{who}"}}}});
  EXPECT_EQ(pavix({"templates", "use", "per-person"}, "\n").exit_code, 0);
  auto second = pavix({"templates", "use", "per-person"}, "bob\n");
  EXPECT_TRUE(has(second.out, "✓ Created workflow: report-bob\n")) << second.out;
  EXPECT_EQ(stored("report-ann")["id"], "report-ann");
  EXPECT_EQ(stored("report-bob")["id"], "report-bob");

  // An answer that would turn the id into a path stores nothing.
  auto escape = pavix({"templates", "use", "per-person"}, "../../evil\n");
  // The expanded id "report-../../evil" is checked before storing, so the count stays at the two
  // earlier workflows.
  EXPECT_EQ(escape.exit_code, 1);
  EXPECT_TRUE(has(escape.out, "✗ Error: Invalid workflow id 'report-../../evil'")) << escape.out;
  EXPECT_EQ(stored_count(), 2u);
}

// Every case below exits 1 with exactly the given output. After all of them the workflows folder
// must still hold nothing.
TEST_F(TemplatesTest, UseRefusesMissingNamesAndIncompleteTemplates) {
  write_backup_template();
  write_template("nameless", Json{{"description", "D"}, {"workflow", {{"id", "n"}}}});
  write_template("no-workflow", Json{{"name", "N"}, {"description", "D"}});
  write_template("no-vars",
                 Json{{"name", "N"}, {"description", "D"}, {"workflow", {{"id", "nv"}}}});
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {{"templates", "use"},
       "",
       "✗ Please specify a template name\n  Usage: pavix templates use <template-name>\n"},
      {{"templates", "use", "nope"},
       "",
       "✗ Template 'nope' not found\n  Run 'pavix templates' to see available templates\n"},
      {{"templates", "use", "../share/templates/backup"},
       "",
       "✗ Template '../share/templates/backup' not found\n"
       "  Run 'pavix templates' to see available templates\n"},
      {{"templates", "use", "nameless"}, "", "✗ Error: Template has no 'name' field\n"},
      {{"templates", "use", "no-workflow"}, "", "✗ Error: Template has no 'workflow' object\n"},
      // Input ends before the last question: nothing is stored.
      {{"templates", "use", "backup"},
       "~/x\n",
       "\n📋 Using template: Backup\n   Copy a folder\n\nConfigure template variables:\n"
       "  folder [~/Downloads]:   days [30]: ✗ Error: end of input\n"},
  };
  for (const auto& c : cases) {
    auto run = pavix(c.args, c.input);
    EXPECT_EQ(run.exit_code, 1) << c.args.back();
    EXPECT_EQ(run.out, c.out);
  }
  // The last case answered the folder question and then hit end of input at days. Nothing is
  // written until every variable has an answer.
  EXPECT_EQ(stored_count(), 0u);

  // A template without "variables" skips the "Configure template variables" block entirely.
  auto no_vars = pavix({"templates", "use", "no-vars"});
  EXPECT_EQ(no_vars.exit_code, 0);
  EXPECT_EQ(no_vars.out,
            "\n📋 Using template: N\n   D\n\n✓ Created workflow: nv\n  Run with: pavix run nv\n");
}

// With --preview, `run` takes every default without prompting. The default "~/Downloads" would
// expand the id to "tidy-~/Downloads", which holds a slash. That id is refused before the preview
// header is printed.
TEST_F(TemplatesTest, RunPreviewStoresTheDefaultsWithoutAsking) {
  // The id holds the folder variable, so the workflow's id differs from the template's name.
  auto write_tidy = [&](const std::string& folder) {
    write_template("tidy",
                   Json{{"name", "Tidy"},
                        {"description", "Tidy"},
                        {"variables", {{"folder", folder}}},
                        {"workflow",
                         {{"id", "tidy-{folder}"},
                          {"actions", {{{"type", "log_message"}, {"message", "{folder}"}}}}}}});
  };
  // A default that makes the id a path is refused before anything is stored or run.
  write_tidy("~/Downloads");
  auto bad = pavix({"run", "tidy", "--preview"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(has(bad.out, "✗ Error executing workflow: Invalid workflow id")) << bad.out;
  EXPECT_FALSE(has(bad.out, "Preview mode"));

  // The template is rewritten in place, so the same name now expands to "tidy-Downloads". That id
  // is both stored and previewed.
  write_tidy("Downloads");
  auto run = pavix({"run", "tidy", "--preview"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(
      run.out.starts_with("\n📚 Using template 'tidy'...\n\n"
                          "✓ Created workflow from template: tidy-Downloads\n\n"))
      << run.out;
  EXPECT_FALSE(has(run.out, "Configure template variables"));
  EXPECT_TRUE(has(run.out, "Workflow: tidy-Downloads"));
  EXPECT_TRUE(has(run.out, "  • Explain workflow: pavix explain tidy-Downloads\n"));
  EXPECT_EQ(stored("tidy-Downloads")["actions"][0]["message"], "Downloads");
}

TEST_F(TemplatesTest, RunAsksThenRunsAndAStoredWorkflowWins) {
  write_backup_template();
  // "~/Music" answers folder and the empty line keeps days at 30. The workflow is stored, then run
  // at once.
  auto run = pavix({"run", "backup"}, "~/Music\n\n");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out,
                  "\n📚 Using template 'backup'...\n\nConfigure template variables:\n"
                  "  folder [~/Downloads]:   days [30]: \n"
                  "✓ Created workflow from template: backup\n\n"))
      << run.out;
  EXPECT_TRUE(has(run.out, "  ✓ 1. log_message: Logged message: ~/Music {other}\n")) << run.out;

  // Now a stored workflow has the name: the template is neither asked for nor used again.
  auto again = pavix({"run", "backup"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_FALSE(has(again.out, "Using template"));
  EXPECT_TRUE(has(again.out, "Logged message: ~/Music {other}"));

  auto missing = pavix({"run", "nothing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "✗ Workflow or template 'nothing' not found.\n"
            "Use 'pavix list' to see workflows or 'pavix templates' to see templates.\n");
}

// `view` prints the template's workflow object with three keys added: _is_template, _template_name
// and _template_description. It stores nothing.
TEST_F(TemplatesTest, ViewShowsATemplateWithoutStoringIt) {
  write_backup_template();
  write_template("bare", Json{{"name", "Bare"}});
  auto run = pavix({"view", "backup"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(
      run.out.starts_with("\n📚 Template: backup\n\nDescription: Copy a folder\n\n{\n"
                          "  \"id\": \"backup\",\n"
                          "  \"instruction\": \"Copy {folder} every {days} days\",\n"))
      << run.out;
  EXPECT_TRUE(has(run.out,
                  "  \"created_by\": \"template\",\n  \"_is_template\": true,\n"
                  "  \"_template_name\": \"backup\",\n"
                  "  \"_template_description\": \"Copy a folder\"\n}\n\n"
                  "💡 Understanding this workflow:\n"
                  "  • Original instruction: \"Copy {folder} every {days} days\"\n"
                  "  • Runs: Manually (no schedule)\n  • Actions: 1 steps\n\n"
                  "What to do next:\n  • Use it:     pavix templates use backup\n"
                  "  • Explain it: pavix explain backup\n\n"))
      << run.out;
  EXPECT_EQ(stored_count(), 0u);

  // "bare" has no workflow or description. The printed object then holds only the three added
  // keys, the description is empty and the instruction is shown as "None".
  auto bare = pavix({"view", "bare"});
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_TRUE(has(bare.out,
                  "Description: \n\n{\n  \"_is_template\": true,\n  \"_template_name\": \"bare\",\n"
                  "  \"_template_description\": \"\"\n}\n"))
      << bare.out;
  EXPECT_TRUE(has(bare.out, "  • Original instruction: \"None\"\n"));
}

// Every text of a JSON value, keys included.
std::vector<std::string> texts_of(const Json& value) {
  std::vector<std::string> texts;
  if (value.is_string()) texts.push_back(value.get<std::string>());
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      texts.push_back(key);
      for (auto& text : texts_of(item)) texts.push_back(std::move(text));
    }
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      for (auto& text : texts_of(item)) texts.push_back(std::move(text));
    }
  }
  return texts;
}

// The templates shipped with the program, found by the binary in the build tree without any
// setting: each expands with its defaults into a workflow of known actions that previews.
TEST(ShippedTemplates, EachExpandsAndPreviews) {
  testing::TempHome home;
  // PAVIX_TEMPLATES_DIR is given an empty value here. That leaves the binary to find its shipped
  // templates by itself, as the comment above describes.
  auto listing = testing::run_pavix(home.path(), {"templates"}, "", {"PAVIX_TEMPLATES_DIR="});
  ASSERT_EQ(listing.exit_code, 0) << listing.out;
  std::vector<std::string> names;
  std::istringstream lines(listing.out);
  // Template names are the lines indented by exactly two spaces. Descriptions and categories have
  // four, and the header and usage lines have none.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  ") && !line.starts_with("   ")) names.push_back(line.substr(2));
  }
  ASSERT_GE(names.size(), 4u) << listing.out;
  // Together, these two checks mean every shipped template sets both a description and a category.
  EXPECT_FALSE(has(listing.out, "No description"));
  EXPECT_FALSE(has(listing.out, "Category: General"));

  const std::vector<std::string> available = {
      "log_message",   "move_files",         "copy_files",     "rename_files",
      "move_to_trash", "extract_pdf_totals", "append_to_excel"};
  for (const auto& name : names) {
    // Each template is expanded with its defaults and previewed in the same home. The workflow
    // file is then read under the template's name, so each shipped template's id must expand to
    // its own name.
    auto run =
        testing::run_pavix(home.path(), {"run", name, "--preview"}, "", {"PAVIX_TEMPLATES_DIR="});
    EXPECT_EQ(run.exit_code, 0) << name << "\n" << run.out;
    EXPECT_TRUE(has(run.out, "✓ Created workflow from template: " + name + "\n")) << run.out;
    EXPECT_TRUE(has(run.out, "✓ Workflow execution completed successfully!")) << run.out;

    Json workflow = read_json_file(home.pavix_dir() / "workflows" / (name + ".json"));
    EXPECT_TRUE(workflow["instruction"].is_string());
    // Every variable was filled in; only the date placeholder of the path helpers is left.
    for (const std::string& piece : texts_of(workflow)) {
      std::string rest = piece;
      // Every "{date}" (six characters) is cut out first, so "~/x-{date}.pdf" becomes "~/x-.pdf".
      // Any "{" still left marks a placeholder that was not filled.
      for (std::size_t at; (at = rest.find("{date}")) != std::string::npos;) rest.erase(at, 6);
      EXPECT_FALSE(has(rest, "{")) << name << ": " << piece;
    }
    // ASSERT ends the test here, so the type check below never walks an empty or missing list.
    ASSERT_FALSE(workflow["actions"].empty()) << name;
    for (const Json& action : workflow["actions"]) {
      std::string type = action["type"];
      EXPECT_NE(std::find(available.begin(), available.end(), type), available.end()) << type;
    }
  }
}

}  // namespace
}  // namespace pavix

/*
 * Checks how templates turn into workflows. expand_template replaces {name} placeholders with the
 * text of the given values in every string and object key of a JSON document, and leaves the
 * document's structure and key order as they were. The fixture points PAVIX_TEMPLATES_DIR at a
 * folder inside a temporary home and restores the old value afterwards. That folder is where
 * template_names lists templates and load_template reads them. create_workflow_from_template
 * expands a record's workflow and stores it under its expanded id, and malformed input of each
 * kind raises Error.
 */
#include "storage/templates.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_home.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

// The instruction of {"instruction": <text>} after expansion with the given values.
std::string expand_text(const std::string& text, const Json& values) {
  // expand_template works on a whole JSON document, so the text is wrapped as the only string of
  // an object and read back after expansion.
  return expand_template(Json{{"instruction", text}}, values)["instruction"].get<std::string>();
}

// In "{{folder}}" only the inner placeholder matches, so the outer braces stay as literal text and
// give "{x}". The unclosed "{folder" matches nothing.
TEST(ExpandTemplate, ReplacesEachPlaceholderByTheValueText) {
  struct Case {
    const char* text;
    Json values;
    const char* expanded;
  } cases[] = {
      {"~/{folder}/Reports and {folder}", {{"folder", "Desktop"}}, "~/Desktop/Reports and Desktop"},
      {"older than {days} days", {{"days", 30}}, "older than 30 days"},
      {"ratio {r}", {{"r", 2.5}}, "ratio 2.5"},
      {"answered {days}", {{"days", "45"}}, "answered 45"},
      // Placeholders that name no variable, and dates for the path helpers, stay.
      {"{unknown} in {date}", {{"folder", "x"}}, "{unknown} in {date}"},
      {"{{folder}}", {{"folder", "x"}}, "{x}"},
      {"{folder", {{"folder", "x"}}, "{folder"},
      // Every value is inserted as text, whatever it holds.
      {"{path}", {{"path", R"(C:\Users\me\"quoted")"}}, R"(C:\Users\me\"quoted")"},
      {"{msg}", {{"msg", "line\nbreak\ttab"}}, "line\nbreak\ttab"},
      {"{name}", {{"name", "café ☕"}}, "café ☕"},
      // One pass: a value that looks like another placeholder is kept as typed.
      {"{a} {b}", {{"a", "{b}"}, {"b", "B"}}, "{b} B"},
      // A variable name that JSON escapes never matches the serialised text.
      {"{café} {naïve}", {{"café", "x"}, {"naïve", "y"}}, "{café} {naïve}"},
      {R"({say "hi"})", {{R"(say "hi")", "x"}}, R"({say "hi"})"},
  };
  // Streaming c.text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(expand_text(c.text, c.values), c.expanded) << c.text;
}

// The crafted value holds quotes and commas that would add a "type" key if it were spliced into
// serialised JSON text. The checks show it lands as one plain string, and the action keeps its own
// keys and the number 3.
TEST(ExpandTemplate, ValuesNeverChangeTheWorkflowStructure) {
  Json workflow = {{"id", "w-{name}"},
                   {"actions", {{{"type", "log_message"}, {"message", "{name}"}, {"count", 3}}}}};
  std::string crafted = R"(x", "type": "move_files", "source_folder": "/)";
  Json expanded = expand_template(workflow, {{"name", crafted}});
  EXPECT_EQ(expanded["id"], "w-" + crafted);
  ASSERT_EQ(expanded["actions"].size(), 1u);
  EXPECT_EQ(expanded["actions"][0],
            (Json{{"type", "log_message"}, {"message", crafted}, {"count", 3}}));
}

// Comparing dump() output checks order as well as content: id, clarifications and list stay in
// their written order. The key "Where is {folder}?" is expanded like a value, and the number 1 is
// left alone.
TEST(ExpandTemplate, KeysAndNestedTextsAreExpandedAndOrderIsKept) {
  Json workflow = Json::parse(
      R"({"id": "t", "clarifications": {"Where is {folder}?": "{folder}"}, "list": ["{folder}", 1]})");
  Json expanded = expand_template(workflow, {{"folder", "~/Downloads"}});
  EXPECT_EQ(expanded.dump(),
            R"({"id":"t","clarifications":{"Where is ~/Downloads?":"~/Downloads"},)"
            R"("list":["~/Downloads",1]})");
}

// Each test gets its own templates folder, set through the environment variable that the template
// functions are expected to read.
class TemplateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = home.path() / "templates";
    fs::create_directories(dir);
    // The earlier value is saved so TearDown can put it back. Without this, the temporary folder
    // would leak into later tests in the same process.
    const char* previous = std::getenv("PAVIX_TEMPLATES_DIR");
    if (previous) previous_dir = previous;
    ::setenv("PAVIX_TEMPLATES_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    if (previous_dir) {
      ::setenv("PAVIX_TEMPLATES_DIR", previous_dir->c_str(), 1);
    } else {
      ::unsetenv("PAVIX_TEMPLATES_DIR");
    }
  }
  testing::TempHome home;
  fs::path dir;
  std::optional<std::string> previous_dir;
};

// Only regular .json files with a non-empty stem are listed, so notes.txt, ".json" and the
// directory folder.json are all left out. "a-b" comes before "a" because the sort is by full file
// name: '-' sorts before '.' in "a-b.json" against "a.json".
TEST_F(TemplateFolderTest, NamesAreSortedByFileName) {
  for (const char* name : {"b.json", "a.json", "a-b.json", "notes.txt", ".json"}) {
    testing::write_text(dir / name, "{}");
  }
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(template_names(), (std::vector<std::string>{"a-b", "a", "b"}));
}

TEST_F(TemplateFolderTest, LoadsOnlyFilesInsideTheFolder) {
  testing::write_text(dir / "good.json", R"({"name": "Good", "workflow": {"id": "g"}})");
  testing::write_text(home.path() / "outside.json", R"({"workflow": {"id": "o"}})");
  EXPECT_EQ((*load_template("good"))["name"], "Good");
  // Each of these names must give an empty optional rather than throw. They cover a name with no
  // file, a climb out of the folder, an empty name, the dot names and a backslash.
  for (const char* name : {"missing", "../outside", "", ".", "..", "a\\b"}) {
    EXPECT_FALSE(load_template(name).has_value()) << name;
  }
}

// Text that is not JSON and a top level that is not an object both throw Error. A "variables"
// value that is a list also throws, while a missing one gives an empty object, and a record with
// no "workflow" throws.
TEST_F(TemplateFolderTest, MalformedTemplatesThrow) {
  testing::write_text(dir / "broken.json", "{not json");
  testing::write_text(dir / "list.json", "[1, 2]");
  EXPECT_THROW(load_template("broken"), Error);
  EXPECT_THROW(load_template("list"), Error);
  EXPECT_THROW(template_variables(Json{{"variables", {1, 2}}}), Error);
  EXPECT_EQ(template_variables(Json::object()), Json::object());
  EXPECT_THROW(create_workflow_from_template(Json{{"name", "x"}}, Json::object()), Error);
}

// The workflow file lands under pavix_dir()/workflows with the expanded id as its name.
TEST_F(TemplateFolderTest, CreatedWorkflowIsStoredUnderItsExpandedId) {
  Json record = {{"workflow", {{"id", "backup-{who}"}, {"instruction", "Back up {who}"}}}};
  Json workflow = create_workflow_from_template(record, {{"who", "ann"}});
  EXPECT_EQ(workflow["id"], "backup-ann");
  EXPECT_TRUE(fs::exists(home.pavix_dir() / "workflows" / "backup-ann.json"));
  // An answer that would make the id a path is refused before anything is written.
  EXPECT_THROW(create_workflow_from_template(record, {{"who", "/../../escape"}}), InvalidIdError);
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "escape.json"));
}

}  // namespace
}  // namespace pavix

/*
 * Tests for slug and id generation, for saving, loading, listing and deleting workflows, and for
 * the modes of the app folders. Tests that touch files create a TempHome first, so every path they
 * use resolves under a temporary home.
 */
#include "storage/workflow_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "storage/app_dirs.hpp"
#include "support/temp_home.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace {

using testing::TempHome;

// The 07777 mask keeps the permission bits along with setuid, setgid and sticky; if stat fails, st
// stays zeroed and the result is 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The cases show the rules: text is lowercased, runs of spaces or punctuation become one hyphen,
// hyphens at the ends are trimmed, underscores and non-ASCII letters are kept, and the slug is cut
// to max. For example, "organize-downloads-folder-by-f" is exactly 30 characters, and "abc def" at
// 4 gives "abc-", then "abc" after trimming.
TEST(Slugify, Cases) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* slug;
  } cases[] = {
      {"  --Hello__World!!  ", 30, "hello__world"},
      {"Résumé Café", 30, "résumé-café"},
      {"Extract totals from PDFs in", 30, "extract-totals-from-pdfs-in"},
      {"Organize downloads folder by file", 30, "organize-downloads-folder-by-f"},
      {"a - - b\t\nc", 30, "a-b-c"},
      {"ÜBER Straße", 30, "über-straße"},
      {"日本語 テキスト", 30, "日本語-テキスト"},
      {"abc def", 4, "abc"},
      {"!!!", 30, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text, c.max), c.slug) << c.text;
}

// The first five words become the slug; once a workflow with that id is saved, the same
// instruction gets a hyphen and six hex digits appended.
TEST(GenerateWorkflowId, FirstFiveWordsAndCollisions) {
  TempHome home;
  EXPECT_EQ(generate_workflow_id("Extract totals from PDFs in ~/Receipts and save to Excel"),
            "extract-totals-from-pdfs-in");
  EXPECT_EQ(generate_workflow_id("Organize downloads folder by file type weekly"),
            "organize-downloads-folder-by-f");

  save_workflow(Json{{"id", "extract-totals-from-pdfs-in"}});
  std::string second =
      generate_workflow_id("Extract totals from PDFs in ~/Receipts and save to Excel");
  EXPECT_TRUE(std::regex_match(second, std::regex("extract-totals-from-pdfs-in-[0-9a-f]{6}")))
      << second;
}

// Input whose slug is empty or as short as "ab" gets eight random hex digits instead.
TEST(GenerateWorkflowId, ShortOrEmptySlugGivesRandomHex) {
  TempHome home;
  for (const char* instruction : {"?!", "ab", "", "  ...  "}) {
    std::string id = generate_workflow_id(instruction);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << instruction << " -> " << id;
  }
}

TEST(WorkflowStore, RefusesIdsThatAreNotFileNames) {
  TempHome home;
  for (const char* id : {"", ".", "..", "a/b", "../x", "a\\b"}) {
    EXPECT_THROW(load_workflow(id), InvalidIdError) << id;
    EXPECT_THROW(delete_workflow(id), InvalidIdError) << id;
    EXPECT_THROW(save_workflow(Json{{"id", id}}), InvalidIdError) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "x.json"));
}

TEST(WorkflowStore, SaveWritesStoredFormPrivatelyAndLoadReadsIt) {
  TempHome home;
  Json workflow = {{"id", "w1"}, {"instruction", "Tidy Café"}, {"actions", Json::array()}};
  auto path = save_workflow(workflow);
  EXPECT_EQ(path, home.pavix_dir() / "workflows" / "w1.json");
  EXPECT_EQ(testing::read_text(path),
            "{\n  \"id\": \"w1\",\n  \"instruction\": \"Tidy Caf\\u00e9\",\n  \"actions\": []\n}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(load_workflow("w1"), workflow);
  EXPECT_FALSE(load_workflow("missing").has_value());
}

TEST(WorkflowStore, SaveWithoutIdFails) {
  TempHome home;
  EXPECT_THROW(save_workflow(Json{{"instruction", "x"}}), Error);
}

TEST(WorkflowStore, MalformedFileFailsLoadButOnlyHidesItselfFromList) {
  TempHome home;
  save_workflow(Json{{"id", "b"}});
  save_workflow(Json{{"id", "a"}});
  testing::write_text(get_workflows_dir() / "broken.json", "{\"id\": ");
  testing::write_text(get_workflows_dir() / "noid.json", "{\"instruction\": \"x\"}");
  testing::write_text(get_workflows_dir() / "notes.txt", "not a workflow");
  EXPECT_THROW(load_workflow("broken"), Error);

  // The unparsable file is skipped and the .txt file is ignored, while the file without an id is
  // listed and sorts first; the broken file is left unchanged.
  auto all = list_workflows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].contains("id"));  // no id sorts as ""
  EXPECT_EQ(all[1]["id"], "a");
  EXPECT_EQ(all[2]["id"], "b");
  EXPECT_EQ(testing::read_text(get_workflows_dir() / "broken.json"), "{\"id\": ");
}

TEST(WorkflowStore, Delete) {
  TempHome home;
  save_workflow(Json{{"id", "gone"}});
  // Deleting returns true only when a file was there, so the second delete returns false.
  EXPECT_TRUE(delete_workflow("gone"));
  EXPECT_FALSE(delete_workflow("gone"));
}

TEST(AppDirs, PermissionsOfAppFolderAreRestoredOthersLeftAlone) {
  TempHome home;
  auto app = get_pavix_dir();
  auto state = get_state_dir();
  ::chmod(app.c_str(), 0700);
  ::chmod(state.c_str(), 0700);
  // Calling the getters again resets the app folder to 0755 but leaves the state folder at the
  // 0700 set above.
  get_pavix_dir();
  get_state_dir();
  EXPECT_EQ(mode_of(app), 0755u);
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(get_workflows_dir()), 0755u);
}

}  // namespace
}  // namespace pavix

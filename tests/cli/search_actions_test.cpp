// The duplicate and search actions end to end through the real binary: a search handing its
// records to deduplicate_files, which trashes the copies, and a report that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::run_pavix;
using testing::write_text;

class SearchActionsCliTest : public ::testing::Test {
 protected:
  // A stored workflow with an id, an instruction and actions, and no triggers.
  void workflow(const std::string& id, const Json& actions) {
    write_text(home.pavix_dir() / "workflows" / (id + ".json"),
               to_stored_json(Json{{"id", id}, {"instruction", "test"}, {"actions", actions}}));
  }
  // The desktop's folders inside the temporary home, whatever the environment says.
  std::vector<std::string> desktop_env() const {
    // Points the desktop's user folders into the temporary home and its system folders at paths
    // under it, so trashing writes into h/.local/share/Trash.
    return {"XDG_DATA_HOME=" + (h / ".local" / "share").string(),
            "XDG_CONFIG_HOME=" + (h / ".config").string(),
            "XDG_DATA_DIRS=" + (h / "no-system-data").string(),
            "XDG_CONFIG_DIRS=" + (h / "no-system-config").string()};
  }
  testing::TempHome home;
  fs::path h = home.path();
};

TEST_F(SearchActionsCliTest, ASearchHandsItsFilesToDeduplicationWhichTrashesTheCopies) {
  // Three pictures with the same contents under different names and folders.
  write_text(h / "Pictures" / "2023" / "beach.jpg", "sand and sea");
  write_text(h / "Pictures" / "2024" / "beach copy.jpg", "sand and sea");
  write_text(h / "Pictures" / "import" / "IMG_0001.jpg", "sand and sea");
  write_text(h / "Pictures" / "notes.txt", "sand and sea");  // not a picture: not searched
  write_text(h / "Pictures" / "other.jpg", "mountains");
  // Sets beach.jpg's access and modification times to an older fixed instant than the other
  // copies; it is the copy expected to stay.
  const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, (h / "Pictures" / "2023" / "beach.jpg").c_str(), old_times, 0);

  workflow(
      "tidy",
      Json::array(
          {{{"type", "find_files"}, {"folder", "~/Pictures"}, {"name_pattern", "*.jpg"}},
           {{"type", "deduplicate_files"}, {"use_previous_data", true}, {"action", "trash"}}}));
  // desktop_env is needed so the trashed copies land in the temporary home.
  auto run = run_pavix(h, {"run", "tidy"}, "", desktop_env());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Only the four .jpg files found by the search are scanned; notes.txt is not.
  EXPECT_TRUE(has(run.out, "  Scanning 4 files for duplicates...\n")) << run.out;
  EXPECT_TRUE(has(run.out, "  ✓ 1. find_files: Found 4 files matching criteria")) << run.out;
  // One group of three identical pictures, so two are removed and one kept.
  EXPECT_TRUE(has(run.out, "  ✓ 2. deduplicate_files: Removed 2 duplicate files")) << run.out;
  EXPECT_EQ(read_text(h / "Pictures" / "2023" / "beach.jpg"), "sand and sea");
  EXPECT_FALSE(fs::exists(h / "Pictures" / "2024" / "beach copy.jpg"));
  EXPECT_FALSE(fs::exists(h / "Pictures" / "import" / "IMG_0001.jpg"));
  EXPECT_TRUE(fs::exists(h / "Pictures" / "notes.txt"));
  EXPECT_TRUE(fs::exists(h / "Pictures" / "other.jpg"));
  // The trash keeps each file under files/ and a .trashinfo record under info/ whose Path line
  // gives where it came from.
  const fs::path trash = h / ".local" / "share" / "Trash";
  EXPECT_EQ(read_text(trash / "files" / "beach copy.jpg"), "sand and sea");
  EXPECT_TRUE(has(read_text(trash / "info" / "IMG_0001.jpg.trashinfo"),
                  "Path=" + (h / "Pictures" / "import" / "IMG_0001.jpg").string()));
}

TEST_F(SearchActionsCliTest, AReportThatCannotBeWrittenFailsTheAction) {
  write_text(h / "Docs" / "a.txt", "a");
  // The output folder does not exist, so writing the report fails; hash_file still runs after it.
  workflow("report", Json::array({{{"type", "file_metadata_extractor"},
                                   {"input_folder", "~/Docs"},
                                   {"output_file", "~/missing/folder/meta.json"}},
                                  {{"type", "hash_file"}, {"file_path", "~/Docs/a.txt"}}}));
  auto run = run_pavix(h, {"run", "report"});
  // One failed and one successful action make the status partial.
  EXPECT_TRUE(has(run.out, "  Status: partial\n")) << run.out;
  EXPECT_TRUE(
      has(run.out, "  ✗ 1. file_metadata_extractor: Action execution failed: cannot write " +
                       (h / "missing" / "folder" / "meta.json").string()))
      << run.out;
  EXPECT_TRUE(has(run.out, "  ✓ 2. hash_file: Generated SHA256 hash")) << run.out;
  // The digest printed for a.txt's contents must match this fixed value.
  EXPECT_TRUE(
      has(run.out, "\nSHA256: ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb\n"))
      << run.out;
}

}  // namespace
}  // namespace pavix

// The archive module and file encryption through the real binary: packing and unpacking names
// in several scripts under the C locale, and a password that no output, preview or log shows.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::run_pavix;
using testing::write_text;

class ArchiveActionsCliTest : public ::testing::Test {
 protected:
  void workflow(const std::string& id, const Json& actions) {
    testing::store_workflow(h, id, actions);
  }
  testing::TempHome home;
  fs::path h = home.path();
};

TEST_F(ArchiveActionsCliTest, NamesInEveryScriptSurviveTheCLocale) {
  const std::vector<std::string> names = {"Résumé.txt", "日本語.txt", "Ελληνικά.txt",
                                          "emoji 🎉.txt"};
  for (const std::string& name : names) write_text(h / "Docs" / "Über" / name, name);
  workflow("pack", Json::array({{{"type", "compress_files"},
                                 {"source", "~/Docs/Über"},
                                 {"output_file", "~/out/über.zip"}},
                                {{"type", "compress_files"},
                                 {"source", "~/Docs/Über"},
                                 {"format", "tar.gz"},
                                 {"output_file", "~/out/über.tar.gz"}},
                                {{"type", "extract_archive"},
                                 {"archive_file", "~/out/über.zip"},
                                 {"destination", "~/from-zip"}},
                                {{"type", "extract_archive"},
                                 {"archive_file", "~/out/über.tar.gz"},
                                 {"destination", "~/from-tar"}}}));
  auto run = run_pavix(h, {"run", "pack"}, "", {"LANG=C", "LC_ALL=C"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "extract_archive: Extracted 4 files from über.zip")) << run.out;
  for (const std::string& name : names) {
    EXPECT_EQ(read_text(h / "from-zip" / "über" / "Über" / name), name) << name;
    EXPECT_EQ(read_text(h / "from-tar" / "über.tar" / "Über" / name), name) << name;
  }
  ProcessResult unzip = run_process({"/usr/bin/unzip", "-t", (h / "out" / "über.zip").string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out;
  EXPECT_TRUE(has(unzip.out, "Über/日本語.txt")) << unzip.out;
}

TEST_F(ArchiveActionsCliTest, PasswordIsNeverShown) {
  const std::string password = "Tr0ub4dor&3-never-shown";
  write_text(h / "Private" / "diary.txt", "dear diary");
  workflow(
      "lock",
      Json::array(
          {{{"type", "encrypt_files"}, {"input_folder", "~/Private"}, {"password", password}}}));
  auto preview = run_pavix(h, {"run", "lock", "--preview"});
  ASSERT_EQ(preview.exit_code, 0) << preview.out;
  EXPECT_TRUE(has(preview.out, "password: ")) << preview.out;
  auto run = run_pavix(h, {"run", "lock"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "encrypt_files: Encrypted 1 files")) << run.out;
  EXPECT_TRUE(fs::exists(h / "Private_encrypted" / "diary.txt.enc"));
  for (const std::string& text : {preview.out, preview.err, run.out, run.err,
                                  read_text(home.pavix_dir() / "logs" / "pavix.log"),
                                  read_text(home.pavix_dir() / "state" / "lock_state.json")}) {
    EXPECT_FALSE(has(text, password)) << text;
  }
}

}  // namespace
}  // namespace pavix

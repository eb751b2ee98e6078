// The desktop module's GIO functions. GIO reads HOME and the XDG folders once per process and
// keeps them, so every call runs in a forked child (run_in_child) that points them at a temporary
// home first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string_view>

#include "actions/files/file_actions.hpp"
#include "actions/files/search_actions.hpp"
#include "desktop/desktop.hpp"
#include "engine/module_abi.hpp"
#include "support/child_process.hpp"
#include "support/fake_browser.hpp"
#include "support/temp_home.hpp"

// Declared with C linkage so the test can call the module's exported manifest function directly.
extern "C" const pavix::ModuleManifest* pavix_module_manifest();

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using testing::ChildOutcome;
using testing::run_in_child;

class DesktopModuleTest : public ::testing::Test {
 protected:
  // The FreeDesktop home trash folder inside the temporary home.
  fs::path trash() const { return home.path() / ".local" / "share" / "Trash"; }
  testing::TempHome home;
};

TEST_F(DesktopModuleTest, ManifestNamesBothFunctionsAndTheTrashingActions) {
  const ModuleManifest* manifest = pavix_module_manifest();
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->abi_version, kModuleAbiVersion);
  EXPECT_STREQ(manifest->name, "desktop");
  // Handlers and functions are checked by index, so their order in the manifest is part of what is
  // tested.
  ASSERT_EQ(manifest->handlers.size(), 2u);
  EXPECT_STREQ(manifest->handlers[0].type, "move_to_trash");
  EXPECT_EQ(manifest->handlers[0].handler, &actions::move_to_trash);
  EXPECT_STREQ(manifest->handlers[1].type, "deduplicate_files");
  EXPECT_EQ(manifest->handlers[1].handler, &actions::deduplicate_files);
  ASSERT_EQ(manifest->functions.size(), 2u);
  EXPECT_STREQ(manifest->functions[0].name, "open_url");
  // Functions are stored with their type erased; casting back to each typed pointer lets them be
  // compared with the desktop functions themselves.
  EXPECT_EQ(reinterpret_cast<decltype(desktop::kOpenUrl)::Pointer>(manifest->functions[0].function),
            &desktop::open_url);
  EXPECT_STREQ(manifest->functions[1].name, "trash_file");
  EXPECT_EQ(
      reinterpret_cast<decltype(desktop::kTrashFile)::Pointer>(manifest->functions[1].function),
      &desktop::trash_file);
}

TEST_F(DesktopModuleTest, TrashedFileLandsInTheHomeTrashWithItsOriginalPath) {
  fs::path folder = home.path() / "Documents";
  fs::path file = folder / "old report.txt";
  write_text(file, "contents to keep");

  // The child exits 0 only when trash_file returns true; message carries its text back to the
  // parent.
  ChildOutcome outcome = run_in_child(home.path(), [&](std::string& message) {
    return desktop::trash_file(file, message) ? 0 : 1;
  });
  ASSERT_EQ(outcome.exit_code, 0) << outcome.message;
  // A successful call leaves message empty.
  EXPECT_EQ(outcome.message, "");

  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(folder));
  fs::path trashed = trash() / "files" / "old report.txt";
  ASSERT_TRUE(fs::exists(trashed));
  EXPECT_EQ(read_text(trashed), "contents to keep");
  // Each trashed file gets a .trashinfo file beside it, starting with the [Trash Info] header.
  std::string info = read_text(trash() / "info" / "old report.txt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  // The original path, percent-encoded as FreeDesktop trash info files write it.
  std::string encoded = (folder / "old%20report.txt").string();
  // The space in "old report.txt" is written as %20.
  EXPECT_NE(info.find("\nPath=" + encoded + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
}

TEST_F(DesktopModuleTest, SecondFileOfTheSameNameIsKeptBesideTheFirst) {
  for (const char* folder : {"a", "b"}) write_text(home.path() / folder / "same.txt", folder);
  ChildOutcome outcome = run_in_child(home.path(), [&](std::string& message) {
    // && stops at the first failure, so exit 0 means both calls succeeded; the second same.txt
    // needs a different name in files, giving two entries.
    return desktop::trash_file(home.path() / "a" / "same.txt", message) &&
                   desktop::trash_file(home.path() / "b" / "same.txt", message)
               ? 0
               : 1;
  });
  ASSERT_EQ(outcome.exit_code, 0) << outcome.message;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(trash() / "files")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST_F(DesktopModuleTest, FailureReportsGiosReasonAndNeverDeletes) {
  fs::path file = home.path() / "keep.txt";
  write_text(file, "still here");
  // A plain file where the trash folder should be: GIO cannot create the trash.
  write_text(trash(), "not a folder");

  ChildOutcome outcome = run_in_child(home.path(), [&](std::string& message) {
    return desktop::trash_file(file, message) ? 0 : 1;
  });
  // With no usable trash the call returns false with a reason, and the file stays where it was.
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_FALSE(outcome.message.empty());
  EXPECT_EQ(read_text(file), "still here");

  // A path that does not exist is also a failure with a non-empty message.
  ChildOutcome missing = run_in_child(home.path(), [&](std::string& message) {
    return desktop::trash_file(home.path() / "no-such-file", message) ? 0 : 1;
  });
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_FALSE(missing.message.empty());
}

TEST_F(DesktopModuleTest, OpenUrlStartsTheDefaultHandlerWithTheAddress) {
  // The fake browser records the URL it is asked to open inside the temporary home.
  testing::install_fake_browser(home.path());
  // The query holds & and a comma, which must arrive unchanged.
  const std::string url = "https://example.test/authorize?client_id=1&scope=a,b";
  ChildOutcome outcome =
      run_in_child(home.path(), [&](std::string&) { return desktop::open_url(url) ? 0 : 1; });
  ASSERT_EQ(outcome.exit_code, 0);

  EXPECT_EQ(testing::url_opened_by_fake_browser(home.path()), url);
}

TEST_F(DesktopModuleTest, OpenUrlWithoutAnyHandlerIsFalse) {
  // No fake browser is installed here, so no default handler exists and open_url returns false.
  ChildOutcome outcome = run_in_child(home.path(), [&](std::string&) {
    return desktop::open_url("https://example.test/") ? 0 : 1;
  });
  EXPECT_EQ(outcome.exit_code, 1);
}

}  // namespace
}  // namespace pavix

// encrypt_files on real folders: the `.enc` files decrypt with python3-cryptography given the
// key derived by hashlib, the default output folders, replaced outputs, the counts, and a
// password that never reaches the terminal or the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include "actions/files/file_actions.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::run_python;
using testing::write_text;

// Decrypts each token file with the key derived from the password by hashlib, printing the
// plain texts in order.
const char* kDecrypt = R"PY(
import base64, hashlib, json, sys
from cryptography.fernet import Fernet
key = base64.urlsafe_b64encode(hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), b"pavix-file-encryption-v1", 100000, 32))
print(json.dumps([Fernet(key).decrypt(open(p, "rb").read()).decode() for p in sys.argv[2:]]))
)PY";

// The password goes first on the helper's command line and the paths follow. The result is a JSON
// array of plain texts in the order the files were given.
Json decrypt(const std::string& password, const std::vector<fs::path>& files) {
  std::vector<std::string> args{password};
  for (const auto& file : files) args.push_back(file.string());
  return run_python(kDecrypt, args);
}

// Needs nothing beyond the shared action-test setup.
class EncryptFilesTest : public testing::ActionTest {};

TEST_F(EncryptFilesTest, FolderIsEncryptedIntoASiblingFolderThatDecrypts) {
  write_text(h / "sensitive" / "report.pdf", "quarterly numbers");
  write_text(h / "sensitive" / "notes.txt", "");
  fs::create_directories(h / "sensitive" / "sub");  // matched by "*": counted, not encrypted
  write_text(h / "sensitive" / "sub" / "deep.txt", "not a direct entry");

  // No pattern is given, so the default pattern also matches the sub folder, while deep.txt inside
  // it is never reached.
  ActionResult result = run(&actions::encrypt_files,
                            {{"input_folder", "~/sensitive"}, {"password", "correct horse"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Encrypted 2 files");
  // The announced count of 3 includes sub. The result and the closing line count only the two
  // files actually encrypted.
  EXPECT_TRUE(has(out, "  🔒 Encrypting 3 files...")) << out;
  EXPECT_TRUE(has(out, "  ✓ Encrypted: report.pdf")) << out;
  EXPECT_TRUE(has(out, "  ✓ Encrypted 2 files")) << out;
  const fs::path output = h / "sensitive_encrypted";
  EXPECT_EQ(result.data["encrypted_count"], 2);
  EXPECT_EQ(result.data["output_folder"], output.string());
  ASSERT_EQ(result.data["files"].size(), 2u);
  for (const Json& record : result.data["files"]) {
    const fs::path original = record["original"].get<std::string>();
    // Each output is the original's file name plus ".enc", placed in the sibling folder named
    // after the input with "_encrypted".
    EXPECT_EQ(record["encrypted"], (output / (original.filename().string() + ".enc")).string());
    // "size" is the original file's size, not the size of the token.
    EXPECT_EQ(record["size"], fs::file_size(original));
  }
  EXPECT_EQ(testing::tree_listing(output),
            (std::vector<std::string>{"notes.txt.enc", "report.pdf.enc"}));
  // Both files decrypt with a single key derived from the password, and the empty file gives back
  // an empty text.
  EXPECT_EQ(decrypt("correct horse", {output / "report.pdf.enc", output / "notes.txt.enc"}),
            Json::array({"quarterly numbers", ""}));
  // The originals are untouched.
  EXPECT_EQ(read_text(h / "sensitive" / "report.pdf"), "quarterly numbers");
}

// Fernet tokens differ from run to run even for one key. The check is that the old and new tokens
// both decrypt with the same password while the output file is replaced.
TEST_F(EncryptFilesTest, ASecondRunReplacesTheOutputWithANewTokenUnderTheSameKey) {
  write_text(h / "docs" / "a.txt", "first");
  const Json action = {{"input_folder", "~/docs"},
                       {"output_folder", "~/vault"},
                       {"pattern", "*.txt"},
                       {"password", "pw"}};
  ASSERT_TRUE(run(&actions::encrypt_files, action).success);
  const std::string first = read_text(h / "vault" / "a.txt.enc");
  write_text(h / "docs" / "a.txt", "second");
  ASSERT_TRUE(run(&actions::encrypt_files, action).success);
  EXPECT_NE(read_text(h / "vault" / "a.txt.enc"), first);
  // The first token is kept aside because the second run overwrote its file.
  write_text(h / "old.enc", first);
  EXPECT_EQ(decrypt("pw", {h / "vault" / "a.txt.enc", h / "old.enc"}),
            Json::array({"second", "first"}));
  EXPECT_EQ(testing::tree_listing(h / "vault"), std::vector<std::string>{"a.txt.enc"});
}

// A plain absolute string and a {"path"} record are both accepted and the missing ~/gone is
// skipped. Every output goes to an "encrypted" folder beside the first file, even two.txt from
// another folder.
TEST_F(EncryptFilesTest, PreviousStepsFilesGoToAnEncryptedFolderBesideTheFirst) {
  write_text(h / "in" / "one.txt", "1");
  write_text(h / "other" / "two.txt", "2");
  ActionResult result =
      run(&actions::encrypt_files,
          {{"use_previous_data", true},
           {"password", "pw"},
           {"data", {(h / "in" / "one.txt").string(), {{"path", "~/other/two.txt"}}, "~/gone"}}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["output_folder"], (h / "in" / "encrypted").string());
  EXPECT_EQ(decrypt("pw", {h / "in" / "encrypted" / "one.txt.enc",
                           h / "in" / "encrypted" / "two.txt.enc"}),
            Json::array({"1", "2"}));
}

// Both inputs map to same.txt.enc. The first is written, the second is logged as an error, and the
// count is 1.
TEST_F(EncryptFilesTest, TwoFilesOfOneNameNeverShareAnOutput) {
  write_text(h / "a" / "same.txt", "from a");
  write_text(h / "b" / "same.txt", "from b");
  ActionResult result = run(&actions::encrypt_files, {{"use_previous_data", true},
                                                      {"password", "pw"},
                                                      {"output_folder", "~/out"},
                                                      {"data", {"~/a/same.txt", "~/b/same.txt"}}});
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.data["encrypted_count"], 1);
  EXPECT_EQ(decrypt("pw", {h / "out" / "same.txt.enc"}), Json::array({"from a"}));
  EXPECT_TRUE(has(log(), "Error encrypting " + (h / "b" / "same.txt").string())) << log();
}

// With no input folder, the working directory is used and the output goes to an "_encrypted"
// folder inside it.
TEST_F(EncryptFilesTest, WorkingFolderIsEncryptedIntoAnUnderscoreFolderInsideIt) {
  write_text(h / "cwd" / "x.txt", "x");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir((h / "cwd").c_str()), 0);
  ActionResult result = run(&actions::encrypt_files, {{"password", "pw"}, {"pattern", "*.txt"}});
  // The old directory is restored before any assertion on the result, because a failing ASSERT
  // would return from the test and leave the process in the other directory.
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(decrypt("pw", {h / "cwd" / "_encrypted" / "x.txt.enc"}), Json::array({"x"}));
}

TEST_F(EncryptFilesTest, RefusalsWriteNothing) {
  write_text(h / "docs" / "a.txt", "a");
  struct Case {
    Json action;
    std::string message;
  };
  // An empty password counts as missing. The not-found message keeps the path as written with its
  // tilde, and the last case has only missing previous entries.
  const std::vector<Case> cases = {
      {{{"input_folder", "~/docs"}}, "Must specify 'password'"},
      {{{"input_folder", "~/docs"}, {"password", ""}}, "Must specify 'password'"},
      {{{"input_folder", "~/nowhere"}, {"password", "pw"}}, "Input folder not found: ~/nowhere"},
      {{{"input_folder", "~/docs"}, {"password", "pw"}, {"pattern", "*.pdf"}},
       "No files found matching pattern '*.pdf'"},
      {{{"use_previous_data", true}, {"password", "pw"}, {"data", {"~/gone.txt"}}},
       "No valid files found in previous action data"},
  };
  for (const Case& c : cases) {
    ActionResult result = run(&actions::encrypt_files, c.action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  // No refusal creates the default output folder.
  EXPECT_FALSE(fs::exists(h / "docs_encrypted"));
}

TEST_F(EncryptFilesTest, PasswordAppearsNowhere) {
  const std::string password = "hunter2-very-secret";
  write_text(h / "docs" / "a.txt", "a");
  // A folder placed where a.txt.enc would go makes its write fail, while the run as a whole still
  // succeeds with a count of 0.
  fs::create_directories(h / "docs_encrypted");
  // An output that cannot be written makes the action log an error: the log still holds no
  // password.
  fs::create_directories(h / "docs_encrypted" / "a.txt.enc");
  ActionResult result =
      run(&actions::encrypt_files, {{"input_folder", "~/docs"}, {"password", password}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.data["encrypted_count"], 0);
  EXPECT_TRUE(has(log(), "Error encrypting")) << log();
  // The password must be absent from every channel: the log, the output stream, the message and
  // the result data.
  EXPECT_FALSE(has(log(), password));
  EXPECT_FALSE(has(out, password));
  EXPECT_FALSE(has(result.message, password));
  EXPECT_FALSE(has(result.data.dump(), password));
}

}  // namespace
}  // namespace pavix

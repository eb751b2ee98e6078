// mail_merge_local on real template and CSV files under a temporary HOME.
#include <gtest/gtest.h>

#include <fstream>

#include "actions/documents/document_generation.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

class MailMergeTest : public testing::ActionTest {
 protected:
  ActionResult merge(const std::string& text, const std::string& csv, const Json& extra = {}) {
    std::ofstream(h / "letter.txt", std::ios::binary) << text;
    std::ofstream(h / "people.csv", std::ios::binary) << csv;
    Json settings = {{"type", "mail_merge_local"},
                     {"template_file", "~/letter.txt"},
                     {"data_file", "~/people.csv"},
                     {"output_folder", "~/Merged"}};
    for (const auto& [key, value] : extra.items()) settings[key] = value;
    return run(&actions::mail_merge_local, settings);
  }
  std::string merged(int k, const std::string& ext = "txt") {
    return testing::tree(output)["merged_" + std::to_string(k) + "." + ext];
  }
  fs::path output = h / "Merged";
};

TEST_F(MailMergeTest, BothPlaceholderFormsGiveTheBareValue) {
  ActionResult result = merge("Dear {{name}},\nDear {name},\n{unknown} {{city}} é\n",
                              "name,city\nAlice,{name}\nBob\n");
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Created 2 merged document(s)");
  EXPECT_EQ(
      result.data.dump(),
      Json({{"merged_count", 2},
            {"documents", {(output / "merged_1.txt").string(), (output / "merged_2.txt").string()}},
            {"output_folder", output.string()}})
          .dump());
  EXPECT_EQ(out,
            "\n  ✉️  Mail Merge\n\n  ✓ Created merged_1.txt\n  ✓ Created merged_2.txt\n");
  // A value is not read again as a placeholder; a short row gives empty values.
  EXPECT_EQ(merged(1), "Dear Alice,\nDear Alice,\n{unknown} {name} é\n");
  EXPECT_EQ(merged(2), "Dear Bob,\nDear Bob,\n{unknown}  é\n");
}

TEST_F(MailMergeTest, OutputFormatIsOnlyAnExtension) {
  ASSERT_TRUE(merge("Hi {name}", "name\nA\n", {{"output_format", "pdf"}}).success);
  EXPECT_EQ(merged(1, "pdf"), "Hi A");
  for (const char* bad : {"../../x", "t/xt", "", "txt.", "tx t"}) {
    ActionResult result = merge("Hi", "name\nA\n", {{"output_format", bad}});
    EXPECT_FALSE(result.success) << bad;
    EXPECT_TRUE(has(result.message, "output_format must be a plain extension")) << result.message;
  }
  EXPECT_EQ(testing::tree_listing(output), (std::vector<std::string>{"merged_1.pdf"}));
}

TEST_F(MailMergeTest, RequiredSettingsMissingFilesAndATemplateThatIsNotText) {
  EXPECT_EQ(run(&actions::mail_merge_local, {{"type", "mail_merge_local"}}).message,
            "template_file, data_file, and output_folder are required");
  std::ofstream(h / "people.csv") << "name\nA\n";
  EXPECT_EQ(run(&actions::mail_merge_local, {{"type", "mail_merge_local"},
                                             {"template_file", "~/none.txt"},
                                             {"data_file", "~/people.csv"},
                                             {"output_folder", "~/Merged"}})
                .message,
            "Template does not exist: " + (h / "none.txt").string());
  EXPECT_THROW(merge(std::string("\xff\xfe bad"), "name\nA\n"), std::exception);
}

}  // namespace
}  // namespace pavix

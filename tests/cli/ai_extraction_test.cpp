// extract_text_with_ai in the real program, handing its records to the next action: a document
// counts as processed only once that action has taken the records, so every answer reaches it
// exactly once.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_messages_api.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

TEST(AiExtraction, DocumentsAreProcessedOnlyWhenTheNextActionTookTheirRecords) {
  testing::TempHome home;
  testing::MarkedMessagesApi service;
  service.answer("doc-", "the answer");
  testing::write_text(home.path() / "Docs" / "a.txt", "doc-a");
  testing::write_text(home.path() / "Docs" / "b.txt", "doc-b");
  const std::vector<std::string> environment = {"ANTHROPIC_API_KEY=sk-ant-test-key",
                                                "ANTHROPIC_BASE_URL=" + service.base_url()};
  const Json extract = {{"type", "extract_text_with_ai"}, {"input_folder", "~/Docs"}};
  auto store = [&](const Json& consumer) {
    testing::store_workflow(home.path(), "ask", Json::array({extract, consumer}));
  };

  // The consumer fails: the answers are asked for again on the next run.
  store({{"type", "compare_files"},
         {"use_previous_data", true},
         {"file1", "~/missing1.txt"},
         {"file2", "~/missing2.txt"}});
  testing::CliRun failed = testing::run_pavix(home.path(), {"run", "ask"}, "", environment);
  EXPECT_TRUE(testing::has(failed.out, "✗ 2. compare_files")) << failed.out;
  EXPECT_EQ(service.bodies().size(), 2u);

  store({{"type", "log_message"}, {"use_previous_data", true}, {"message", "took them"}});
  testing::CliRun taken = testing::run_pavix(home.path(), {"run", "ask"}, "", environment);
  EXPECT_EQ(taken.exit_code, 0) << taken.out;
  EXPECT_EQ(service.bodies().size(), 4u);

  testing::CliRun again = testing::run_pavix(home.path(), {"run", "ask"}, "", environment);
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_TRUE(testing::has(again.out, "No new files to process")) << again.out;
  EXPECT_EQ(service.bodies().size(), 4u);
}

}  // namespace
}  // namespace pavix

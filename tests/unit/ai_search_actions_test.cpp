// find_similar_files and find_related against a local stand-in for the Messages API that answers
// each request by what it asks about: the requests each action sends, which answers count as a
// score, the threshold, order and cut, the report, files that cannot be read, and the refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "actions/files/search_actions.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/action_test.hpp"
#include "support/fake_messages_api.hpp"
#include "support/pdf_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::FakeMessagesApi;
using testing::FakeReply;
using testing::has;
using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

class AiSearchTest : public testing::ActionTest {
 protected:
  AiSearchTest() : ActionTest("ai-search-test") {}

  // The user message sent about the file whose marker it holds.
  std::string message_about(const std::string& marker) {
    for (const Json& body : service.bodies()) {
      const std::string message = body["messages"][0]["content"];
      if (has(message, marker)) return message;
    }
    return "(none)";
  }
  testing::MarkedMessagesApi service;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-ant-test-key"};
  ScopedEnv base{"ANTHROPIC_BASE_URL", service.base_url()};
};

TEST_F(AiSearchTest, SimilarFilesOnlyANumberCountsAsAScore) {
  const std::string reference = "Lease agreement. " + std::string(3000, 'R');
  write_text(h / "Docs" / "lease.txt", reference);
  // Each candidate's answer, and whether it is recorded (threshold 0.7).
  struct Case {
    const char* file;
    const char* answer;
    bool kept;
  };
  const Case cases[] = {
      {"plain.txt", "0.85", true},
      {"worded.txt", "Score: 0.85", false},
      {"spaced.txt", " 0.9\n", true},
      {"one.txt", "1", true},
      {"point.txt", ".75", true},
      {"exponent.txt", "8.5e-1", true},
      {"nan.txt", "nan", false},
      {"inf.txt", "inf", false},
      {"suffix.txt", "0.95 (very)", false},
      {"negative.txt", "-0.5", false},
      {"empty.txt", "", false},
      {"below.txt", "0.69", false},
      {"sub/at.txt", "0.7", true},
  };
  for (const Case& c : cases) {
    const std::string marker = std::string("doc-") + c.file;
    write_text(h / "Docs" / c.file, marker + " body");
    service.answer(marker, c.answer);
  }
  write_text(h / "Docs" / "broken.txt", "doc-broken");
  service.fail("doc-broken", 400, "that went wrong");

  ActionResult result = run(&actions::find_similar_files, {{"reference_file", "~/Docs/lease.txt"},
                                                           {"search_folder", "~/Docs"},
                                                           {"max_results", 10},
                                                           {"output_file", "~/similar.json"}});
  ASSERT_TRUE(result.success) << result.message;

  // One request per candidate, the reference not among them: the fixed model, ten tokens, no
  // system prompt or temperature, the texts cut to 1000 characters.
  const std::vector<Json> bodies = service.bodies();
  EXPECT_EQ(bodies.size(), std::size(cases) + 1);
  for (const Json& body : bodies) {
    EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(body["max_tokens"], 10);
    EXPECT_FALSE(body.contains("system"));
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_EQ(body["messages"].size(), 1u);
  }
  EXPECT_EQ(message_about("doc-plain.txt"),
            "On a scale of 0.0 to 1.0, how similar are these two documents in content and "
            "meaning?\nReturn only a number.\n\nDocument 1:\n" +
                reference.substr(0, 1000) + "\n\nDocument 2:\ndoc-plain.txt body\n");

  // Highest first; equal scores keep the walk order.
  std::vector<std::pair<std::string, double>> kept;
  for (const Json& record : result.data["similar_files"]) {
    kept.emplace_back(fs::path(record["file"].get<std::string>()).lexically_relative(h / "Docs"),
                      record["similarity"].get<double>());
  }
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept[0], (std::pair<std::string, double>{"one.txt", 1.0}));
  EXPECT_EQ(kept[1], (std::pair<std::string, double>{"spaced.txt", 0.9}));
  EXPECT_EQ(std::set<std::string>({kept[2].first, kept[3].first}),
            (std::set<std::string>{"plain.txt", "exponent.txt"}));
  EXPECT_EQ(kept[3].second, 0.85);
  EXPECT_EQ(kept[4], (std::pair<std::string, double>{"point.txt", 0.75}));
  EXPECT_EQ(kept[5], (std::pair<std::string, double>{"sub/at.txt", 0.7}));
  EXPECT_EQ(result.message, "Found 6 similar file(s)");
  EXPECT_EQ(result.data["similar_files_count"], 6);
  EXPECT_EQ(read_json_file(h / "similar.json"), result.data["similar_files"]);
  EXPECT_EQ(result.data["output_file"], (h / "similar.json").string());

  EXPECT_TRUE(has(out, "\n  🔍 Similarity Finder\n  Reference: lease.txt\n\n")) << out;
  EXPECT_TRUE(has(out, "  ✓ plain.txt: 0.85\n")) << out;
  EXPECT_TRUE(has(out, "  ✓ at.txt: 0.70\n")) << out;
  EXPECT_FALSE(has(out, "worded.txt")) << out;
  EXPECT_TRUE(has(out, "\n\n  💾 Saved results to " + (h / "similar.json").string() + "\n"));
  EXPECT_TRUE(has(log(), "Error checking broken.txt: HTTP 400 api_error: that went wrong"))
      << log();

  // max_results cuts after sorting.
  ActionResult two = run(&actions::find_similar_files, {{"reference_file", "~/Docs/lease.txt"},
                                                        {"search_folder", "~/Docs"},
                                                        {"max_results", 2},
                                                        {"similarity_threshold", 0.8}});
  ASSERT_EQ(two.data["similar_files"].size(), 2u);
  EXPECT_EQ(two.data["similar_files"][1]["similarity"], 0.9);
  EXPECT_TRUE(two.data["output_file"].is_null());
}

TEST_F(AiSearchTest, SimilarFilesReadOnlyTheStartOfEachText) {
  // The reference: a PDF of two pages, whose texts are joined with a space.
  testing::write_pdf(h / "ref.pdf", {testing::text_page({"First page words"}),
                                     testing::text_page({"Second page words"})});
  const fs::path docs = h / "Docs";
  fs::create_directories(docs);
  // 64 GB of nothing: read to its end, it would never finish.
  {
    int fd = ::open((docs / "huge.log").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
    ::close(fd);
  }
  // Bytes that do not decode are dropped; a character split across two reads stays whole.
  write_text(docs / "latin.txt", "doc-latin caf\xc3\xa9 \xff\xfe ok");
  write_text(docs / "split.txt", "doc-split" + std::string(8182, '\xff') + "\xc3\xa9nd");
  service.answer("doc-latin", "0.1");
  service.answer("doc-split", "0.1");
  service.answer(std::string(1000, '\0'), "0.1");

  ActionResult result = run(&actions::find_similar_files,
                            {{"reference_file", "~/ref.pdf"}, {"search_folder", "~/Docs"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(service.bodies().size(), 3u);
  const std::string latin = message_about("doc-latin");
  EXPECT_TRUE(has(latin, "Document 1:\nFirst page words Second page words\n\nDocument 2:"))
      << latin;
  EXPECT_TRUE(has(latin, "Document 2:\ndoc-latin caf\xc3\xa9  ok\n")) << latin;
  EXPECT_TRUE(has(message_about("doc-split"), "Document 2:\ndoc-split\xc3\xa9nd\n"));

  // A reference PDF that cannot be read ends the action (the registry reports it).
  write_text(h / "bad.pdf", "%PDF-1.4 not really");
  EXPECT_THROW(run(&actions::find_similar_files,
                   {{"reference_file", "~/bad.pdf"}, {"search_folder", "~/Docs"}}),
               std::exception);
}

TEST_F(AiSearchTest, RelatedFilesAreJudgedByNameAndPath) {
  write_text(h / "Tax" / "2024" / "w2.pdf", "not sent");
  write_text(h / "Tax" / "receipts.zip", "not sent");
  write_text(h / "Tax" / "holiday.jpg", "not sent");
  service.answer("Filename: w2.pdf", "0.5");
  service.answer("Filename: receipts.zip", "0.8\n");
  service.answer("Filename: holiday.jpg", "0.49");

  ActionResult result =
      run(&actions::find_related,
          {{"query", "tax 2024"}, {"search_folder", "~/Tax"}, {"output_file", "~/related.json"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(message_about("Filename: w2.pdf"),
            "Is this file related to the query: \"tax 2024\"?\nRate relevance on scale 0.0-1.0. "
            "Return only a number.\n\nFile: Filename: w2.pdf, Path: 2024/w2.pdf\n");
  EXPECT_EQ(result.message, "Found 2 related file(s)");
  EXPECT_EQ(result.data,
            (Json{{"query", "tax 2024"},
                  {"related_count", 2},
                  {"files",
                   {{{"file", (h / "Tax" / "receipts.zip").string()}, {"relevance", 0.8}},
                    {{"file", (h / "Tax" / "2024" / "w2.pdf").string()}, {"relevance", 0.5}}}}}));
  EXPECT_EQ(read_json_file(h / "related.json"), result.data["files"]);
  EXPECT_TRUE(has(out, "\n  🔍 Related Files Finder\n  Query: 'tax 2024'\n\n")) << out;
  EXPECT_TRUE(has(out, "  ✓ w2.pdf: 0.50\n")) << out;
}

TEST_F(AiSearchTest, AtMostFiftyFilesAreAskedAbout) {
  for (int i = 0; i < 55; ++i) write_text(h / "Many" / ("f" + std::to_string(i)), "x");
  service.answer("Filename: f", "0.2");
  ActionResult result =
      run(&actions::find_related, {{"query", "anything"}, {"search_folder", "~/Many"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(service.bodies().size(), 50u);
  EXPECT_EQ(result.message, "Found 0 related file(s)");
}

TEST_F(AiSearchTest, RefusalsComeBeforeAnyRequest) {
  write_text(h / "Docs" / "a.txt", "a");
  struct Case {
    HandlerFunction handler;
    Json settings;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&actions::find_similar_files,
       {{"search_folder", "~/Docs"}},
       "reference_file and search_folder are required"},
      {&actions::find_similar_files,
       {{"reference_file", "~/nope.txt"}, {"search_folder", "~/Docs"}},
       "Reference file does not exist: " + (h / "nope.txt").string()},
      {&actions::find_similar_files,
       {{"reference_file", "~/Docs/a.txt"}, {"search_folder", "~/Gone"}},
       "Search folder does not exist: " + (h / "Gone").string()},
      {&actions::find_related,
       {{"query", ""}, {"search_folder", "~/Docs"}},
       "query and search_folder are required"},
      {&actions::find_related,
       {{"query", "q"}, {"search_folder", "~/Gone"}},
       "Folder does not exist: " + (h / "Gone").string()},
  };
  for (const Case& c : cases) {
    ActionResult result = run(c.handler, c.settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }

  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  ActionResult similar = run(&actions::find_similar_files,
                             {{"reference_file", "~/Docs/a.txt"}, {"search_folder", "~/Docs"}});
  EXPECT_EQ(similar.message, "Anthropic API key not configured");
  EXPECT_TRUE(has(out, "Similarity Finder"));
  ActionResult related = run(&actions::find_related, {{"query", "q"}, {"search_folder", "~/Docs"}});
  EXPECT_EQ(related.message, "Anthropic API key not configured");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(service.bodies().empty());
}

}  // namespace
}  // namespace pavix

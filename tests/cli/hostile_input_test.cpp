// What a hostile or unlucky user can hand pavix: workflow files nested without end, secrets in
// every shape, links and special files where its files or outputs go, control characters in
// names, a file action pointed at the home folder, a download cut off by Ctrl-C. Each is met with
// a clear message, nothing outside is touched, and nothing is shown that should not be.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "support/cli_runner.hpp"
#include "support/eventually.hpp"
#include "support/fake_messages_api.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeHttpServer;
using testing::FakeMessagesApi;
using testing::FakeReply;
using testing::has;
using testing::read_text;

// A workflow file that nests its action list 100,000 levels deep (about 200 KB).
std::string deeply_nested_workflow(const std::string& id) {
  return R"({"id": ")" + id + R"(", "triggers": [{"type": "schedule", "cron": "* * * * *"}], )" +
         R"("actions": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
}

class HostileInputTest : public ::testing::Test {
 protected:
  ~HostileInputTest() override {
    // A daemon a test started is never left behind, pass or fail.
    try {
      pid_t pid = static_cast<pid_t>(std::stol(read_text(home.pavix_dir() / "daemon.pid")));
      if (pid > 0 && has(read_text(fmt::format("/proc/{}/cmdline", pid)), "start-daemon")) {
        ::kill(pid, SIGKILL);
      }
    } catch (const std::exception&) {
    }
  }

  fs::path workflow_file(const std::string& id) const {
    return home.pavix_dir() / "workflows" / (id + ".json");
  }
  void store(const Json& workflow) {
    testing::write_text(workflow_file(workflow["id"]), to_stored_json(workflow));
  }
  testing::CliRun pavix(const std::vector<std::string>& args,
                        std::vector<std::string> environment = {}) {
    environment.push_back("PAVIX_TEMPLATES_DIR=" + (home.path() / "no-templates").string());
    environment.push_back("DO_NOT_TRACK=1");
    return testing::run_pavix(home.path(), args, "", environment);
  }
  std::string app_log() const { return read_text(home.pavix_dir() / "logs" / "pavix.log"); }
  std::size_t runs_recorded(const std::string& id) const {
    try {
      return read_json_file(home.pavix_dir() / "state" / (id + "_state.json"))
          .value("execution_history", Json::array())
          .size();
    } catch (const std::exception&) {
      return 0;
    }
  }

  testing::TempHome home;
};

TEST_F(HostileInputTest, DeeplyNestedFilesAreRefusedWithAClearMessage) {
  testing::write_text(workflow_file("deep"), deeply_nested_workflow("deep"));
  testing::write_text(home.path() / "deep-import.json", deeply_nested_workflow("imported"));
  const std::vector<std::vector<std::string>> commands = {
      {"view", "deep"},
      {"run", "deep"},
      {"run", "deep", "--preview"},
      {"export", "deep"},
      {"import", (home.path() / "deep-import.json").string()}};
  for (const auto& args : commands) {
    auto run = pavix(args);
    EXPECT_EQ(run.exit_code, 1) << args[0] << "\n" << run.out << run.err;
    EXPECT_TRUE(has(run.out, "JSON nested deeper than the 256 levels allowed")) << run.out;
  }
  EXPECT_FALSE(fs::exists(workflow_file("imported")));
  auto list = pavix({"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_TRUE(has(list.out, "No workflows found.")) << list.out;
  EXPECT_TRUE(has(app_log(), "Error loading workflow from " + workflow_file("deep").string() +
                                 ": JSON nested deeper than the 256 levels allowed"));
}

TEST_F(HostileInputTest, TheDaemonLogsANestedWorkflowAndKeepsTheOthersFiring) {
  const Json every_minute = Json::array({{{"type", "schedule"}, {"cron", "* * * * *"}}});
  for (const char* id : {"tick", "turns-deep"}) {
    store({{"id", id},
           {"triggers", every_minute},
           {"actions", Json::array({{{"type", "log_message"}, {"message", "tick"}}})}});
  }
  testing::write_text(workflow_file("born-deep"), deeply_nested_workflow("born-deep"));
  const std::vector<std::string> fast = {"PAVIX_DAEMON_TIME_SCALE=120"};
  ASSERT_EQ(pavix({"start-daemon"}, fast).exit_code, 0);
  ASSERT_TRUE(eventually([&] { return runs_recorded("turns-deep") >= 1; }));

  // Replaced by a nested file while scheduled: its firings fail, the daemon lives on.
  testing::write_text(workflow_file("turns-deep"), deeply_nested_workflow("turns-deep"));
  ASSERT_TRUE(eventually([&] {
    return has(app_log(), "Scheduled execution of 'turns-deep' completed with status: failure");
  }));
  const std::size_t ticks = runs_recorded("tick");
  EXPECT_TRUE(eventually([&] { return runs_recorded("tick") > ticks + 1; }));
  EXPECT_TRUE(has(app_log(), "Error loading workflow from " + workflow_file("born-deep").string() +
                                 ": JSON nested deeper than the 256 levels allowed"));
  EXPECT_EQ(pavix({"stop-daemon"}).exit_code, 0);
}

TEST_F(HostileInputTest, SecretsAreMaskedInViewPreviewRunOutputTheLogAndAiRequests) {
  FakeMessagesApi api;
  api.server().reply("GET", "/api", FakeReply::json(R"({"ok": true})"));
  api.push_text("It calls an API and logs a line.");
  const std::string port = std::to_string(api.server().port());
  // Every secret holds the word SECRET, which must appear nowhere.
  store(
      {{"id", "secrets"},
       {"instruction", "Call the API"},
       {"actions",
        {{{"type", "http_request"},
          {"url", "http://alice:SECRET-pw@127.0.0.1:" + port + "/api?token=SECRET-q&page=1"},
          {"headers",
           {{"X-API-Key", "SECRET-h1"}, {"Authorization", "Bearer SECRET-h2"}, {"Accept", "*/*"}}},
          {"accessToken", "SECRET-k1"},
          {"client_secret", "SECRET-k2"}},
         {{"type", "log_message"},
          {"message", "posted to https://hooks.slack.com/services/T0/B0/SECRET-slack"},
          {"url", "https://discord.com/api/webhooks/1/SECRET-discord"},
          {"api-key", "SECRET-k3"}}}}});

  std::vector<std::string> ai = {"ANTHROPIC_API_KEY=sk-test",
                                 "ANTHROPIC_BASE_URL=" + api.base_url()};
  auto view = pavix({"view", "secrets"});
  auto preview = pavix({"run", "secrets", "--preview"});
  auto run = pavix({"run", "secrets"});
  auto explain = pavix({"explain", "secrets"}, ai);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  ASSERT_EQ(explain.exit_code, 0) << explain.out;
  ASSERT_EQ(api.server().requests().at(0).header("X-API-Key"), "SECRET-h1");
  ASSERT_EQ(api.bodies().size(), 1u);
  const std::string body = api.bodies()[0].dump();

  struct Shown {
    const char* where;
    std::string text;
  } places[] = {{"view", view.out},
                {"preview", preview.out},
                {"run", run.out},
                {"log", app_log()},
                {"AI request", body}};
  for (const auto& place : places) {
    EXPECT_FALSE(has(place.text, "SECRET")) << place.where << ":\n" << place.text;
  }
  EXPECT_TRUE(has(view.out, "\"url\": \"http://alice:********@127.0.0.1:" + port +
                                "/api?token=********&page=1\""))
      << view.out;
  EXPECT_TRUE(has(view.out, "\"url\": \"https://discord.com/api/webhooks/********\""));
  EXPECT_TRUE(has(preview.out, "      accessToken: ********\n")) << preview.out;
  EXPECT_TRUE(has(run.out, "Logged message: posted to https://hooks.slack.com/********"))
      << run.out;
  EXPECT_TRUE(has(app_log(), "GET request to http://alice:********@127.0.0.1:" + port));
  EXPECT_TRUE(has(body, "********"));
}

TEST_F(HostileInputTest, ExportWritesSpecialFilesInPlaceAndNeverReplacesALink) {
  store({{"id", "w"}, {"instruction", "x"}, {"actions", Json::array()}});
  const std::string stored = read_text(workflow_file("w"));
  const fs::path outside = home.path() / "outside.json";
  testing::write_text(outside, "outside bytes");
  fs::create_symlink(outside, home.path() / "link.json");

  auto refused = pavix({"export", "w", "-o", "~/link.json"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(has(refused.out, "✗ Error: cannot write " + (home.path() / "link.json").string() +
                                   ": it is a symbolic link"))
      << refused.out;
  EXPECT_TRUE(fs::is_symlink(home.path() / "link.json"));
  EXPECT_EQ(read_text(outside), "outside bytes");

  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reader = std::async(std::launch::async, [&] { return read_text(fifo); });
  EXPECT_EQ(pavix({"export", "w", "-o", fifo.string()}).exit_code, 0);
  EXPECT_EQ(reader.get(), stored);
  EXPECT_TRUE(fs::is_fifo(fifo));

  auto to_stdout = pavix({"export", "w", "-o", "/dev/stdout"});
  EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.out;
  EXPECT_EQ(to_stdout.out, stored + "✓ Exported workflow to: /dev/stdout\n");
  EXPECT_EQ(pavix({"export", "w", "-o", "/dev/null"}).exit_code, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // Without -o the stored text, tokens and all, goes out exactly as it is.
  EXPECT_EQ(pavix({"export", "w"}).out, stored + "\n");
}

TEST_F(HostileInputTest, ControlCharactersAreShownEscapedAndTheLogKeepsOneLinePerEntry) {
  const std::string evil = "evil\n2025-01-01 00:00:00,000 - pavix - ERROR - forged\x1b[2J.txt";
  testing::write_text(home.path() / "in" / evil, "x");
  store({{"id", "names"},
         {"instruction", "Move \x1b]0;owned\x07 files\nnow"},
         {"actions",
          {{{"type", "move_files"}, {"source_folder", "~/in"}, {"destination_folder", "~/out"}},
           {{"type", "log_message"}, {"message", "done with\nforged line"}}}}});
  auto list = pavix({"list"});
  EXPECT_TRUE(has(list.out, " | Move \\x1b]0;owned\\x07 files\\nnow\n")) << list.out;
  auto run = pavix({"run", "names"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(fs::exists(home.path() / "out" / evil));
  EXPECT_TRUE(has(run.out, "  ✓ 2. log_message: Logged message: done with\\nforged line\n"))
      << run.out;
  for (const std::string& out : {list.out, run.out}) {
    EXPECT_FALSE(has(out, "\x1b")) << out;
    EXPECT_FALSE(has(out, "\x07")) << out;
  }
  const std::string log = app_log();
  EXPECT_FALSE(has(log, "\x1b"));
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = log.substr(start, end - start);
    EXPECT_TRUE(line.starts_with("20") && has(line, " - pavix - ")) << line;
    EXPECT_FALSE(line.starts_with("2025-01-01 00:00:00,000")) << line;
  }
}

TEST_F(HostileInputTest, AFileActionOverTheHomeFolderLeavesHiddenAndPavixFilesAlone) {
  for (const char* file : {"notes.txt", "Documents/report.txt", ".bashrc", ".ssh/id_rsa"}) {
    testing::write_text(home.path() / file, file);
  }
  store({{"id", "sweep"},
         {"instruction", "Sweep my home"},
         {"actions",
          {{{"type", "move_files"}, {"source_folder", "~"}, {"destination_folder", "~/Sorted"}}}}});
  auto run = pavix({"run", "sweep"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "move_files: Moved 2 files")) << run.out;
  for (const char* file : {"Sorted/notes.txt", "Sorted/report.txt", ".bashrc", ".ssh/id_rsa"}) {
    EXPECT_TRUE(fs::exists(home.path() / file)) << file;
  }
  EXPECT_TRUE(fs::exists(workflow_file("sweep")));
  EXPECT_TRUE(has(pavix({"list"}).out, "sweep"));
}

TEST_F(HostileInputTest, AnInterruptedDownloadLeavesNoTemporaryFile) {
  FakeHttpServer server;
  server.reply("GET", "/big.bin",
               FakeReply::bytes(std::string(1 << 20, 'x')).in_pieces(4096, 200ms));
  const std::string id = "download-" + std::to_string(::getpid());
  store({{"id", id},
         {"actions",
          {{{"type", "download_file"},
            {"url", server.url("/big.bin")},
            {"output_file", "~/dl/big.bin"}}}}});
  auto part_file_exists = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(home.path() / "dl", ec), end; !ec && it != end; ++it) {
      if (has(it->path().filename().string(), ".part-")) return true;
    }
    return false;
  };
  std::thread interrupter([&] {
    if (!eventually(part_file_exists)) return;
    if (pid_t pid = testing::find_run_process(id); pid > 0) ::kill(pid, SIGINT);
  });
  auto run = pavix({"run", id});
  interrupter.join();
  EXPECT_EQ(run.exit_code, 130) << run.out;
  EXPECT_TRUE(fs::is_empty(home.path() / "dl"));
}

}  // namespace
}  // namespace pavix

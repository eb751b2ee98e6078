/*
 * Tests the usage counters kept in analytics.json in the application folder. Each tracked event
 * updates them, with monthly counters that reset when the month changes. A counters file that
 * cannot be read is set aside and a new one started. Telemetry is switched off by a marker file or
 * by DO_NOT_TRACK. CaptureTest points the deployment file, named by PAVIX_DEPLOYMENT_FILE, at a
 * local fake server, and checks what is sent and that sending never gets in the way of counting.
 */
#include "analytics/usage_analytics.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "support/fake_http_server.hpp"
#include "support/temp_home.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

// Builds a local date at noon. tm_isdst = -1 lets mktime choose daylight saving time, and noon
// keeps a one-hour shift from moving the date into another day.
Clock::time_point local_time(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

class UsageAnalyticsTest : public ::testing::Test {
 protected:
  // Reads the file afresh on each call, so each check sees what is on disk after the last event.
  Json counters() { return read_json_file(home.pavix_dir() / "analytics.json"); }
  testing::TempHome home;
};

TEST_F(UsageAnalyticsTest, FirstEventWritesEveryKeyInOrder) {
  track_event_at("workflow_created", Json{{"used_ai", true}}, local_time(2026, 3, 5));
  Json record = counters();
  std::vector<std::string> keys;
  // items() yields keys in stored order, so this checks the order of keys in the file, not only
  // the set.
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"first_run", "total_workflows_created", "total_workflows_run",
                                      "total_ai_extractions", "total_emails_sent", "commands_used",
                                      "last_active", "current_month", "monthly_workflows_created",
                                      "monthly_workflow_executions"}));
  EXPECT_EQ(record["total_workflows_created"], 1);
  EXPECT_EQ(record["monthly_workflows_created"], 1);
  EXPECT_EQ(record["current_month"], "2026-03");
  // Nothing is sent without a capture endpoint, so no device id is needed yet.
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "device_id"));
}

TEST_F(UsageAnalyticsTest, MonthChangeResetsTheMonthlyCountersOnly) {
  // Trace: two runs and one creation fall in January. The February run resets the monthly counters
  // first and then counts itself, so monthly executions is 1 and monthly creations 0. The totals
  // keep 2 runs and 1 creation.
  track_event_at("workflow_run", Json::object(), local_time(2026, 1, 30));
  track_event_at("workflow_created", Json::object(), local_time(2026, 1, 30));
  track_event_at("workflow_explained", Json::object(), local_time(2026, 1, 31));
  track_event_at("email_sent", Json::object(), local_time(2026, 1, 31));
  track_event_at("workflow_run", Json::object(), local_time(2026, 2, 1));
  Json record = counters();
  EXPECT_EQ(record["current_month"], "2026-02");
  EXPECT_EQ(record["total_workflows_run"], 2);
  EXPECT_EQ(record["total_workflows_created"], 1);
  EXPECT_EQ(record["monthly_workflow_executions"], 1);
  EXPECT_EQ(record["monthly_workflows_created"], 0);
  EXPECT_EQ(record["total_ai_extractions"], 0);
  EXPECT_EQ(record["total_emails_sent"], 0);
}

TEST_F(UsageAnalyticsTest, CommandCountsAndEventsWithoutCounters) {
  track_event("command_used", Json{{"command", "list"}});
  track_event("command_used", Json{{"command", "list"}});
  // An event with no command property is counted as "unknown". workflows_listed changes no
  // counter.
  track_event("command_used");
  track_event("workflows_listed", Json{{"count", 3}});
  EXPECT_EQ(counters()["commands_used"], (Json{{"list", 2}, {"unknown", 1}}));
}

// The unreadable file is renamed to a name that begins "analytics.json.corrupt-" with its text
// unchanged. Counting then starts afresh at 1.
TEST_F(UsageAnalyticsTest, UnreadableCountersAreKeptAsideAndCountingGoesOn) {
  testing::write_text(home.pavix_dir() / "analytics.json", "{broken");
  track_event("workflow_run");
  EXPECT_EQ(counters()["total_workflows_run"], 1);
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(home.pavix_dir())) {
    // rfind(prefix, 0) == 0 is a starts-with test.
    if (entry.path().filename().string().rfind("analytics.json.corrupt-", 0) == 0) {
      kept = testing::read_text(entry.path()) == "{broken";
    }
  }
  EXPECT_TRUE(kept);
}

// DO_NOT_TRACK=1 turns telemetry off and 0 does not. The empty marker file turns it off regardless
// of its content. Environment changes are process-wide, so the variable is unset before the end of
// the test.
TEST_F(UsageAnalyticsTest, OptOutByMarkerOrDoNotTrack) {
  EXPECT_TRUE(is_telemetry_enabled());
  ::setenv("DO_NOT_TRACK", "1", 1);
  EXPECT_FALSE(is_telemetry_enabled());
  ::setenv("DO_NOT_TRACK", "0", 1);
  EXPECT_TRUE(is_telemetry_enabled());
  ::unsetenv("DO_NOT_TRACK");
  testing::write_text(home.pavix_dir() / "telemetry_disabled", "");
  EXPECT_FALSE(is_telemetry_enabled());
  EXPECT_FALSE(get_usage_stats()["telemetry_enabled"].get<bool>());
}

// The first call stores a 36-character id and later calls return the stored one. A stored file's
// surrounding whitespace and newline are trimmed away on reading.
TEST_F(UsageAnalyticsTest, DeviceIdIsMadeOnceAndReadBackTrimmed) {
  std::string id = get_device_id();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(get_device_id(), id);
  testing::write_text(home.pavix_dir() / "device_id", "  fixed-id\n");
  EXPECT_EQ(get_device_id(), "fixed-id");
}

// Events sent to a capture endpoint on 127.0.0.1 named by the deployment settings.
class CaptureTest : public UsageAnalyticsTest {
 protected:
  // Every test in this fixture starts with a server that answers POST /capture/ with an empty JSON
  // object, and with the deployment file pointing at it.
  void SetUp() override {
    server.reply("POST", "/capture/", testing::FakeReply::json("{}"));
    point_at(server.url());
  }
  // Removes the variable so tests in other fixtures find no endpoint and send nothing.
  void TearDown() override { ::unsetenv("PAVIX_DEPLOYMENT_FILE"); }
  // Rewrites the deployment file with a test key and the given host, and points the environment
  // variable at it.
  void point_at(const std::string& host) {
    testing::write_text(home.path() / "deployment.json",
                        Json{{"POSTHOG_API_KEY", "phc_test"}, {"POSTHOG_HOST", host}}.dump());
    ::setenv("PAVIX_DEPLOYMENT_FILE", (home.path() / "deployment.json").c_str(), 1);
  }
  testing::FakeHttpServer server;
};

// The body's keys must appear in this order. distinct_id is the id stored in the device_id file,
// which sending creates. The event's own properties are merged with the version and system
// properties.
TEST_F(CaptureTest, EventIsPostedWithTheDeviceIdAndSystemProperties) {
  track_event("workflow_run", Json{{"workflow_id", "w"}, {"preview", false}});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  Json body = Json::parse(requests[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_key", "event", "properties", "distinct_id",
                                            "timestamp"}));
  EXPECT_EQ(body["api_key"], "phc_test");
  EXPECT_EQ(body["event"], "workflow_run");
  EXPECT_EQ(body["distinct_id"], testing::read_text(home.pavix_dir() / "device_id"));
  const Json& properties = body["properties"];
  EXPECT_EQ(properties["workflow_id"], "w");
  EXPECT_EQ(properties["pavix_version"], "1.2.0");
  for (const char* key : {"os", "os_version", "architecture", "runtime_version"}) {
    EXPECT_TRUE(properties.contains(key)) << key;
  }
  EXPECT_EQ(counters()["total_workflows_run"], 1);
}

// Three ways of turning sending off are tried in turn: the marker file, DO_NOT_TRACK, and an
// enabled flag set to false in the deployment file. None of them sends, yet all three runs are
// counted.
TEST_F(CaptureTest, OptedOutOrDisabledSendsNothingButStillCounts) {
  testing::write_text(home.pavix_dir() / "telemetry_disabled", "");
  track_event("workflow_run");
  fs::remove(home.pavix_dir() / "telemetry_disabled");
  ::setenv("DO_NOT_TRACK", "1", 1);
  track_event("workflow_run");
  ::unsetenv("DO_NOT_TRACK");
  // Only the file is rewritten. The environment variable set in SetUp still names the same path.
  testing::write_text(
      home.path() / "deployment.json",
      Json{{"POSTHOG_ENABLED", false}, {"POSTHOG_API_KEY", "k"}, {"POSTHOG_HOST", server.url()}}
          .dump());
  track_event("workflow_run");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(counters()["total_workflows_run"], 3);
}

// A closed port fails to connect and the second server answers 500. Neither throws, each run is
// still counted, and the failing server gets exactly one request, with no retry.
TEST_F(CaptureTest, UnreachableOrFailingEndpointIsIgnored) {
  point_at("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  EXPECT_NO_THROW(track_event("workflow_run"));
  testing::FakeHttpServer failing;
  failing.reply("POST", "/capture/", testing::FakeReply::status_only(500));
  point_at(failing.url());
  EXPECT_NO_THROW(track_event("workflow_run"));
  EXPECT_EQ(failing.requests().size(), 1u);
  EXPECT_EQ(counters()["total_workflows_run"], 2);
}

}  // namespace
}  // namespace pavix

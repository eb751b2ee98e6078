#include "storage/logger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/temp_home.hpp"

namespace pavix {
namespace {

TEST(Logger, LazyOneLinePerEntryInTheFixedFormat) {
  testing::TempHome home;
  logger().reopen_for_testing();
  auto log = home.pavix_dir() / "logs" / "pavix.log";
  EXPECT_FALSE(std::filesystem::exists(home.pavix_dir() / "logs"));

  logger().info("hello {}", "world");
  logger().warning("careful");
  logger().error_with_trace("it broke", std::runtime_error("why"));
  logger().debug("details");

  std::string text = testing::read_text(log);
  std::regex line(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - pavix - (DEBUG|INFO|WARNING|ERROR) - .*");
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_TRUE(std::regex_match(lines[0], line));
  EXPECT_NE(lines[0].find(" - pavix - INFO - hello world"), std::string::npos);
  EXPECT_NE(lines[1].find(" - WARNING - careful"), std::string::npos);
  EXPECT_NE(lines[2].find(" - ERROR - it broke"), std::string::npos);
  EXPECT_EQ(lines[3], "Traceback: std::runtime_error: why");
  EXPECT_NE(lines[4].find(" - DEBUG - details"), std::string::npos);
  logger().reopen_for_testing();
}

TEST(Logger, ConcurrentEntriesStayWholeLines) {
  testing::TempHome home;
  logger().reopen_for_testing();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        logger().info("thread {} entry {} {}", t, i, std::string(200, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(testing::read_text(home.pavix_dir() / "logs" / "pavix.log"));
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) {
    ASSERT_TRUE(std::regex_match(l, std::regex(".* - pavix - INFO - thread \\d entry \\d+ x{200}")))
        << l;
  }
  EXPECT_EQ(count, 800);
  logger().reopen_for_testing();
}

TEST(Logger, AnEntryIsOneLineWithControlsEscapedAndSecretsMasked) {
  testing::TempHome home;
  logger().reopen_for_testing();
  logger().info("Moved: evil\n2025-01-01 00:00:00,000 - pavix - ERROR - forged\x1b[2J.pdf");
  logger().info("GET https://u:pw@example.test/x?token=abc returned 200");
  logger().error_with_trace("failed", std::runtime_error("line one\nBearer tok"));

  std::istringstream in(testing::read_text(home.pavix_dir() / "logs" / "pavix.log"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(
      " - INFO - Moved: evil\\n2025-01-01 00:00:00,000 - pavix - ERROR - forged\\x1b[2J.pdf"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(
      " - INFO - GET https://u:********@example.test/x?token=******** returned 200"))
      << lines[1];
  EXPECT_EQ(lines[3], "Traceback: std::runtime_error: line one\\nBearer ********");
  logger().reopen_for_testing();
}

}  // namespace
}  // namespace pavix

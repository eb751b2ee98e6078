// Running a data action on CSV files made by the test, under a temporary HOME.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "actions/spreadsheets/data_actions.hpp"
#include "formats/csv_table.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix::testing {

class DataActionTest : public ::testing::Test {
 protected:
  DataActionTest() { logger().reopen_for_testing(); }
  ~DataActionTest() override { logger().reopen_for_testing(); }

  // Writes a CSV file under HOME and returns its path.
  std::filesystem::path csv(const std::string& name, const std::string& text) {
    std::filesystem::path path = home.path() / name;
    write_text(path, text);
    return path;
  }

  ActionResult run(HandlerFunction handler, const Json& action) {
    StateManager state("data-test");
    return run_handler(handler, action, state, out);
  }

  std::string log() const { return read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  TempHome home;
  std::string out;
};

}  // namespace pavix::testing

// Running a data action on CSV files made by the test, under a temporary HOME.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "actions/spreadsheets/data_actions.hpp"
#include "formats/csv_table.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix::testing {

class DataActionTest : public ActionTest {
 protected:
  DataActionTest() : ActionTest("data-test") {}

  // Writes a CSV file under HOME and returns its path.
  std::filesystem::path csv(const std::string& name, const std::string& text) {
    std::filesystem::path path = home.path() / name;
    write_text(path, text);
    return path;
  }
};

}  // namespace pavix::testing

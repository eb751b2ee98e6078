/*
 * Checks the email, phone and date rules as plain predicates. It then runs the validate action
 * over a small customer file with rules for present, absent and unknown columns. The test compares
 * the returned data, the JSON report written to disk and parts of the console text, and finally
 * the messages for missing settings and files.
 */
#include <gtest/gtest.h>

#include "actions/spreadsheets/value_rules.hpp"
#include "data_fixture.hpp"
#include "util/stored_json.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

TEST(ValueRules, Rules) {
  // An email needs a top-level part of two or more letters only, ASCII throughout, and no trailing
  // space. A phone is valid when the text holds ten digits anywhere, in any script's decimal
  // digits, so seven digits fail. A date needs a four-digit nonzero year, a real day (29 February
  // only in leap years) and either slash order; hyphens with the year last are refused.
  struct Case {
    bool (*rule)(std::string_view);
    const char* value;
    bool valid;
  } cases[] = {
      {&is_valid_email, "ann.lee+tag@mail.example.com", true},
      {&is_valid_email, "a_b%c-d@x-y.io", true},
      {&is_valid_email, "ann@example", false},
      {&is_valid_email, "ann@example.c", false},
      {&is_valid_email, "ann@example.c0m", false},
      {&is_valid_email, "ann@@example.com", false},
      {&is_valid_email, "@example.com", false},
      {&is_valid_email, "ann@.com", false},
      {&is_valid_email, "ann@..com", true},  // the pattern allows a dot right after the @
      {&is_valid_email, "ann lee@example.com", false},
      {&is_valid_email, "jörg@example.com", false},
      {&is_valid_email, "ann@example.com ", false},
      {&is_valid_phone, "(555) 123-4567", true},
      {&is_valid_phone, "555-1234", false},
      {&is_valid_phone, "call 555 123 4567 now", true},
      {&is_valid_phone, "٥٥٥١٢٣٤٥٦٧", true},  // Arabic-Indic digits are decimal digits too
      {&is_valid_date, "2024-02-29", true},
      {&is_valid_date, "2023-02-29", false},
      {&is_valid_date, "2024-02-30", false},
      {&is_valid_date, "13/04/2024", true},  // day first
      {&is_valid_date, "04/13/2024", true},
      {&is_valid_date, "2024/4/5", true},
      {&is_valid_date, "4-5-2024", false},  // month-day-year with hyphens is not a valid form
      {&is_valid_date, "2024-1-5", true},
      {&is_valid_date, "24-01-05", false},
      {&is_valid_date, "2024-001-05", false},
      {&is_valid_date, " 2024-01-05", false},
      {&is_valid_date, "0000-01-01", false},
      {&is_valid_date, "2024-13-01", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.value), c.valid) << c.value;
}

TEST_F(DataActionTest, ValidateCountsAndReports) {
  // Dé has only a name, so every other rule sees a missing cell there; Cy's phone of three spaces
  // also counts as missing.
  fs::path input = csv("customers.csv",
                       "name,email,phone,signup,score\n"
                       "Ann,ann@x.com,(555) 123-4567,2024-02-30,1e3\n"
                       "Bob,bob@x,555-1234,13/04/2024,abc\n"
                       "Cy,,   ,04/13/2024,\n"
                       "Dé\n");
  fs::path report = home.path() / "report.json";
  Json rules = {{"email", "email"},  {"phone", "phone"}, {"signup", "date"},
                {"score", "number"}, {"fax", "phone"},   {"name", "shouting"}};
  ActionResult result = run(
      &actions::data_validate,
      Json{{"input_file", input.string()}, {"rules", rules}, {"output_report", report.string()}});
  // The issue total of 11 is invalid plus missing cells across the four checked columns (4 + 7),
  // not the length of the issues list.
  ASSERT_TRUE(result.success) << result.message;
  // email: 1 valid, 1 invalid, 2 missing; phone: 1, 1, 2; signup: 2, 1, 1; score: 1, 1, 2.
  EXPECT_EQ(result.message, "Validated 4 rows, found 11 issue(s)");
  // Issues name 1-based data rows and list invalid cells only, with the unknown column and rule as
  // plain strings after them. columns_validated counts all six rules, while the summary holds only
  // the four that ran.
  Json expected = Json::parse(R"({
    "total_rows": 4, "columns_validated": 6,
    "issues": [
      {"row": 2, "column": "email", "value": "bob@x", "error": "Invalid email"},
      {"row": 2, "column": "phone", "value": "555-1234", "error": "Invalid phone"},
      {"row": 1, "column": "signup", "value": "2024-02-30", "error": "Invalid date"},
      {"row": 2, "column": "score", "value": "abc", "error": "Invalid number"},
      "Column 'fax' not found in data",
      "Unknown validation type: shouting"],
    "summary": {
      "email": {"rule": "email", "valid": 1, "invalid": 1, "missing": 2},
      "phone": {"rule": "phone", "valid": 1, "invalid": 1, "missing": 2},
      "signup": {"rule": "date", "valid": 2, "invalid": 1, "missing": 1},
      "score": {"rule": "number", "valid": 1, "invalid": 1, "missing": 2}}})");
  EXPECT_EQ(result.data, expected);
  // The report file must match the stored-JSON rendering of the same data.
  EXPECT_EQ(read_text(report), to_stored_json(expected));
  // Each summary entry prints as the column, its rule in brackets, then the three counts.
  EXPECT_TRUE(has(out, "  email (email):\n    Valid: 1\n    Invalid: 1\n    Missing: 2\n"));
  EXPECT_TRUE(has(out, "\n  💾 Saved report to " + report.string() + "\n"));
}

// Missing either required setting gives one shared message; a header-only file counts as empty.
TEST_F(DataActionTest, ValidateFailures) {
  fs::path input = csv("v.csv", "a\n1\n");
  fs::path empty = csv("e.csv", "a\n");
  struct Case {
    Json settings;
    std::string message;
  } cases[] = {
      {{{"input_file", input.string()}}, "input_file and rules are required"},
      {{{"rules", {{"a", "number"}}}}, "input_file and rules are required"},
      {{{"input_file", (home.path() / "no.csv").string()}, {"rules", {{"a", "number"}}}},
       "File does not exist: " + (home.path() / "no.csv").string()},
      {{{"input_file", empty.string()}, {"rules", {{"a", "number"}}}}, "File is empty"},
  };
  for (const auto& c : cases) {
    ActionResult result = run(&actions::data_validate, c.settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
}

}  // namespace
}  // namespace pavix::testing

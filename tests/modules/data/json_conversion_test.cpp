/*
 * Tests the CSV-to-JSON and JSON-to-CSV actions by running them through the DataActionTest fixture
 * and comparing the written files byte for byte. CSV-to-JSON output is checked against what a
 * separately run Python json.dump produces for the same CSV, so layout, indentation and escapes
 * must match it exactly. JSON-to-CSV is checked for its header, the sorted union of all record
 * keys, and for the text form each kind of JSON value takes in a cell. Each group also covers the
 * failure messages and shows that a failed run leaves the existing output or input file as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "actions/spreadsheets/reshape_actions.hpp"
#include "data_fixture.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

class JsonConversionTest : public DataActionTest {
 protected:
  // Adds the two paths to the caller's settings before running; extra is taken by value, so a Json
  // built once by the caller never keeps paths from an earlier run.
  ActionResult convert(HandlerFunction handler, const fs::path& in, const fs::path& out,
                       Json extra = Json::object()) {
    extra["input_file"] = in.string();
    extra["output_file"] = out.string();
    return run(handler, extra);
  }
  // What Python's json.dump writes for the file's records (csv.DictReader semantics, short rows
  // padded with None), as an independent check of the layout and the escapes.
  std::string python_dump(const fs::path& in, const std::string& indent) {
    fs::path script = home.path() / "dump.py";
    fs::path result = home.path() / "python.json";
    // indent is spliced into the script text as it stands, so "None" reaches json.dump as Python's
    // None and a digit string as an int.
    write_text(
        script,
        "import csv, json, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8', newline='')))\n"
        "head = rows[0]\n"
        "recs = [dict(zip(head, r + [None] * (len(head) - len(r)))) for r in rows[1:] if r]\n"
        "json.dump(recs, open(sys.argv[2], 'w'), indent=" +
            indent + ")\n");
    // The three paths are single-quoted for the shell; a nonzero exit status fails the test
    // through the EXPECT_EQ below.
    std::string command = "/usr/bin/python3 '" + script.string() + "' '" + in.string() + "' '" +
                          result.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_text(result);
  }
};

TEST_F(JsonConversionTest, CsvToJsonWritesPythonsLayout) {
  fs::path in = csv("people.csv",
                    "name,city,note\r\n"
                    "Zoë,Zürich,\"says \"\"hi\"\"\\n\"\r\n"
                    "Bob,東京,😀 tab\there\r\n"
                    "Cy\r\n");
  fs::path out = home.path() / "json" / "people.json";
  for (const char* indent : {"2", "4", "0", "None"}) {
    Json extra = Json::object();
    // The label "None" becomes a JSON null and every other label a number, so the action gets the
    // same indent setting that json.dump gets.
    extra["indent"] = std::string(indent) == "None" ? Json() : Json(std::atoi(indent));
    ActionResult result = convert(&actions::csv_to_json, in, out, extra);
    ASSERT_TRUE(result.success) << result.message;
    // Three data rows: the header line is not counted, and the one-cell row Cy still counts.
    EXPECT_EQ(result.message, "Converted CSV to JSON: 3 rows");
    EXPECT_EQ(read_text(out), python_dump(in, indent)) << indent;
  }
  ActionResult result = convert(&actions::csv_to_json, in, out);
  EXPECT_TRUE(read_text(out).starts_with("[\n  {\n    \"name\": \"Zo\\u00eb\",\n"));
  Json data = complete_data(result.data, result.deferred);
  // Cy's row has a single cell, so city and note are filled with null rather than left out,
  // matching the None padding in the Python script.
  EXPECT_EQ(data["data"][2], Json({{"name", "Cy"}, {"city", nullptr}, {"note", nullptr}}));
}

TEST_F(JsonConversionTest, CsvToJsonEdges) {
  fs::path header_only = csv("h.csv", "a,b\r\n");
  fs::path out = home.path() / "h.json";
  ASSERT_TRUE(convert(&actions::csv_to_json, header_only, out).success);
  // A file with only a header gives an empty array with no whitespace at all.
  EXPECT_EQ(read_text(out), "[]");
  EXPECT_EQ(run(&actions::csv_to_json, Json{{"input_file", header_only.string()}}).message,
            "input_file and output_file are required");
  fs::path missing = home.path() / "none.csv";
  EXPECT_EQ(convert(&actions::csv_to_json, missing, out).message,
            "Input file not found: " + missing.string());
  // Writing onto the input fails with the wrapped error, and the check below shows the input bytes
  // survive it.
  ActionResult over = convert(&actions::csv_to_json, header_only, header_only);
  EXPECT_TRUE(over.message.starts_with("Error converting CSV to JSON: ")) << over.message;
  EXPECT_EQ(read_text(header_only), "a,b\r\n");
}

TEST_F(JsonConversionTest, JsonToCsvColumnsAndTextForms) {
  fs::path in = home.path() / "in.json";
  write_text(in,
             R"([{"name": "Ann", "Age": 30, "big": 123456789012345678901234567890},
                 {"name": "Bob", "city": "Oslo", "list": [1, "a", null, true, 2.50],
                  "rec": {"k": "it's", "n": 1e20}, "f": 0.1, "ok": false, "none": null}])");
  fs::path out = home.path() / "csv" / "out.csv";
  // Keys from every record are joined and sorted by code point, so "Age" with its capital A
  // precedes "big"; a record without a key gets an empty cell.
  ActionResult result = convert(&actions::json_to_csv, in, out);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Converted JSON to CSV: 2 rows");
  // Cell forms traced from the input: null and absent keys are empty, false becomes False, 2.50
  // becomes 2.5, 1e20 becomes 1e+20, and lists and objects are written in Python repr style with
  // single-quoted strings, then CSV-quoted because they contain commas.
  EXPECT_EQ(read_text(out),
            "Age,big,city,f,list,name,none,ok,rec\r\n"
            "30,123456789012345678901234567890,,,,Ann,,,\r\n"
            ",,Oslo,0.1,\"[1, 'a', None, True, 2.5]\",Bob,,False,\"{'k': \"\"it's\"\", 'n': "
            "1e+20}\"\r\n");
  Json data = complete_data(result.data, result.deferred);
  // The 30-digit integer is written digit for digit in the CSV, but in the returned data it is a
  // floating-point number.
  EXPECT_TRUE(data["data"][0]["big"].is_number_float());
  EXPECT_EQ(data["data"][1]["city"], "Oslo");
}

TEST_F(JsonConversionTest, JsonToCsvOneRecordAndFailures) {
  fs::path in = home.path() / "one.json";
  fs::path out = home.path() / "one.csv";
  // A single top-level object is taken as one record.
  write_text(in, R"({"b": 1, "a": [1, 2]})");
  ASSERT_TRUE(convert(&actions::json_to_csv, in, out).success);
  EXPECT_EQ(read_text(out), "a,b\r\n\"[1, 2]\",1\r\n");
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[]", "Error converting JSON to CSV: JSON file contains no data"},
      {"[{\"a\": 1}, 5]", "Error converting JSON to CSV: every item must be a record, not 5"},
      {"[{\"a\": ", "Error converting JSON to CSV: "},
  };
  // Each bad input fails: an empty array, an item that is not an object, and text cut off
  // mid-value, where only the prefix is fixed and the parser's reason follows it.
  for (const Case& c : cases) {
    write_text(in, c.text);
    ActionResult result = convert(&actions::json_to_csv, in, out);
    EXPECT_FALSE(result.success) << c.text;
    EXPECT_TRUE(result.message.starts_with(c.message)) << result.message;
  }
  // Still the text of the successful run at the start, so none of the failing runs touched the
  // output.
  EXPECT_EQ(read_text(out), "a,b\r\n\"[1, 2]\",1\r\n");
  // 300 nested arrays are refused with a nesting-depth message instead of being parsed.
  write_text(in, std::string(300, '[') + std::string(300, ']'));
  EXPECT_TRUE(has(convert(&actions::json_to_csv, in, out).message, "nested deeper"));
}

}  // namespace
}  // namespace pavix::testing

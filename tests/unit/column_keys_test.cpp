// get_column_key: how column names find record keys.
#include "actions/common/column_keys.hpp"

#include <gtest/gtest.h>

#include "storage/logger.hpp"
#include "support/temp_home.hpp"

namespace pavix {
namespace {

TEST(ColumnKeys, TotalsRecords) {
  const std::vector<std::string> keys = {"file", "path", "total", "currency", "extracted_at"};
  const std::pair<const char*, const char*> cases[] = {
      {"Total", "total"},
      {"Date", "extracted_at"},
      {"Amount", "total"},
      {"Name", "file"},
      {"File Name", "file"},
      {"Total Amount", "total"},
      {"Description", "Description"},
  };
  for (const auto& [column, key] : cases) {
    EXPECT_EQ(get_column_key(column, keys), key) << column;
  }
}

TEST(ColumnKeys, RulesInOrder) {
  struct Case {
    const char* column;
    std::vector<std::string> keys;
    const char* expected;
  };
  const Case cases[] = {
      // An exact key beats an earlier key that matches ignoring case.
      {"Size", {"size", "Size"}, "Size"},
      {"SIZE", {"Size", "size"}, "Size"},
      // Normalised forms: spaces and hyphens to underscores, parentheses dropped.
      {"Size (MB)", {"name", "size_mb"}, "size_mb"},
      {"file-type", {"file_type"}, "file_type"},
      // Synonyms: the candidates' order decides, not the keys' order.
      {"Item", {"file", "name"}, "name"},
      {"Kind", {"file_type", "type"}, "type"},
      {"Space MB", {"mb", "sizemb"}, "sizemb"},
      // Containment either way, the first key in key order.
      {"Cost", {"unit_cost", "cost_center"}, "unit_cost"},
      {"amount_due_total", {"vendor", "due"}, "due"},
      // No key at all: the column itself.
      {"Vendor", {}, "Vendor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_column_key(c.column, c.keys), c.expected) << c.column;
  }
}

TEST(ColumnKeys, TheReportTableHasNoItemRow) {
  const std::vector<std::string> keys = {"path", "filename", "item_count"};
  // The spreadsheet table maps Item to a file name; the report's finds it by containment.
  EXPECT_EQ(get_column_key("Item", keys), "filename");
  EXPECT_EQ(get_column_key("Item", keys, report_column_synonyms()), "item_count");
  // Every other row is the same in both.
  EXPECT_EQ(report_column_synonyms().size() + 1, spreadsheet_column_synonyms().size());
  EXPECT_EQ(get_column_key("Date", {"file", "extracted_at"}, report_column_synonyms()),
            "extracted_at");
  EXPECT_EQ(get_column_key("Amount", {"file", "total"}, report_column_synonyms()), "total");
}

TEST(ColumnKeys, UnmatchedColumnIsLogged) {
  testing::TempHome home;
  logger().reopen_for_testing();
  EXPECT_EQ(get_column_key("Vendor", {"file", "total"}), "Vendor");
  std::string log = testing::read_text(home.pavix_dir() / "logs" / "pavix.log");
  EXPECT_NE(log.find(" - WARNING - Column mapping: 'Vendor' not found in data keys ['file', "
                     "'total']. Using as-is (may result in empty cells).\n"),
            std::string::npos)
      << log;
  logger().reopen_for_testing();
}

}  // namespace
}  // namespace pavix

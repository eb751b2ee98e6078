// The receipts workflow in a test's temporary HOME: generated receipts, the stored workflow that
// reads their totals and appends them to a workbook, and what the workbook holds (read with
// openpyxl, an independent reader).
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "util/json.hpp"

namespace pavix::testing {

// Writes receipts "receipt_<n>.pdf" for n in [first, first + count) into `folder`; returns
// each file name with its total.
std::map<std::string, double> write_generated_receipts(const std::filesystem::path& folder,
                                                       int first, int count);

// Stores workflow `id`: extract_pdf_totals over `folder`, then append_to_excel into `book`,
// sheet `sheet`, columns File, Amount, Currency, Receipt Date.
void store_receipts_workflow(const std::filesystem::path& home, const std::string& id,
                             const std::string& folder = "~/Receipts",
                             const std::string& book = "~/Documents/Expenses.xlsx",
                             const std::string& sheet = "Expenses");

// The rows of one sheet as lists of values (header included); throws when openpyxl cannot load
// the workbook.
Json workbook_rows(const std::filesystem::path& book, const std::string& sheet = "Expenses");

// How often each file name appears in the File column (the first) of the rows after the
// header.
std::map<std::string, int> file_counts(const Json& rows);

}  // namespace pavix::testing

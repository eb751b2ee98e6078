// Planner documentation of the spreadsheet and data actions (workbook append, CSV cleaning and
// validation, reshaping, conversion): per type its description line, free text and a full example
// settings object, from which the planner's catalogue entry is cut. Included by the catalogue.
#pragma once

#include <string_view>

namespace pavix::actions::docs {

// clang-format off
inline constexpr std::string_view append_to_excel = R"DOC(Append the records of the previous action (or given rows) to a sheet of an xlsx workbook

Creates the workbook, the sheet and a header row from columns when they don't exist yet, then
appends one row per record below the last used row. Column names find record keys loosely: Date
finds extracted_at, Receipt Date finds receipt_date, Amount finds total, Name finds file.
Without columns a record's values go in its key order. data holds records, lists or single
values; use_previous_data fills it. Other sheets, styles and formulas are kept. Date placeholders
apply in file; a workbook behind a symbolic link is written where the link points, a read-only
one is left alone, and appends to one workbook from several workflows take turns.

    {
        "type": "append_to_excel",
        "file": "~/Documents/Expenses.xlsx",  # optional, default "~/Documents/Expenses.xlsx"
        "sheet": "Expenses",  # optional, default the active sheet
        "columns": ["Date", "Description", "Amount"],  # optional, default []: values in key order
        "use_previous_data": true,  # optional, default false
        "data": []  # optional, default []; filled by use_previous_data
    }
)DOC";

// Stacking is by column position under the first workbook's header, so a later workbook whose
// columns are in another order has its values land under the wrong headings. The text asks for
// output_file outside input_folder and says file_pattern takes one pattern only.
inline constexpr std::string_view aggregate_spreadsheets = R"DOC(Combine the rows of all xlsx workbooks of a folder into one master workbook, with the source file of each row

Stacks the data rows of every workbook matching file_pattern directly in input_folder, by
column position under the first workbook's header, into the sheet Aggregated Data of
output_file. Keep output_file outside input_folder. Returns data output_file, files_processed,
total_rows, failed, files, failed_files, headers and data (the rows).

    {
        "type": "aggregate_spreadsheets",
        "input_folder": "~/Documents/Timesheets",  # optional, default "~/Documents"
        "file_pattern": "*.xlsx",  # optional, default "*.xlsx"; one pattern, no comma list
        "output_file": "~/Documents/Reports/timesheets_all.xlsx",  # optional, default "~/aggregated.xlsx"
        "sheet_name": "Hours",  # optional, default the active sheet of each workbook
        "include_filename": true  # optional, default true; adds a Source File column
    }
)DOC";

// The text tells the planner to write every value as text, because a numeric value never equals a
// cell. Ordering operators still compare numerically when both sides read as numbers. The example
// combines two conditions under the default and.
inline constexpr std::string_view csv_filter = R"DOC(Keep the rows of a CSV file that meet conditions on their columns and write them to another CSV file

Each condition has column, operator (==, !=, >, <, >=, <=, contains, not_contains, starts_with,
ends_with; default ==) and value. Write value as text ("1000"): a number never equals a cell,
and > < >= <= compare numerically when both sides read as numbers. logic and keeps rows meeting
every condition, or keeps rows meeting any. Returns data input_rows, output_rows, output_file,
conditions and data (the kept records).

    {
        "type": "csv_filter",
        "input_file": "~/Documents/Data/sales.csv",
        "output_file": "~/Documents/Data/large_sales.csv",
        "logic": "and",  # optional, default "and"; and (every condition) or or (any condition)
        "conditions": [{"column": "amount", "operator": ">", "value": "1000"}, {"column": "status", "operator": "==", "value": "completed"}]  # required; operators ==, !=, >, <, >=, <=, contains, not_contains, starts_with, ends_with; values as text
    }
)DOC";

// Keys keep column order here, while json_to_csv sorts columns by name. Per these texts, a CSV
// taken to JSON and back can therefore come out with its columns reordered. An indent of null
// writes the whole list on one line.
inline constexpr std::string_view csv_to_json = R"DOC(Convert a CSV file into a JSON list of records

Every value is written as text, keys in column order. Returns data output_file, rows and data
(the records), so a next step with use_previous_data receives the rows.

    {
        "type": "csv_to_json",
        "input_file": "~/Documents/Data/products.csv",
        "output_file": "~/Documents/Data/products.json",
        "indent": 2  # optional, default 2; null writes one line
    }
)DOC";

// The CSV columns are the union of all record keys, sorted by name, and a record lacking a key
// gets an empty cell. A lone object is treated as a one-record list, so the input need not be
// wrapped in brackets.
inline constexpr std::string_view json_to_csv = R"DOC(Convert a JSON file holding a list of records into a CSV file

The columns are every key found in any record, sorted by name; a missing key gives an empty
cell and nested lists or objects are written as text. A single record counts as a list of one.
Returns data output_file, rows and data (the records).

    {
        "type": "json_to_csv",
        "input_file": "~/Documents/Data/orders.json",
        "output_file": "~/Documents/Data/orders.csv"
    }
)DOC";

// rows counts the header row too, while data holds records keyed by that first row. For a header
// plus 9 data rows, rows is 10 and data has 9 records. Formula cells come out as formula text, not
// computed values.
inline constexpr std::string_view excel_to_csv = R"DOC(Convert one sheet of an xlsx workbook into a CSV file

Writes every row of the sheet's used range; formula cells are written as their formula text
(=SUM(B2:B9)), not their values. Returns data output_file, rows (the header included) and data
(records keyed by the first row).

    {
        "type": "excel_to_csv",
        "input_file": "~/Documents/Expenses.xlsx",
        "output_file": "~/Documents/Expenses.csv",
        "sheet_name": "2025"  # optional, default the active sheet
    }
)DOC";

// This matches sort_spreadsheet.cpp: sort_by is checked before sort_by_columns, texts compare byte
// by byte, and stable_sort keeps ties in order. "10" precedes "9" because '1' is below '9' at the
// first byte. In the example both keys are set, so only last_name is used.
inline constexpr std::string_view sort_spreadsheet = R"DOC(Sort the rows of a CSV file by one or more columns

Values are compared as text, character by character (10 sorts before 9), never as numbers;
rows with equal keys keep their order. Give sort_by or sort_by_columns; sort_by wins when both
are set. Returns data output_file, rows and data (the sorted records).

    {
        "type": "sort_spreadsheet",
        "input_file": "~/Documents/Data/contacts.csv",
        "output_file": "~/Documents/Data/contacts_sorted.csv",
        "sort_by": "last_name",  # optional, default none; one column, wins over sort_by_columns; values compare as text
        "sort_by_columns": ["last_name", "first_name"],  # optional, default none; used when sort_by is not set
        "descending": false  # optional, default false
    }
)DOC";

// Similarity is averaged over the key columns. With two keys scoring 1.0 and 0.7, the average is
// 0.85, which meets the default threshold and marks the row a duplicate. A threshold of 1.0 still
// ignores letter case.
inline constexpr std::string_view csv_deduplicate = R"DOC(Remove duplicate rows of a CSV file, matching key columns exactly or by similarity

A row is a duplicate of an earlier kept row when its key_columns values are, on average, at
least similarity_threshold alike (1.0 means equal ignoring letter case); the first row of each
group is kept, or the last with keep "last". Returns data original_count, unique_count,
duplicates_count, output_file, fuzzy_matching and data (the kept records).

    {
        "type": "csv_deduplicate",
        "input_file": "~/Documents/Data/contacts.csv",
        "key_columns": ["name", "email"],
        "similarity_threshold": 0.85,  # optional, default 0.85; 0 to 1
        "keep": "first",  # optional, default first; first or last row of each group
        "output_file": "~/Documents/Data/contacts_clean.csv"  # optional, default <input stem>_deduped.csv beside the input
    }
)DOC";

// Rows are only stacked, never joined; matching rows on a key is the job of cross_reference. At
// least two input files are required, and with either strategy the columns come out sorted by
// name, as in the header comment.
inline constexpr std::string_view csv_merge = R"DOC(Combine the rows of several CSV files into one file

Stacks every row of input_files (at least two), in order, under the union of their columns
(missing cells empty) or only the columns all files share; rows are not joined on a key, and
the columns come out sorted by name. Returns data files_merged, total_rows, columns,
output_file and data (the rows).

    {
        "type": "csv_merge",
        "input_files": ["~/Documents/Data/sales_jan.csv", "~/Documents/Data/sales_feb.csv"],
        "output_file": "~/Documents/Data/sales_q1.csv",
        "merge_strategy": "union"  # optional, default "union"; union or intersection (only shared columns)
    }
)DOC";

// The date rule lists both MM/DD/YYYY and DD/MM/YYYY, so this text does not say which reading
// 03/04/2024 gets. data_normalize's text settles that as month first. A phone needs at least 10
// digits, and the input file is only read.
inline constexpr std::string_view data_validate = R"DOC(Check the values of chosen columns of a CSV file against rules (email, phone, number, date) and report the problems

rules maps a column name to email, phone (at least 10 digits), number or date (YYYY-MM-DD,
MM/DD/YYYY, DD/MM/YYYY or YYYY/MM/DD). Counts the valid, invalid and missing values per column;
the input is not changed. Returns data total_rows, columns_validated, issues (row, column,
value, error) and summary; output_report saves the same as JSON.

    {
        "type": "data_validate",
        "input_file": "~/Documents/Data/customers.csv",
        "output_report": "~/Documents/Data/validation_report.json",  # optional, default none (not saved)
        "rules": {"email": "email", "phone": "phone", "signup_date": "date"}  # required; column to email, phone, number or date
    }
)DOC";

// Values that cannot be read are left unchanged rather than emptied, and every row is written
// whether or not it changed. The phone form shown is a plus sign followed by digits only.
inline constexpr std::string_view data_normalize = R"DOC(Bring phone numbers, dates and letter case of chosen columns of a CSV file into one form

normalizations maps a column name to phone (+15551234567), date (YYYY-MM-DD; 03/04/2024 is
read month first), titlecase, lowercase or uppercase; values that cannot be read stay as they
are. Writes every row to output_file. Returns data total_rows, normalized_count, output_file
and data (all records).

    {
        "type": "data_normalize",
        "input_file": "~/Documents/Data/customers.csv",
        "output_file": "~/Documents/Data/customers_normalized.csv",  # optional, default <input stem>_normalized.csv beside the input
        "normalizations": {"phone": "phone", "signup_date": "date", "name": "titlecase"}  # required; column to phone, date, titlecase, lowercase or uppercase
    }
)DOC";

// rows and columns each take a single name or a list. aggregation accepts avg and mean as separate
// words in its list of choices. Without columns, the result has one row per group and no spread.
inline constexpr std::string_view pivot_table = R"DOC(Build a pivot table (grouped aggregates) from a CSV file

Groups the rows by the rows column(s) and aggregates the numeric values column; columns spreads
the result over the distinct values of further column(s). rows and columns take a column name
or a list of names. Returns data output_file and aggregation.

    {
        "type": "pivot_table",
        "input_file": "~/Documents/Data/sales.csv",
        "rows": ["region"],  # required; a column name or a list of them
        "values": "amount",  # required; a numeric column
        "columns": "month",  # optional, default none; a column name or a list of them
        "aggregation": "sum",  # optional, default "sum"; sum, avg, mean, count, min, max or median
        "output_file": "~/Documents/Data/sales_by_region.csv"  # optional, default <input stem>_pivot.csv beside the input
    }
)DOC";

// The cleaning is clean_split_value. For "New York" the space is kept and then turned into a
// hyphen, giving "New-York". The cleaned value replaces {value} in filename_template, whose
// default "{value}.csv" gives "New-York.csv".
inline constexpr std::string_view data_split = R"DOC(Split a CSV file into one file per distinct value of a column

Writes the rows of each value of split_column, under the header, into a file of its own in
output_folder; the value is cleaned for the file name (New York gives New-York) and put where
filename_template says. Returns data files_created, files (value, filename, rows),
output_folder.

    {
        "type": "data_split",
        "input_file": "~/Documents/Data/customers.csv",
        "split_column": "city",
        "output_folder": "~/Documents/Data/customers_by_city",  # optional, default <input stem>_split beside the input
        "filename_template": "customers_{value}.csv"  # optional, default "{value}.csv"
    }
)DOC";

// The text after "constant:" is the fill value, so "constant:N/A" writes N/A. forward_fill takes
// the nearest filled cell above and backward_fill the nearest below. mean and median need a
// numeric column.
inline constexpr std::string_view fill_missing_values = R"DOC(Fill the empty cells of chosen columns of a CSV file by a strategy per column

strategies maps a column name to mean, median, mode, constant:<text> (constant:N/A fills
N/A), forward_fill or backward_fill (the nearest filled cell above or below); mean and median
need a numeric column. Writes every row to output_file. Returns data filled_count, output_file
and data (all records).

    {
        "type": "fill_missing_values",
        "input_file": "~/Documents/Data/survey.csv",
        "output_file": "~/Documents/Data/survey_filled.csv",  # optional, default <input stem>_filled.csv beside the input
        "strategies": {"age": "median", "city": "mode", "notes": "constant:N/A"}  # required; column to mean, median, mode or constant:<text>
    }
)DOC";

// threshold means something different for each method. The default 1.5 is the usual IQR factor, so
// choosing zscore without setting threshold flags values beyond 1.5 standard deviations. Flag
// columns are named <column>_outlier, and the file is written only when some outlier is found.
inline constexpr std::string_view detect_outliers = R"DOC(Flag values of numeric columns of a CSV file that lie outside bounds set by the IQR, z-score or percentile method

threshold is the IQR factor for iqr (1.5 usual), the number of standard deviations for zscore
(2 or 3), or the percentage cut off at each end for percentile (between 0 and 100, e.g. 5).
output_file gets every row plus a column_outlier flag column per column (TRUE, FALSE or N/A),
only when an outlier was found. Returns data total_outliers, outlier_stats (per column:
outliers, lower_bound, upper_bound) and output_file.

    {
        "type": "detect_outliers",
        "input_file": "~/Documents/Data/transactions.csv",
        "columns": ["amount", "quantity"],
        "method": "iqr",  # optional, default "iqr"; iqr, zscore or percentile
        "threshold": 1.5,  # optional, default 1.5; IQR factor, z-score deviations, or percent cut at each end
        "output_file": "~/Documents/Data/transactions_flagged.csv"  # optional, default none (not saved)
    }
)DOC";

// Keys match exactly, with case and spaces significant. key_column2 falls back to key_column1.
// Output folders must already exist, unlike sort_spreadsheet, which creates them. An output with
// no rows is not written at all, so its file may be absent afterwards.
inline constexpr std::string_view cross_reference = R"DOC(Match the records of two CSV files on key columns and report matched and unmatched records

Rows match when key_column1 of file1 equals key_column2 of file2 exactly (case and spaces
count). Each output file is written only when it has rows; matched rows hold file1's columns,
then file2's as file2_<column>. The output folders must exist. Returns data matched_count,
unmatched_file1_count, unmatched_file2_count, output_files.

    {
        "type": "cross_reference",
        "file1": "~/Documents/Data/orders.csv",
        "file2": "~/Documents/Data/payments.csv",
        "key_column1": "order_id",
        "key_column2": "order_ref",  # optional, default the same as key_column1
        "output_matched": "~/Documents/Data/paid_orders.csv",  # optional, default none (not written)
        "output_unmatched_file1": "~/Documents/Data/unpaid_orders.csv",  # optional, default none (not written)
        "output_unmatched_file2": "~/Documents/Data/unknown_payments.csv"  # optional, default none (not written)
    }
)DOC";

// clang-format on

}  // namespace pavix::actions::docs

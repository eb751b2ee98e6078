// The documentation text of every action type: its description line, free text, and a full
// example settings object, from which the planner's catalogue entry is cut. Included only by
// catalogue.cpp.
#pragma once

#include <string_view>

namespace pavix::action_docs {

// clang-format off
inline constexpr std::string_view extract_pdf_totals = R"DOC(Extract the total amount from each new PDF in a folder

Reads every .pdf directly in the folder that this workflow has not read before and takes the last
amount that follows Total, Amount, Sum or Balance Due (also Amount Due, Total Payable, Grand
Total), with or without thousands separators and a currency sign or code. Returns data processed,
extracted and data, one record per document with file, path, total, currency and extracted_at;
hand them to append_to_excel or create_pdf_report with use_previous_data. The pattern is a regular
expression applied ignoring case; its one capture group is the amount.

    {
        "type": "extract_pdf_totals",
        "input_folder": "~/Receipts",  # optional, default "~/Receipts"
        "currency": "$",  # optional, default "$"; a label copied into every record
        "pattern": "(?<!tendered\\s)(?<!cash\\s)(?<!change\\s)(?:total(?:\\s+paid)?|amount|sum|balance(?=\\s+(?:due|payable|owing)))(?![a-z])(?:\\s+(?:due|payable|owing|amount|total|price|cost|charged?|charges|sale|to\\s+pay|(?:incl?\\.?|including)\\s*(?:tax(?:es)?|vat|gst|hst)))*(?:\\s*\\([^()\\n]*\\))?(?:[\\s:\\xa0]|\\.\\.+)*(?:(?:[a-z][a-z]?\\$|\\$|€|£|¥|₹|usd|eur|gbp|jpy|cad|aud|chf|cny|inr)(?:[\\s:\\xa0]|\\.\\.+)*)?(?![0.,]++(?!\\d))(\\d\\d?\\d?(?:,\\d\\d\\d)+(?:\\.\\d+)?|\\d+(?:\\.\\d+)?)(?![.,]?\\d)"  # optional, default this pattern
    }
)DOC";

// The text must never contain the sequence )DOC" because that ends the raw string. In every
// example the annotation after # states the default; the example value only illustrates, which is
// why this folder differs from its default. Nothing is marked here, so only a later step that
// marks files keeps the next run from listing the same paths again.
inline constexpr std::string_view watch_folder = R"DOC(List the files of a folder that this workflow has not processed yet

Nothing is marked as processed here, so the same files are listed again next time unless a later
step marks them. The paths go to the next step under files.

    {
        "type": "watch_folder",
        "folder": "~/Downloads",  # optional, default "~/Documents"
        "pattern": "*.pdf"  # optional, default "*"; one pattern, in the folder itself
    }
)DOC";

// The loose column examples line up with the record keys that extract_pdf_totals returns (file,
// total, extracted_at), so a receipts workflow can use columns Date, Description and Amount
// without renaming. With columns left empty, the order of each record's own keys decides the cell
// order.
inline constexpr std::string_view append_to_excel = R"DOC(Append the records of the previous action (or given rows) to a sheet of an xlsx workbook

Creates the workbook, the sheet and a header row from columns when they don't exist yet, then
appends one row per record below the last used row. Column names find record keys loosely: Date
finds extracted_at, Amount finds total, Name finds file. Without columns a record's values go in
its key order. data holds records, lists or single values; use_previous_data fills it. Other
sheets, styles and formulas are kept. Date placeholders apply in file.

    {
        "type": "append_to_excel",
        "file": "~/Documents/Expenses.xlsx",  # optional, default "~/Documents/Expenses.xlsx"
        "sheet": "Expenses",  # optional, default the active sheet
        "columns": ["Date", "Description", "Amount"],  # optional, default []: values in key order
        "use_previous_data": true,  # optional, default false
        "data": []  # optional, default []; filled by use_previous_data
    }
)DOC";

// Only the four listed names are honoured. A name outside them, such as warn instead of warning,
// falls back to info rather than failing the step.
inline constexpr std::string_view log_message = R"DOC(Write a message to the log at a chosen level

The message goes to the log file only; nothing is printed. Any level other than the four
below logs at info.

    {
        "type": "log_message",
        "message": "Backup finished",
        "level": "info"  # optional, default "info"; debug, info, warning or error
    }
)DOC";

// The summary mode looks for amount, total, value or price, so records from extract_pdf_totals,
// which carry total, are summed without renaming. With an empty row list no file is written, so
// the output path exists only when rows came in.
inline constexpr std::string_view create_pdf_report = R"DOC(Create a styled PDF report (table, summary or list) from the records of the previous action or given rows

Usually the last step, with use_previous_data true. table: one row per record, columns naming
the columns (Amount finds amount or total, Date finds extracted_at). summary: sum, average,
minimum and maximum of amount, total, value or price, then every record. simple: a numbered list.
Returns data file, title, report_type, theme, items; with no rows nothing is written.

    {
        "type": "create_pdf_report",
        "output_file": "~/Documents/Reports/expenses_report.pdf",  # optional, default "~/report.pdf"
        "title": "Monthly Expenses",  # optional, default "Report"
        "subtitle": "Receipts in ~/Receipts",  # optional, default empty
        "report_type": "table",  # optional, default "table"; table, summary or simple
        "columns": ["File", "Amount", "Date"],  # optional, default the first record's keys
        "page_size": "letter",  # optional, default "letter"; letter or A4
        "color_theme": "blue",  # optional, default "blue"; blue, green, purple or orange
        "use_previous_data": true,  # optional, default false
        "data": []  # optional, default []; filled by use_previous_data
    }
)DOC";

// Only answered documents are marked processed, so a document whose request fails is offered again
// on the next run. max_files caps the new documents per run: 25 new files with the default 10 take
// three runs (10, 10, 5).
inline constexpr std::string_view extract_text_with_ai = R"DOC(Extract the information that a query asks for from each new document of a folder with the AI service

Reads the documents directly in input_folder (not subfolders) whose names end in file_types and
that this workflow has not processed yet, asks the AI service the query about each, and marks
each answered document processed. Needs an Anthropic API key. Returns data processed, extracted,
query and data: one record per document with file, path, extracted_content, query, extracted_at.

    {
        "type": "extract_text_with_ai",
        "input_folder": "~/Documents/Contracts",  # optional, default "~/Documents"
        "query": "the parties, the start date and the monthly fee",  # optional, default "extract all relevant information"
        "file_types": [".pdf", ".txt", ".docx"],  # optional, default [".pdf", ".txt", ".docx"]
        "max_files": 10  # optional, default 10; new documents per run
    }
)DOC";

// The three criteria read three different timestamps: access time, modification time, and creation
// time for older_than. With the defaults (not_accessed, 365 days), a file last opened 400 days ago
// qualifies and one opened 300 days ago stays. dry_run only lists what would move.
inline constexpr std::string_view move_to_trash = R"DOC(Move files that were not accessed, not modified or created longer ago than a number of days into the system trash, with a dry-run mode

Only the entries lying directly in the folder are examined. Files go to the desktop trash, from
which the user can restore them; nothing is deleted permanently.

    {
        "type": "move_to_trash",
        "folder": "~/Downloads",  # optional, default "~/Downloads"; its direct entries only
        "criteria": "not_accessed",  # optional, default "not_accessed"; not_accessed, not_modified or older_than (created)
        "days": 90,  # optional, default 365
        "file_pattern": "*.zip",  # optional, default "*"; one pattern (no comma list)
        "dry_run": false  # optional, default false; only list what would be moved
    }
)DOC";

// Because sub-folder structure is dropped, two files named a.pdf from different sub-folders both
// arrive in the destination, the second under an _1 name. The undo command relies on the recorded
// moves, which copy_files does not promise.
inline constexpr std::string_view move_files = R"DOC(Move files matching a pattern (or the previous step's files) into a destination folder, recording each move for undo

The source folder is searched with all its sub-folders; the files arrive side by side in the
destination (the sub-folder structure is not kept). A name that is taken gets _1, _2 and so on;
no file is ever replaced. "pavix undo" moves the files back.

    {
        "type": "move_files",
        "source_folder": "~/Downloads",  # optional, default "~/Downloads"; searched with its sub-folders
        "destination_folder": "~/Documents/PDFs",  # optional, default "~/Documents"
        "file_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns such as "*.png,*.jpg"
        "create_destination": true,  # optional, default true; create the destination when missing
        "use_previous_data": false  # optional, default false; move the previous step's files instead of searching
    }
)DOC";

// Uses the same search and naming rules as move_files, but the text promises no undo record. The
// comma list "*.xlsx,*.pdf" shows that several patterns share one string here, unlike
// watch_folder, which takes a single pattern.
inline constexpr std::string_view copy_files = R"DOC(Copy files matching a pattern (or the previous step's files) into a destination folder, keeping their timestamps and permission bits

The source folder is searched with all its sub-folders; the copies arrive side by side in the
destination. A name that is taken gets _1, _2 and so on; no file is ever replaced.

    {
        "type": "copy_files",
        "source_folder": "~/Documents/Reports",  # optional, default "~/Documents"; searched with its sub-folders
        "destination_folder": "~/Backups/Reports",  # optional, default "~/Backups"
        "file_pattern": "*.xlsx,*.pdf",  # optional, default "*"; comma-separated patterns
        "create_destination": true,  # optional, default true; create the destination when missing
        "use_previous_data": false  # optional, default false; copy the previous step's files instead of searching
    }
)DOC";

// Every occurrence is replaced and the extension is included, so find "jpg" would also rewrite the
// extension. The example turns IMG_0042.jpg into holiday_0042.jpg. With preview true only the new
// names are reported.
inline constexpr std::string_view rename_files = R"DOC(Replace a piece of text in file names, with a preview mode

The text is found case-sensitively anywhere in the name, extension included, and every
occurrence is replaced. A new name that is taken gets _1, _2 and so on.

    {
        "type": "rename_files",
        "folder": "~/Pictures/Holiday",  # optional, default "~/Documents"; searched with its sub-folders
        "find": "IMG_",
        "replace": "holiday_",  # optional, default ""; an empty text removes the found text
        "file_pattern": "*.jpg",  # optional, default "*"; comma-separated patterns
        "preview": false,  # optional, default false; only report the new names
        "use_previous_data": false  # optional, default false; rename the previous step's files
    }
)DOC";

// The three format values build different trees: a March file lands in <year>/03, <year>/03-March,
// or <year>/03/<day>. For the previous step's files the date folders go inside each file's own
// folder, not under source_folder.
inline constexpr std::string_view organize_by_date = R"DOC(File files into year/month (or year/month/day) folders by their modification, creation or access date

The date folders are made inside the source folder (inside each file's own folder for the
previous step's files). The source folder is searched with all its sub-folders.

    {
        "type": "organize_by_date",
        "source_folder": "~/Pictures/Camera",  # optional, default "~/Documents"; searched with its sub-folders
        "file_pattern": "*.jpg,*.png",  # optional, default "*"; comma-separated patterns
        "format": "YYYY/MM",  # optional, default "YYYY/MM"; YYYY/MM, YYYY/MM-Name (2024/03-March) or YYYY-MM-DD (year/month/day folders)
        "date_source": "modified",  # optional, default "modified"; modified, created or accessed
        "move": true,  # optional, default true; false copies
        "use_previous_data": false  # optional, default false; file the previous step's files
    }
)DOC";

// A custom categories object replaces the built-in table entirely, so giving only Images and
// Documents leaves videos and archives where they are. Write extensions in lower case with the
// dot, e.g. ".jpg"; because the file's extension is lower-cased before comparing, PHOTO.JPG still
// matches.
inline constexpr std::string_view organize_by_type = R"DOC(File files into category folders by extension, with an optional custom category table

Default categories: Images, Documents, Spreadsheets, Presentations, Videos, Audio, Archives and
Code. Extensions are compared in lower case and written with their dot. Files of no category
stay where they are. A name that is taken gets _1, _2 and so on.

    {
        "type": "organize_by_type",
        "source_folder": "~/Downloads",  # optional, default "~/Downloads"; its whole tree is sorted
        "destination_folder": "~/Documents/Sorted",  # optional, default the source folder; where the category folders go
        "move": true,  # optional, default true; false copies
        "use_previous_data": false,  # optional, default false; sort the previous step's files
        "categories": {"Images": [".jpg", ".png"], "Documents": [".pdf", ".docx"]}  # optional, default the built-in table; replaces it entirely
    }
)DOC";

inline constexpr std::string_view organize_by_size = R"DOC(Split files into a large-files folder and a regular-files folder at a size threshold

Files of at least the threshold go to Large_Files, all others to Regular_Files, both made inside
the source folder. A name that is taken gets _1, _2 and so on.

    {
        "type": "organize_by_size",
        "source_folder": "~/Downloads",  # optional, default "~/Downloads"; its whole tree is sorted
        "size_threshold_mb": 100,  # optional, default 100; files of at least this size are large
        "move": true,  # optional, default true; false copies
        "use_previous_data": false  # optional, default false; sort the previous step's files
    }
)DOC";

// Pattern order decides ties: Invoice_report_q1.pdf matches both example patterns and goes to
// Invoices because that key is written first. patterns carries no optional annotation, so the
// planner must always supply it.
inline constexpr std::string_view organize_by_name_pattern = R"DOC(File files into named folders by matching their names against wildcard patterns

Patterns are shell wildcards matched case-sensitively against file names; the first matching
pattern, in the order written, chooses the folder. Files matching none stay where they are.

    {
        "type": "organize_by_name_pattern",
        "source_folder": "~/Documents",  # optional, default "~/Documents"; its whole tree is sorted
        "move": true,  # optional, default true; false copies
        "use_previous_data": false,  # optional, default false; sort the previous step's files
        "patterns": {"Invoices": "Invoice_*", "Reports": "*_report_*"}
    }
)DOC";

// list_only is the default action, so a run without action changes nothing. With keep oldest, a
// group of three identical photos keeps the oldest one and sends the other two to the trash.
// Grouping is by whole-content digest, so file names play no part.
inline constexpr std::string_view deduplicate_files = R"DOC(Find files with identical content and list them or move all but one of each group to the trash

Files are compared by MD5 digest. The folder is searched with all its sub-folders. Removed
duplicates go to the desktop trash, from which the user can restore them.

    {
        "type": "deduplicate_files",
        "folder": "~/Pictures",  # optional, default "~/Documents"; searched with its sub-folders
        "file_pattern": "*.jpg,*.png",  # optional, default "*"; comma-separated patterns
        "action": "trash",  # optional, default "list_only"; list_only or trash
        "keep": "oldest",  # optional, default "oldest"; oldest or newest, the file of each group that stays
        "use_previous_data": false  # optional, default false; check the previous step's files
    }
)DOC";

// Stored names depend on the source: packing ~/Documents/Project stores Project/src/a.txt, while a
// single file or the previous step's files are stored bare. output_file is replaced when it
// exists, unlike the _1 naming of the move and copy actions; {date} and {time} keep the archives
// of repeated runs apart.
inline constexpr std::string_view compress_files = R"DOC(Pack a file, a folder or the previous step's files into a zip, tar or tar.gz archive

Files of a folder are stored under the folder's own name (Project/src/a.txt); single files and
the previous step's files under their bare names.

    {
        "type": "compress_files",
        "source": "~/Documents/Project",  # optional, default "~/Documents"; a file or a folder
        "format": "zip",  # optional, default "zip"; zip, tar or tar.gz
        "file_pattern": "*",  # optional, default "*"; one pattern for the files of a folder
        "top_level_only": false,  # optional, default false; only the files lying directly in the folder
        "use_previous_data": false,  # optional, default false; pack the previous step's files
        "output_file": "~/Archives/project_{date}.zip"  # optional, default "~/archive.zip"; replaced when it exists; {date} and {time} are filled in
    }
)DOC";

// archive_file is the one required key unless use_previous_data is set, and then only the previous
// step's first file is unpacked. With create_folder true, photos.zip unpacks into a sub-folder
// named after the archive inside destination.
inline constexpr std::string_view extract_archive = R"DOC(Unpack a zip or tar archive into a folder

Reads .zip, .tar, .tar.gz and .tgz archives; no member is written outside the destination.

    {
        "type": "extract_archive",
        "archive_file": "~/Downloads/photos.zip",  # required unless use_previous_data is true
        "destination": "~/Pictures",  # optional, default the archive's own folder
        "create_folder": true,  # optional, default true; unpack into a sub-folder named after the archive
        "use_previous_data": false  # optional, default false; unpack the previous step's first file
    }
)DOC";

// Because an existing backup of the same name is never replaced, the stamp sets how often a new
// backup can appear. With YYYY-MM-DD a second run on the same day makes nothing new; with
// YYYY-MM-DD_HH-MM, at most one backup per minute.
inline constexpr std::string_view backup_folder = R"DOC(Copy a folder, or zip it, into a backup location under a dated name

The backup is named after the folder and the date, such as Documents_2025-01-15; an existing
backup of the same name is never replaced, so with the default stamp back up at most once a day.

    {
        "type": "backup_folder",
        "source_folder": "~/Documents",  # optional, default "~/Documents"
        "backup_location": "~/Backups",  # optional, default "~/Backups"
        "compression": true,  # optional, default false; true writes a zip archive instead of a folder copy
        "timestamp_format": "YYYY-MM-DD_HH-MM"  # optional, default "YYYY-MM-DD"; YYYY-MM-DD or YYYY-MM-DD_HH-MM
    }
)DOC";

// Filters combine. In the example, only PDFs between 1 and 500 MB, modified in the last 30 days
// and at most three levels deep, are kept; they are sorted largest first and at most 50 are
// returned. max_depth 1 selects the same files as recursive false.
inline constexpr std::string_view find_files = R"DOC(Search a folder by name pattern, size, modification age and depth, returning file records for the next step

The usual first step: the records (file, path, size_mb, extension, modified, ...) go to the next
step, which takes them with use_previous_data. Nothing is printed or changed.

    {
        "type": "find_files",
        "folder": "~/Documents",  # optional, default "~/Documents"
        "name_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns
        "min_size_mb": 1,  # optional, default none
        "max_size_mb": 500,  # optional, default none
        "modified_within_days": 30,  # optional, default none
        "recursive": true,  # optional, default true; false searches the folder itself only
        "max_depth": 3,  # optional, default none; 1 = direct children only
        "exclude_hidden": true,  # optional, default false; skip names beginning with a dot
        "exclude_system": true,  # optional, default false; skip Library, Applications, .cache, .ssh and the like
        "sort_by": "size",  # optional, default none; size (largest first), name or modified (newest first)
        "limit": 50  # optional, default none; at most this many files
    }
)DOC";

// Each entry of structure is a path relative to base_path, so "src/components" also creates src.
// Existing folders are left alone, so the step can run again over an existing tree.
inline constexpr std::string_view create_folder_structure = R"DOC(Create a list of (nested) folders under a base folder

Missing parent folders are created too; existing folders are left as they are.

    {
        "type": "create_folder_structure",
        "base_path": "~/Documents/Projects/Website",  # optional, default "~/Documents"
        "structure": ["src/components", "src/styles", "docs", "assets/images"]
    }
)DOC";

// handle_duplicates defaults to skip here, while flatten_hierarchy defaults to rename; with
// rename, a second notes.txt arrives as notes_1.txt. When moving, a skipped duplicate stays behind
// in its source, so that source folder is not empty and is kept.
inline constexpr std::string_view merge_folders = R"DOC(Merge two or more folder trees into one destination, keeping their inner structure

Files keep their path relative to their source folder. When moving, each source folder is
removed afterwards if nothing at all is left in it.

    {
        "type": "merge_folders",
        "source_folders": ["~/Documents/Old Laptop", "~/Documents/Desktop Backup"],
        "destination_folder": "~/Documents/Merged",  # optional, default "~/Documents/Merged"
        "move": false,  # optional, default false; true moves instead of copying
        "handle_duplicates": "rename"  # optional, default "skip"; skip, rename (name_1.ext) or overwrite
    }
)DOC";

// remove_empty_folders applies only when flattening in place; with a separate destination_folder
// the source tree keeps its emptied sub-folders. Duplicates are renamed by default, so a/x.jpg and
// b/x.jpg end up as x.jpg and x_1.jpg.
inline constexpr std::string_view flatten_hierarchy = R"DOC(Move every file of a tree to one level, in the tree's top folder or in another folder

Flattening in place moves the nested files up into the top folder and removes the emptied
sub-folders.

    {
        "type": "flatten_hierarchy",
        "source_folder": "~/Pictures/Imports",  # optional, default "~/Documents"
        "destination_folder": "~/Pictures/All Imports",  # optional, default the source folder (flatten in place)
        "handle_duplicates": "rename",  # optional, default "rename"; rename (name_1.ext), skip or overwrite
        "remove_empty_folders": true  # optional, default true; only when flattening in place
    }
)DOC";

// delete_extra is the only option here that removes data, and it deletes permanently rather than
// to the trash. With update_existing false, a file already in the destination is left as it is
// even when the source copy is newer.
inline constexpr std::string_view sync_folders = R"DOC(Make a destination tree a one-way copy of a source tree

New files are copied, files newer in the source are copied again; the source is never changed.
With delete_extra, destination files that the source lacks are deleted permanently.

    {
        "type": "sync_folders",
        "source_folder": "~/Documents/Projects",  # optional, default "~/Documents"
        "destination_folder": "~/Backups/Projects",  # optional, default "~/Backups"
        "delete_extra": false,  # optional, default false; permanently delete destination files the source lacks
        "update_existing": true  # optional, default true; copy again files that are newer in the source
    }
)DOC";

// disk_free_gb and disk_percent_used are top-level data fields so that a following step can read
// them; the conditional_action example tests disk_percent_used > 80 on this very field.
// min_size_mb defaults to 1, and the example raises it to 100.
inline constexpr std::string_view analyze_disk_space = R"DOC(Report volume usage and the largest folders and files directly inside a folder

The data holds disk_free_gb and disk_percent_used (for a following conditional_action) and the
largest items as records under data. Measuring a home folder may take a while.

    {
        "type": "analyze_disk_space",
        "folder": "~",  # optional, default the home folder
        "top_n": 10,  # optional, default 10; number of folders and of files listed
        "include_subdirs": true,  # optional, default true; also measure the direct sub-folders
        "min_size_mb": 100  # optional, default 1; smallest size listed
    }
)DOC";

// Each row is a flat record (category, metric, value), the shape append_to_excel can write with
// columns Category, Metric and Value, or without columns in key order.
inline constexpr std::string_view system_info_report = R"DOC(Report platform, processor, memory, disk, network and process figures

The data holds one row per figure (category, metric, value) under data, ready for a spreadsheet
or an e-mail step. Takes at least one second.

    {
        "type": "system_info_report",
        "include_processes": true,  # optional, default false; also list the busiest processes
        "top_n_processes": 5  # optional, default 5
    }
)DOC";

// Sources are taken in this order: use_previous_data, then input_folder, then input_files, so
// setting input_folder ignores any listed input_files. output_file must stay outside input_folder
// because that folder is searched with its subfolders, and a merged file inside it would be picked
// up as an input next time.
inline constexpr std::string_view merge_pdfs = R"DOC(Merge several PDF files into one PDF

Takes the PDFs from one source: the previous step's PDF files (use_previous_data true), else
every .pdf in input_folder and its subfolders, else input_files in the order given. sort_by
reorders them. Keep output_file outside input_folder. Returns data output_file, input_count,
total_pages, files.

    {
        "type": "merge_pdfs",
        "input_files": ["~/Documents/Reports/cover.pdf", "~/Documents/Reports/body.pdf"],  # optional, default []; used when input_folder is not set
        "input_folder": "~/Documents/Reports/Monthly",  # optional, default none; wins over input_files
        "output_file": "~/Documents/Reports/monthly_merged.pdf",  # optional, default "~/merged.pdf"
        "sort_by": "name",  # optional, default "custom" (order given); custom, name, date or size
        "use_previous_data": false  # optional, default false; wins over both
    }
)DOC";

// Sources are taken in this order: use_previous_data, then input_file, then input_folder. When
// offer.pdf already exists in output_folder, the new file is written as offer_1.pdf; the tables
// and images of a .docx are dropped.
inline constexpr std::string_view convert_to_pdf = R"DOC(Convert Word (.docx) and text files into PDF files

Takes the files from one source: the previous step's files (use_previous_data true), else
input_file, else the files directly in input_folder ending in file_types. Headings and paragraphs
are kept, not tables or images; an existing PDF is never overwritten (notes_1.pdf).
Returns data converted, failed, files (original, pdf), failed_files, output_folder.

    {
        "type": "convert_to_pdf",
        "input_file": "~/Documents/Letters/offer.docx",  # optional, default none; wins over input_folder
        "input_folder": "~/Documents/Letters",  # optional, default none; used when input_file is not set
        "file_types": [".docx", ".txt"],  # optional, default [".docx", ".txt"]; endings looked for in input_folder
        "output_folder": "~/Documents/PDFs",  # optional, default "~/PDFs"
        "use_previous_data": false  # optional, default false; wins over both
    }
)DOC";

// image_format only sets the file extension and the bytes are written as embedded, so a JPEG
// stream saved with the default png extension is still JPEG data. Names take the form
// catalog_p3_img2.png.
inline constexpr std::string_view extract_images_from_pdf = R"DOC(Save the images embedded in PDF files as separate image files

Takes the PDFs from one source: the previous step's PDF files (use_previous_data true), else
input_file, else every .pdf in input_folder and its subfolders. Saves each image as
<pdf name>_p<page>_img<n> with the extension image_format (the bytes are not converted) in
output_folder. Returns data total_images, processed_pdfs, failed, files, failed_files,
output_folder.

    {
        "type": "extract_images_from_pdf",
        "input_file": "~/Documents/Brochures/catalog.pdf",  # optional, default none; wins over input_folder
        "input_folder": "~/Documents/Brochures",  # optional, default none; used when input_file is not set
        "output_folder": "~/Pictures/Brochure Images",  # optional, default "~/ExtractedImages"
        "image_format": "png",  # optional, default "png"; the extension of the saved files
        "use_previous_data": false  # optional, default false; wins over both
    }
)DOC";

// comparison_type sets the unit counted (whole lines, words or characters), so the same edit gives
// a different differences_count and similarity_percent in each mode. Without output_file no report
// is written, but data still carries the one summary row.
inline constexpr std::string_view compare_files = R"DOC(Compare two text files and report how much they differ

Counts the added and removed lines, words or characters and a similarity percentage;
output_file gets a report with the difference listing. Returns data file1, file2,
similarity_percent, identical, comparison_type, differences_count, output_file and data
(one summary row).

    {
        "type": "compare_files",
        "file1": "~/Documents/Drafts/policy_v1.txt",
        "file2": "~/Documents/Drafts/policy_v2.txt",
        "comparison_type": "line",  # optional, default "line"; line, word or char
        "output_file": "~/Documents/Drafts/policy_diff.txt"  # optional, default none (no report)
    }
)DOC";

// Rows are aligned by column position, not by header name, so a workbook whose columns come in
// another order puts its values under the first workbook's headers. output_file must stay outside
// input_folder because a master workbook there would match *.xlsx on the next run.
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

// With the default max_runs 0 the step never returns on its own, so any later action in the same
// workflow is reached only when max_runs is set. max_runs counts only polls that found new files;
// empty polls do not use it up.
inline constexpr std::string_view watch_folder_trigger = R"DOC(Poll a folder and mark new files as processed until stopped

Blocks the run while it watches; with max_runs 0 until the process is interrupted. It starts no
other workflow.

    {
        "type": "watch_folder_trigger",
        "folder": "~/Downloads",  # optional, default "~/Downloads"
        "file_pattern": "*.pdf",  # optional, default "*"; one pattern, in the folder itself
        "interval_seconds": 60,  # optional, default 60; pause between polls
        "max_runs": 1  # optional, default 0 (no limit); stop after this many polls that found new files
    }
)DOC";

// Sends through the managed mail service from the deployment settings, the one get_mailgun_config
// describes, not through the SMTP account set by set_email_config. A missing attachment does not
// fail the step.
inline constexpr std::string_view send_email = R"DOC(Send an e-mail notification through the managed mail service, optionally with an attachment and the previous step's data in the body

Sends through the installation's mail service, so no mail account of the user's own is needed.
With use_previous_data the previous step's files or records are listed under the body. A missing
attachment is logged and the mail goes out without it.

    {
        "type": "send_email",
        "to": "you@example.com",
        "subject": "Weekly expense report",  # optional, default "Pavix Notification"
        "body": "The expense workbook has been updated.",  # optional, default ""; plain text
        "attach_file": "~/Documents/expenses.xlsx",  # optional, default none; one file to attach
        "use_previous_data": true  # optional, default false; list the previous step's files or records under the body
    }
)DOC";

// webhook_url decides the route. When it is non-empty the message goes through the webhook, and
// username and icon_emoji apply. Otherwise the connected workspace is used: the one of the given
// alias, or, with an empty alias, the default workspace as get_slack_workspace picks it. A list
// gets only its first 10 rows shown.
inline constexpr std::string_view send_slack = R"DOC(Send a Slack message through a connected workspace (channel or direct message) or through an incoming webhook

Normally posts through the workspace connected with "pavix configure slack"; the channel "me"
sends a direct message to the user. A non-empty webhook_url posts through that incoming webhook
instead. With use_previous_data a list of records is appended as a small table (first 10 rows)
and a record as JSON. Files are not uploaded: attach_file is only mentioned.

    {
        "type": "send_slack",
        "channel": "#general",  # required unless webhook_url is set; a channel name or id, or "me" for a direct message to the user
        "message": "The weekly report is ready",
        "workspace": "",  # optional, default "" (the default connected workspace); alias of another connected workspace
        "use_previous_data": false,  # optional, default false; append the previous step's data as a table
        "attach_file": "",  # optional, default ""; a file path to mention in the message (it is not uploaded)
        "webhook_url": "",  # optional, default ""; an incoming-webhook URL, used instead of the workspace
        "username": "Pavix",  # optional, default "Pavix"; sender name, webhook only
        "icon_emoji": ":robot_face:"  # optional, default ":robot_face:"; sender icon, webhook only
    }
)DOC";

// avatar_url has no default, and username defaults to Pavix, as in send_slack's webhook mode. The
// webhook URL alone authorises posting, so a workflow holding it holds a credential.
inline constexpr std::string_view send_discord = R"DOC(Post a message to a Discord channel through its webhook URL

The webhook URL comes from the channel's settings in Discord (Integrations, Webhooks).

    {
        "type": "send_discord",
        "webhook_url": "https://discord.com/api/webhooks/YOUR_WEBHOOK_ID/YOUR_WEBHOOK_TOKEN",
        "message": "Backup finished",
        "username": "Pavix",  # optional, default "Pavix"; sender name shown
        "avatar_url": ""  # optional, default none; URL of the sender's picture
    }
)DOC";

// In Markdown mode, characters such as * and _ are read as formatting, so a message containing
// file_name with an unmatched underscore may not arrive as written. All three keys carry no
// optional annotation.
inline constexpr std::string_view send_telegram = R"DOC(Send a message to a Telegram chat through a bot

The bot token comes from Telegram's BotFather; the chat id is the chat the bot writes to. The
message is sent in Telegram's Markdown mode.

    {
        "type": "send_telegram",
        "bot_token": "YOUR_BOT_TOKEN",
        "chat_id": "YOUR_CHAT_ID",
        "message": "Backup finished"
    }
)DOC";

// The body, or the previous data, is sent only for POST, PUT and PATCH, so a GET or DELETE with
// body set sends none. Any status of 400 or more fails the step, unlike check_website_status,
// which succeeds with is_up false.
inline constexpr std::string_view http_request = R"DOC(Call an HTTP API and return its reply

The request is sent as JSON (Content-Type application/json). The body, or with use_previous_data
the previous step's data, is sent for POST, PUT and PATCH only. The reply is returned as data,
parsed when it is JSON; a status of 400 or more fails the action.

    {
        "type": "http_request",
        "url": "https://api.example.com/v1/reports",
        "method": "POST",  # optional, default "GET"; GET, POST, PUT, PATCH or DELETE
        "use_previous_data": false,  # optional, default false; send the previous step's data instead of body
        "body": {"status": "done", "count": 3},  # optional, default none; JSON value sent for POST, PUT and PATCH; also "headers": an object of header names to values
        "headers": {"Authorization": "Bearer YOUR_API_TOKEN"}  # optional, default none; request headers
    }
)DOC";

// With width 1200 alone, a 4000×3000 image becomes 1200×900. With width 1200 and height 800 it is
// forced to 1200×800, which distorts a 4:3 image. source_folder also answers to input_folder, and
// file_pattern to pattern.
inline constexpr std::string_view resize_images = R"DOC(Resize images to a width and/or height

Takes the images matching file_pattern in source_folder and its subfolders (aliases
input_folder and pattern), or the previous step's images. With width or height alone the other
side keeps the proportions; with both the image is stretched to exactly that size. Returns data
resized_count, output_folder, images (original, resized, sizes), errors.

    {
        "type": "resize_images",
        "source_folder": "~/Pictures/Vacation",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Vacation_web",  # optional, default resized inside source_folder
        "width": 1200,  # optional, default none; give width, height or both
        "height": 800,  # optional, default none; leave out to keep the proportions
        "format": "JPEG",  # optional, default the input's format; JPEG, PNG or WEBP
        "quality": 85,  # optional, default 85; 1 to 100
        "file_pattern": "*.jpg,*.jpeg,*.png",  # optional, default "*.jpg,*.jpeg,*.png,*.JPG,*.JPEG,*.PNG"
        "use_previous_data": false  # optional, default false
    }
)DOC";

// max_width is checked first: a 4000×3000 image with max_width 1920 and max_height 1080 is shrunk
// by width, and max_height is not consulted because max_width applied. convert_to_webp changes the
// output extension to .webp.
inline constexpr std::string_view compress_images = R"DOC(Re-encode images smaller, optionally shrinking them

Takes the .jpg, .jpeg and .png images in source_folder and its subfolders (alias input_folder),
or the previous step's images, shrinks those wider than max_width (else taller than max_height)
and saves them into output_folder; convert_to_webp writes .webp files instead. Returns data
compressed_count, total_saved_bytes, output_folder, images.

    {
        "type": "compress_images",
        "source_folder": "~/Pictures/Blog",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Blog_compressed",  # optional, default compressed inside source_folder
        "quality": 75,  # optional, default 75; 1 to 100
        "max_width": 1920,  # optional, default none
        "max_height": 1080,  # optional, default none; used only when max_width did not apply
        "convert_to_webp": false,  # optional, default false
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Cells are text, so a condition value written as the JSON number 1000 never equals any cell,
// while "1000" can. The > in the example compares 950 with 1000 as numbers because both read as
// numbers. With logic or, one matching condition keeps a row.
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

// A 25-page input with pages_per_file 10 gives part_1.pdf (pages 1-10), part_2.pdf (11-20) and
// part_3.pdf (21-25). The files records are what a following step with use_previous_data receives.
inline constexpr std::string_view pdf_split_by_pages = R"DOC(Split a PDF into smaller PDFs of a given number of pages

Writes prefix_1.pdf, prefix_2.pdf, and so on into output_folder, each holding pages_per_file
pages (the last takes the rest). Returns data total_pages, files_created, output_folder and
files (records file, pages such as 1-10, page_count); a next step with use_previous_data
receives the parts.

    {
        "type": "pdf_split_by_pages",
        "input_file": "~/Documents/Manuals/handbook.pdf",
        "output_folder": "~/Documents/Manuals/handbook_parts",  # optional, default <input stem>_split beside the input
        "pages_per_file": 10,  # optional, default 10; at least 1
        "prefix": "part"  # optional, default "part"
    }
)DOC";

// Fernet is a published authenticated token format, so a tampered or truncated .enc file fails to
// decrypt rather than giving altered content. Only the direct files of input_folder are taken, and
// a file NAME becomes NAME.enc.
inline constexpr std::string_view encrypt_files = R"DOC(Encrypt the files of a folder (or the previous step's files) with a password into `.enc` files in an output folder

Each file becomes NAME.enc (a Fernet token, key derived from the password); the originals are
left untouched. There is no decrypting action, so the password must be kept.

    {
        "type": "encrypt_files",
        "input_folder": "~/Documents/Private",  # optional, default the working folder; its direct files
        "password": "YOUR_PASSWORD",
        "output_folder": "~/Documents/Private_encrypted",  # optional, default a sibling folder named after the input folder plus _encrypted
        "pattern": "*",  # optional, default "*"; one pattern (no comma list)
        "use_previous_data": false  # optional, default false; encrypt the previous step's files
    }
)DOC";

// The example tests disk_percent_used, the field analyze_disk_space returns, and sends mail when
// it exceeds 80. The chosen actions run without previous data, so an if_true step with
// use_previous_data gets nothing from the tested step.
inline constexpr std::string_view conditional_action = R"DOC(Run one of two action lists depending on a test of the previous result

The test reads one field of the previous step's data. ==, != compare exactly; >, <, >=, <=
compare numbers; contains looks for the value in the field's text. The chosen actions run one
after another, without previous data.

    {
        "type": "conditional_action",
        "condition": {"field": "disk_percent_used", "operator": ">", "value": 80},  # required; field of the previous step's data, operator ==, !=, >, <, >=, <= or contains, value; also "if_true" and "if_false": lists of actions written like workflow actions
        "if_true": [{"type": "send_email", "to": "you@example.com", "subject": "Disk almost full"}],  # optional, default []; actions run when the test holds
        "if_false": []  # optional, default []; actions run when it does not
    }
)DOC";

// condition looks at the previous action, not at the chained run: on_failure starts the other
// workflow only after the step before it failed. pass_data hands over the previous result, which
// the chained run sees as the ActionContext chain_context entries previous_workflow_data and
// previous_workflow_result.
inline constexpr std::string_view chain_workflow = R"DOC(Run another stored workflow from within this one

The other workflow runs in full, with its own state; a failed chained run fails this action.

    {
        "type": "chain_workflow",
        "workflow_id": "weekly-backup",
        "condition": "on_success",  # optional, default "on_success"; on_success, on_failure (of the previous action) or always
        "pass_data": false  # optional, default false; hand the previous action's result to the chained run
    }
)DOC";

// language takes tesseract codes. An image that cannot be read is left out of texts without
// failing the step. With output_file, each text appears under a line such as === scan1.png ===.
inline constexpr std::string_view extract_text_from_images = R"DOC(Recognise the text of the images of a folder and optionally write all texts into one file

Runs OCR (tesseract) on each image directly in input_folder (not subfolders) matching
file_pattern; unreadable images are left out. Returns data texts (records file, text) and,
with output_file, output_file: one text file holding every text under a === name === line.

    {
        "type": "extract_text_from_images",
        "input_folder": "~/Pictures/Whiteboard",
        "file_pattern": "*.png,*.jpg,*.jpeg",  # optional, default "*.png,*.jpg,*.jpeg"
        "language": "eng",  # optional, default "eng"; a tesseract code such as eng, deu, fra or spa
        "output_file": "~/Documents/whiteboard_notes.txt"  # optional, default none (texts only returned)
    }
)DOC";

inline constexpr std::string_view convert_markdown_to_html = R"DOC(Convert Markdown files into styled HTML pages

Converts input_file, or else every .md and .markdown file directly in input_folder, into a
standalone page <name>.html in output_folder (tables, fenced code, footnotes supported).
One of input_file and input_folder is needed. Returns data converted_files (the page paths).

    {
        "type": "convert_markdown_to_html",
        "input_file": "~/Documents/Notes/meeting.md",  # optional, default none; wins over input_folder
        "input_folder": "~/Documents/Notes",  # optional, default none; used when input_file is not set
        "output_folder": "~/Documents/Notes/html"
    }
)DOC";

// characters_no_spaces leaves out the spaces that characters counts, so "a b" gives 3 and 2. The
// default pattern *.txt skips .md files unless file_pattern lists them, as the example does.
inline constexpr std::string_view word_count = R"DOC(Count the lines, words and characters of text files

Counts input_file, or else every file matching file_pattern in input_folder and its subfolders
(one of the two is needed), prints a summary and can write it to output_file. Returns data stats
(records file, lines, words, characters, characters_no_spaces) and total_words.

    {
        "type": "word_count",
        "input_file": "~/Documents/Drafts/chapter1.txt",  # optional, default none; wins over input_folder
        "input_folder": "~/Documents/Drafts",  # optional, default none; used when input_file is not set
        "file_pattern": "*.txt,*.md",  # optional, default "*.txt"; for input_folder
        "output_file": "~/Documents/Drafts/word_count.txt"  # optional, default none (only printed)
    }
)DOC";

inline constexpr std::string_view find_and_replace_in_files = R"DOC(Replace a text in all matching files of a folder and its subfolders

find is plain text (no wildcards or regular expressions); replace may be an empty text.
Files are changed in place and nothing is recorded for undo; backup true first keeps a copy
<name>.bak beside each changed file. Returns data modified_files (paths) and total_replacements.

    {
        "type": "find_and_replace_in_files",
        "folder": "~/Documents/Website",
        "find": "2024 Example Corp",  # required; plain text, not a pattern
        "replace": "2025 Example Corp",  # required; may be ""
        "file_pattern": "*.html,*.md",  # optional, default "*" (every file, hidden ones too)
        "case_sensitive": true,  # optional, default true
        "backup": true  # optional, default false
    }
)DOC";

// The image side is (modules + 2 × border) × size pixels, so a 21-module code with the defaults
// gives (21 + 8) × 10 = 290 pixels. Longer data needs more modules, so the image grows with the
// text.
inline constexpr std::string_view generate_qr_code = R"DOC(Draw a QR code for a text or URL

Writes a black-on-white QR code image to output_file (folders are created); size is the pixel
size of one module, border the width of the quiet zone in modules. Returns data output_file and
data (the encoded text).

    {
        "type": "generate_qr_code",
        "data": "https://www.example.com/menu",
        "output_file": "~/Pictures/QR/menu_qr.png",
        "size": 10,  # optional, default 10
        "border": 4  # optional, default 4
    }
)DOC";

// Because every value stays text, a price of 9.99 arrives as "9.99" in the records handed to the
// next step. indent null writes the whole list on one line.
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

// Columns are the union of all keys sorted by name, not the first record's order: records {b, a}
// and {c} give columns a, b, c, with an empty c in the first row.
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

// Formula cells come out as formula text, so a total cell reads =SUM(B2:B9) in the CSV rather than
// its number. rows includes the header, so a sheet of ten data rows reports 11.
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

// Values compare as text, so 9, 10 and 100 sort ascending as 10, 100, 9. The sort is stable, so
// rows with equal last_name keep their input order. The example sets both keys, so sort_by
// (last_name) alone decides.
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

// A transparent PNG converted to jpg gets white where it was transparent, since JPEG holds no
// transparency. quality affects only jpg and webp output; files of other types than the seven
// listed are not taken.
inline constexpr std::string_view convert_image_format = R"DOC(Convert images to another format

Takes the .jpg, .jpeg, .png, .webp, .bmp, .gif and .tiff images of input_folder and its
subfolders, or the previous step's files, and writes each as <name>.<output_format> into
output_folder; transparency becomes white in JPEG. Returns data converted_files (paths).

    {
        "type": "convert_image_format",
        "input_folder": "~/Pictures/Screenshots",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Screenshots_jpg",
        "output_format": "jpg",  # optional, default "png"; jpg, png, webp, bmp, gif or tiff
        "quality": 85,  # optional, default 85; for jpg and webp
        "use_previous_data": false  # optional, default false
    }
)DOC";

// right and bottom are exclusive, so the example box from 0,100 to 1920,1180 yields a 1920×1080
// image. A box reaching past the image's edge is padded with black, not clipped.
inline constexpr std::string_view crop_images = R"DOC(Crop every image to one box

The box runs from left, top to right, bottom in pixels (right and bottom excluded); parts
outside the image come out black. Takes the .jpg, .jpeg, .png, .webp and .bmp images of
input_folder and its subfolders, or the previous step's files. Returns data cropped_files.

    {
        "type": "crop_images",
        "input_folder": "~/Pictures/Scans",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Scans_cropped",
        "left": 0,  # optional, default 0
        "top": 100,  # optional, default 0
        "right": 1920,  # required; excluded
        "bottom": 1180,  # required; excluded
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Rotation is clockwise and the canvas grows to fit, so 90 turns a 1920×1080 image into 1080×1920,
// while 180 keeps the size.
inline constexpr std::string_view rotate_images = R"DOC(Rotate images clockwise

Rotates the .jpg, .jpeg, .png, .webp and .bmp images of input_folder and its subfolders, or the
previous step's files, clockwise by degrees; the canvas grows to fit the rotated image.
Returns data rotated_files (paths).

    {
        "type": "rotate_images",
        "input_folder": "~/Pictures/Scans",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Scans_rotated",
        "degrees": 90,  # optional, default 90; clockwise, e.g. 90, 180 or 270
        "use_previous_data": false  # optional, default false
    }
)DOC";

// opacity runs from 0 to 255, so the default 128 draws the white text at about half strength. The
// position value is spelt center.
inline constexpr std::string_view add_watermark = R"DOC(Draw a text watermark on images

Draws text in white in a corner or the centre of every .jpg, .jpeg, .png and .webp image of
input_folder and its subfolders, or of the previous step's files, and saves the results into
output_folder. Returns data watermarked_files (paths).

    {
        "type": "add_watermark",
        "input_folder": "~/Pictures/Portfolio",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Portfolio_watermarked",
        "text": "Example Studio 2025",  # optional, default "Watermark"
        "position": "bottom-right",  # optional, default "bottom-right"; top-left, top-right, bottom-left, bottom-right or center
        "opacity": 128,  # optional, default 128; 0 (invisible) to 255 (solid)
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Without output_file the name comes from the last part of the URL, so the example URL lands at
// ~/Downloads/report.pdf. An existing file is replaced, unlike the _1 naming of move_files and
// copy_files.
inline constexpr std::string_view download_file = R"DOC(Download a URL to a file

An existing file at the target is replaced; missing folders are created.

    {
        "type": "download_file",
        "url": "https://example.com/files/report.pdf",
        "output_file": "~/Downloads/report.pdf",  # optional, default ~/Downloads/ plus the last part of the URL
        "timeout": 30  # optional, default 30; seconds
    }
)DOC";

// Only an unreachable site fails the step; a reply with status 500 still succeeds with is_up
// false. To alert on downtime, a workflow therefore tests is_up with a conditional_action instead
// of relying on the step failing.
inline constexpr std::string_view check_website_status = R"DOC(Check whether a web site answers and how fast

A site that answers with an error status still succeeds, with is_up false; only an unreachable
site fails the action. The data holds url, status_code, is_up and response_time_ms, which a
following conditional_action can test.

    {
        "type": "check_website_status",
        "url": "https://example.com",
        "timeout": 10  # optional, default 10; seconds
    }
)DOC";

// file_path may name a folder as well as a file, and it is the one key without an optional
// annotation.
inline constexpr std::string_view get_file_info = R"DOC(Report the metadata of one file or folder

Returns name, path, size, created, modified and accessed times, permissions and extension.

    {
        "type": "get_file_info",
        "file_path": "~/Documents/report.pdf"
    }
)DOC";

// The digest is lower-case hex: 32 characters for md5, 40 for sha1, 64 for sha256 and 128 for
// sha512. A published digest in upper case matches only after case folding.
inline constexpr std::string_view hash_file = R"DOC(Compute the digest of one file

The digest is printed and returned in lower-case hex under hash.

    {
        "type": "hash_file",
        "file_path": "~/Downloads/installer.iso",
        "algorithm": "sha256"  # optional, default "sha256"; md5, sha1, sha256 or sha512
    }
)DOC";

// dry_run defaults to true, so only an explicit false moves files. Sub-folders of source_folder
// and their contents are not touched, and exclude_pattern entries such as *.part leave partial
// downloads in place.
inline constexpr std::string_view ai_organize_files = R"DOC(Ask the AI service for a folder structure that serves a stated goal and move the files of one folder into it

Needs the Anthropic API key (pavix configure). Only the files lying directly in the folder are
organised, into sub-folders of it; no file is replaced. Without dry_run false only the plan is shown.

    {
        "type": "ai_organize_files",
        "source_folder": "~/Downloads",
        "organization_goal": "separate work and personal files",  # optional, default "organize files into logical categories"
        "dry_run": false,  # optional, default true; true only shows the plan
        "create_folders": true,  # optional, default true; create the planned folders
        "max_files": 100,  # optional, default 100; at most this many files
        "exclude_pattern": "*.tmp,*.part"  # optional, default none; comma-separated patterns of files to leave alone
    }
)DOC";

// max_size_mb 0 means every size; with 200, only files larger than 200 MB are encoded.
// delete_original deletes permanently, and only when the new file came out smaller, so an original
// that grew on re-encoding is kept.
inline constexpr std::string_view compress_video = R"DOC(Re-encode a video or the videos of a folder, optionally only those above a size and optionally deleting the originals

input_folder is one video file or a folder (its videos matching file_pattern, not subfolders);
outputs are <name>_compressed files in output_folder.
delete_original permanently deletes an original, and only when its compressed copy came out
smaller. Needs ffmpeg. Returns data compressed_count, total_saved_mb, files, errors, output_folder.

    {
        "type": "compress_video",
        "input_folder": "~/Movies/Screen Recordings",
        "output_folder": "~/Movies/Compressed Recordings",  # optional, default compressed inside the folder (beside a file)
        "file_pattern": "*.mp4,*.mov,*.MP4,*.MOV",  # optional, default "*.mp4,*.mov,*.avi,*.mkv,*.MP4,*.MOV,*.AVI,*.MKV"
        "codec": "h264",  # optional, default "h264"; h264, h265 or hevc
        "quality": "medium",  # optional, default "medium"; low (smallest files), medium or high
        "max_size_mb": 200,  # optional, default 0 (every size); only files larger than this
        "delete_original": false  # optional, default false; deletes an original only when its copy is smaller
    }
)DOC";

// Unlike most folder actions, input_folder may also name one PDF. Nothing is written unless
// output_file is set; output_format then picks JSON or CSV.
inline constexpr std::string_view extract_invoice_data = R"DOC(Read structured invoice data out of PDF invoices with the AI service and optionally save it as JSON or CSV

input_folder is a folder (its PDFs matching file_pattern, not subfolders) or one PDF file.
Each invoice gives vendor_name, invoice_number, invoice_date, line_items, subtotal, tax_amount,
total_amount and currency. Needs an Anthropic API key. Returns data extracted_count, invoices
(the records), errors and output_file; nothing is saved without output_file.

    {
        "type": "extract_invoice_data",
        "input_folder": "~/Documents/Invoices",
        "file_pattern": "*.pdf",  # optional, default "*.pdf"; comma-separated patterns
        "output_format": "csv",  # optional, default "json"; json or csv
        "output_file": "~/Documents/Invoices/invoices.csv"  # optional, default none (not saved)
    }
)DOC";

// Pages count from 0, so the example [0, 1] reads the first two pages, and table_index 0 keeps
// only the first table of each page. Only tables drawn with ruling lines are found, and a PDF with
// none fails the step rather than returning an empty list.
inline constexpr std::string_view extract_pdf_tables = R"DOC(Extract the tables of a PDF and optionally save each as a CSV file

Finds the tables drawn with ruling lines. page_numbers count from 0 (0 is the first page);
without them every page is read. output_folder gets <name>_page<page>_table<index>.csv per table.
Fails when no table is found. Returns data tables_count, tables (records page, table_index,
data: the rows of cells), output_folder.

    {
        "type": "extract_pdf_tables",
        "input_file": "~/Documents/Reports/quarterly.pdf",
        "page_numbers": [0, 1],  # optional, default every page; counted from 0
        "table_index": 0,  # optional, default every table; the index on each page, from 0
        "output_folder": "~/Documents/Reports/tables"  # optional, default none (tables only returned)
    }
)DOC";

// At most 50 documents are classified per run. An answer outside categories becomes other, even
// when other is missing from a custom list. With organize true, a document classified as invoice
// moves to input_folder/invoice.
inline constexpr std::string_view document_classification = R"DOC(Sort the documents of a folder into categories with the AI service, optionally moving each into a folder named after its category

Classifies up to 50 documents directly in input_folder (not subfolders) into one of categories;
an answer outside the list becomes other. With organize true each document is moved into the
subfolder of input_folder named after its category. Needs an Anthropic API key. Returns data
classified_count, classifications (filename, path, category), category_counts, errors, organized.

    {
        "type": "document_classification",
        "input_folder": "~/Documents/Inbox",
        "file_pattern": "*.pdf,*.docx,*.txt",  # optional, default "*.pdf,*.doc,*.docx,*.txt"
        "categories": ["invoice", "contract", "receipt", "report", "letter", "other"],  # optional, default these six
        "organize": true,  # optional, default false; moves each into input_folder/<category>
        "output_file": "~/Documents/Inbox/classifications.json"  # optional, default none (not saved)
    }
)DOC";

// Reads exactly one PDF, unlike the folder mode of extract_invoice_data. The folder of output_file
// is not created, so it must already exist.
inline constexpr std::string_view extract_contract_terms = R"DOC(Read the key terms of one contract PDF with the AI service and optionally save them as JSON

Reads one PDF. Returns data contract_terms (parties, effective_date, termination_date,
key_obligations, payment_terms, termination_clause, other_important_terms, source_file) and
output_file. Needs an Anthropic API key. The folder of output_file must exist.

    {
        "type": "extract_contract_terms",
        "input_file": "~/Documents/Contracts/lease_2025.pdf",
        "output_file": "~/Documents/Contracts/lease_2025_terms.json"  # optional, default none (not saved)
    }
)DOC";

// output_format pdf still writes .txt files, so both values give the same result. With
// use_previous_data there is no input_folder under which to put the default ocr_output, so
// output_folder is needed then. A three-page PDF gives markers from --- Page 1 --- to --- Page 3
// ---.
inline constexpr std::string_view batch_ocr = R"DOC(Recognise the text of many scanned documents and save one text file per document

Runs OCR (tesseract; PDF pages through poppler) on the files directly in input_folder matching
file_pattern, or on the previous step's files, and writes one <name>.txt per document into
output_folder; the pages of a PDF are marked --- Page 1 ---. With use_previous_data give an
output_folder. Returns data processed_count, files (filename, output_file, text_length), errors,
output_folder.

    {
        "type": "batch_ocr",
        "input_folder": "~/Documents/Scans",  # required unless use_previous_data is true
        "file_pattern": "*.pdf,*.png,*.jpg",  # optional, default "*.pdf,*.png,*.jpg,*.jpeg,*.tiff"
        "output_folder": "~/Documents/Scans/text",  # optional, default <input_folder>/ocr_output
        "output_format": "txt",  # optional, default "txt"; txt or pdf, both write .txt files
        "language": "eng",  # optional, default "eng"; a tesseract code such as eng, deu, fra or spa
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Every image on the chosen pages is listed, not only signatures, and no image file is written:
// signature_file is only a proposed path. page_numbers [2, 3] mean the third and fourth pages.
inline constexpr std::string_view extract_signatures = R"DOC(List the images of chosen PDF pages as candidate signatures

Lists every image on the chosen pages as a candidate (page_numbers count from 0; default every
page), each with its page and a proposed signature_file path in output_folder; the image files
themselves are not written. Returns data signatures_count, signatures, output_folder.

    {
        "type": "extract_signatures",
        "input_file": "~/Documents/Contracts/signed_lease.pdf",
        "page_numbers": [2, 3],  # optional, default every page; counted from 0
        "output_folder": "~/Documents/Contracts/signatures"  # optional, default signatures beside the input
    }
)DOC";

// With field_mapping, only mapped columns reach the form: in the example, full_name fills Name,
// email fills Email, and every other column is dropped. Row n of data_file gives form_n.pdf.
inline constexpr std::string_view pdf_form_fill = R"DOC(Fill a PDF form once per row of a CSV or JSON file

Writes form_1.pdf, form_2.pdf, and so on into output_folder: copies of the fillable
template_pdf with the form fields set from one row of data_file (.csv or .json) each.
field_mapping maps data columns to form field names (other columns are dropped); without it the
column names are the field names. Returns data filled_count, forms, errors, output_folder.

    {
        "type": "pdf_form_fill",
        "template_pdf": "~/Documents/Forms/registration_form.pdf",
        "data_file": "~/Documents/Data/registrations.csv",
        "output_folder": "~/Documents/Forms/filled",  # optional, default filled_forms beside the template
        "field_mapping": {"full_name": "Name", "email": "Email"}  # optional, default none (column names are field names)
    }
)DOC";

// The default semantic mode needs the API key, so without one only text works; both gives a
// unified diff plus the AI summary. The folder of output_file is not created.
inline constexpr std::string_view compare_documents = R"DOC(Compare two versions of a document by text diff and by an AI summary of the meaningful changes

file1 and file2 are PDFs or text files. semantic asks the AI service to summarise the changes
(needs an Anthropic API key), text makes a unified diff, both does both. The folder of
output_file must exist. Returns data file1, file2, comparison_type, and text_diff and/or
semantic_diff.

    {
        "type": "compare_documents",
        "file1": "~/Documents/Contracts/lease_v1.pdf",
        "file2": "~/Documents/Contracts/lease_v2.pdf",
        "comparison_type": "both",  # optional, default "semantic"; semantic, text or both
        "output_file": "~/Documents/Contracts/lease_changes.txt"  # optional, default none (no report)
    }
)DOC";

// Similarities of the key columns are averaged: name 0.9 alike and email 0.8 average 0.85, which
// meets the default threshold, so the row is dropped as a duplicate. Rows are compared against
// earlier kept rows, so the first row of each group survives.
inline constexpr std::string_view csv_deduplicate = R"DOC(Remove duplicate rows of a CSV file, matching key columns exactly or by similarity

A row is a duplicate of an earlier kept row when its key_columns values are, on average, at
least similarity_threshold alike (1.0 means equal ignoring letter case); the first row of each
group is kept. Returns data original_count, unique_count, duplicates_count, output_file,
fuzzy_matching and data (the kept records).

    {
        "type": "csv_deduplicate",
        "input_file": "~/Documents/Data/contacts.csv",
        "key_columns": ["name", "email"],
        "similarity_threshold": 0.85,  # optional, default 0.85; 0 to 1
        "output_file": "~/Documents/Data/contacts_clean.csv"  # optional, default <input stem>_deduped.csv beside the input
    }
)DOC";

// Rows are stacked, not joined, so files of 100 and 50 rows give 150. With union, a column that
// only one file has is empty in the other file's rows; with intersection it is dropped.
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

// phone needs at least 10 digits, so 555-1234 fails and (555) 123-4567 passes. The input file is
// never changed, and each problem is listed under issues with its row and column.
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

// Slash dates are read month first, so 03/04/<year> becomes <year>-03-04, the fourth of March.
// Values that cannot be read stay unchanged, so the output can mix forms.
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

// rows and columns each take a name or a list. The example groups by region and spreads over
// month, giving one cell per region and month pair that holds the sum of amount.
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

// With the example template, the rows whose city is New York go to customers_New-York.csv, and
// each file repeats the header.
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

// constant: takes everything after the colon as the fill text. For values 2, 4 and 9, mean fills 5
// and median fills 4; a text column can only use mode or constant.
inline constexpr std::string_view fill_missing_values = R"DOC(Fill the empty cells of chosen columns of a CSV file by a strategy per column

strategies maps a column name to mean, median, mode or constant:<text> (constant:N/A fills
N/A); mean and median need a numeric column. Writes every row to output_file. Returns data
filled_count, output_file and data (all records).

    {
        "type": "fill_missing_values",
        "input_file": "~/Documents/Data/survey.csv",
        "output_file": "~/Documents/Data/survey_filled.csv",  # optional, default <input stem>_filled.csv beside the input
        "strategies": {"age": "median", "city": "mode", "notes": "constant:N/A"}  # required; column to mean, median, mode or constant:<text>
    }
)DOC";

// With iqr and 1.5, quartiles 10 and 20 give bounds 10 − 15 = −5 and 20 + 15 = 35. With zscore 2,
// mean 50 and deviation 10 give 30 and 70. percentile 5 flags the lowest and highest 5 %.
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

// Keys must match exactly, so "A100" and "a100 " do not match. In matched rows, file2's order_ref
// appears as file2_order_ref after file1's columns.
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

// report.pdf gets .report.pdf.tags.json beside it, hidden by its leading dot. Tagging again only
// adds, so this action removes no tags; only the storage value sidecar writes anything.
inline constexpr std::string_view tag_files = R"DOC(Attach tags to files in hidden sidecar files

Each file gets a hidden .NAME.tags.json beside it holding its tags; tagging again adds to them.

    {
        "type": "tag_files",
        "files": ["~/Documents/contract.pdf", "~/Documents/invoice_march.pdf"],
        "tags": ["work", "2024"],
        "storage": "sidecar",  # optional, default "sidecar"; the only storage that writes tags
        "use_previous_data": false  # optional, default false; lets entries of files be records with a path
    }
)DOC";

// With one request per file up to 50 files, a tree of 200 files gets only 50 scored. Scores below
// similarity_threshold are dropped, and at most max_results are kept.
inline constexpr std::string_view find_similar_files = R"DOC(Score how similar each file of a tree is to a reference file with the AI service

Needs the Anthropic API key (pavix configure). Reads text and PDF files; sends one short request
per file for at most 50 files.

    {
        "type": "find_similar_files",
        "reference_file": "~/Documents/Contracts/lease_2024.pdf",
        "search_folder": "~/Documents",
        "similarity_threshold": 0.7,  # optional, default 0.7; lowest score kept, 0.0 to 1.0
        "max_results": 10,  # optional, default 10
        "output_file": "~/Documents/similar_files.json"  # optional, default none; JSON report
    }
)DOC";

// dry_run defaults to true, so only dry_run false renames. With the example scheme, {date} becomes
// YYYYMMDD and {description} the proposed short name, and the .pdf extension is kept.
inline constexpr std::string_view auto_rename_smart = R"DOC(Rename files to short descriptive names proposed by the AI service from their content

Needs the Anthropic API key (pavix configure). At most 20 entries of the folder itself are
renamed per run; the extension is kept and no file is replaced. Without dry_run false nothing is
renamed.

    {
        "type": "auto_rename_smart",
        "input_folder": "~/Documents/Scans",
        "file_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns, in the folder itself
        "dry_run": false,  # optional, default true; true only prints the proposed names
        "naming_scheme": "{date}_{description}"  # optional, default "{description}"; also {original}, the old name; {date} is YYYYMMDD
    }
)DOC";

// include_content adds up to 500 characters per file, so the index grows with the number of files.
// Folders appear in it only when they also match file_pattern.
inline constexpr std::string_view create_index = R"DOC(Write a searchable JSON index of a tree, optionally with a preview of each file's content

Every matching file and folder of the tree is listed with its relative path, size and
modification time.

    {
        "type": "create_index",
        "folder": "~/Documents",
        "output_file": "~/Documents/index.json",
        "include_content": false,  # optional, default false; add the first 500 characters of each file
        "file_pattern": "*.pdf,*.txt,*.md"  # optional, default "*"; comma-separated patterns
    }
)DOC";

// Only names and paths are judged, so scan001.pdf scores low for tax documents even when its
// content matches. The 0.5 cut-off is fixed, unlike the similarity_threshold of
// find_similar_files.
inline constexpr std::string_view find_related = R"DOC(Score how related each file of a tree is to a text query with the AI service, judging by name and path

Needs the Anthropic API key (pavix configure). Only names and paths are judged, not contents;
files scoring at least 0.5 are kept, at most 50 files are checked.

    {
        "type": "find_related",
        "query": "tax documents for 2024",
        "search_folder": "~/Documents",
        "max_results": 10,  # optional, default 10
        "output_file": "~/Documents/related_files.json"  # optional, default none; JSON report
    }
)DOC";

// A project counts as inactive only when no file in it was modified within inactive_days, so one
// recent file keeps the whole project. dry_run defaults to true.
inline constexpr std::string_view archive_old_projects = R"DOC(Zip (then delete) or move away every project folder in which no file was modified for a number of days

Each direct sub-folder of the projects folder is a project. A project is deleted only after its
zip archive was written completely. Without dry_run false nothing is changed.

    {
        "type": "archive_old_projects",
        "projects_folder": "~/Projects",
        "archive_folder": "~/Archive/Projects",
        "inactive_days": 90,  # optional, default 90
        "compress": true,  # optional, default true; zip and then delete the project (false moves it)
        "dry_run": false  # optional, default true; true only reports
    }
)DOC";

// resize saves over the originals at exactly width × height, so the default 800×600 distorts a
// 16:9 image and its original pixels are lost. Other operation names change nothing.
inline constexpr std::string_view parallel_process = R"DOC(Apply an operation to many files in parallel

Only the operation resize changes files: each image is resized to exactly the given width and
height and saved over the original.

    {
        "type": "parallel_process",
        "input_folder": "~/Pictures/Export",
        "operation": "resize",  # required; resize is the only operation that changes files
        "file_pattern": "*.jpg,*.png",  # optional, default "*"; comma-separated patterns, in the folder itself
        "max_workers": 4,  # optional, default the number of processors
        "operation_params": {"width": 800, "height": 600}  # optional, default width 800 and height 600
    }
)DOC";

// copy replaces same-named files in output_folder, unlike the _1 naming of copy_files. batch_size
// only splits the work, so 250 files at 100 per batch make three batches.
inline constexpr std::string_view batch_process = R"DOC(Apply an operation to files in batches

Only the operation copy does work: it copies each file into output_folder, replacing a file of
the same name.

    {
        "type": "batch_process",
        "input_folder": "~/Documents/Reports",
        "operation": "copy",  # required; copy is the only operation that does work
        "output_folder": "~/Backups/Reports",  # optional, default none; where copy puts the files
        "file_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns, in the folder itself
        "batch_size": 100  # optional, default 100; files per batch
    }
)DOC";

// The checkpoint is never cleared and the default file is shared, so a second workflow keeping the
// default skips entries that another workflow recorded. A separate checkpoint_file, as in the
// example, keeps them apart.
inline constexpr std::string_view resume_on_failure = R"DOC(Apply an operation to files with a checkpoint so that a later run resumes

Records every entry of the folder in the checkpoint without changing it; a later run skips what
the checkpoint holds. The checkpoint is never cleared.

    {
        "type": "resume_on_failure",
        "input_folder": "~/Documents/Inbox",
        "operation": "record",  # required; a label, the files are not changed
        "checkpoint_file": "~/.pavix/inbox_checkpoint.json"  # optional, default "~/.pavix/checkpoint.json", shared by all workflows that keep it
    }
)DOC";

// Nothing is changed: desc by size lists the largest first, and asc by date the oldest first.
inline constexpr std::string_view process_by_priority = R"DOC(Apply an operation to files in order of size, date or name

Lists the files lying directly in the folder in the chosen order without changing them.

    {
        "type": "process_by_priority",
        "input_folder": "~/Downloads",
        "operation": "list",  # required; a label, the files are not changed
        "priority_by": "size",  # optional, default "size"; size, date or name
        "priority_order": "desc"  # optional, default "desc"; desc, or asc for ascending
    }
)DOC";

// cpu_limit is a share of the whole processor, not of one core, so 50 on eight cores leaves room
// for about four busy cores. delay_ms adds a fixed pause per file, so 100 files take at least 10
// seconds.
inline constexpr std::string_view throttle_cpu = R"DOC(Apply an operation to files with pauses that limit processor use

Walks the files lying directly in the folder without changing them, waiting while the processor
is busier than the limit.

    {
        "type": "throttle_cpu",
        "input_folder": "~/Videos",
        "operation": "scan",  # required; a label, the files are not changed
        "cpu_limit": 50,  # optional, default 50; percent of the whole processor
        "delay_ms": 100  # optional, default 100; pause after each file
    }
)DOC";

// chunk_size_mb bounds how much is read at a time, so a 250 MB file at 100 is read in three
// chunks. Without output_file the text is read and nothing is written.
inline constexpr std::string_view process_large_files = R"DOC(Process one large file in chunks

Reads a UTF-8 text file chunk by chunk and, with output_file, writes the text there.

    {
        "type": "process_large_files",
        "input_file": "~/Data/server.log",
        "operation": "copy",  # required; a label; the text is copied to output_file when one is given
        "chunk_size_mb": 100,  # optional, default 100
        "output_file": "~/Data/server_copy.log"  # optional, default none; receives the text
    }
)DOC";

// Two brace styles meet here: the .docx uses double braces such as {{name}}, while
// filename_template uses single ones such as {name}. {index} is the row number. data_file is read
// as CSV by its .csv ending, else as a JSON list of records.
inline constexpr std::string_view fill_word_template = R"DOC(Fill a Word template once per row of a CSV or JSON file

The .docx template holds double-brace tags naming data columns (loops and conditions of the
common double-brace template language work too); each row of data_file (.csv, else a JSON list
of records) gives one document in output_folder. In filename_template a column name or index
(the row number) in single braces is replaced. Returns data created_count, documents (paths),
output_folder.

    {
        "type": "fill_word_template",
        "template_file": "~/Documents/Templates/offer_letter.docx",
        "data_file": "~/Documents/Data/candidates.csv",
        "output_folder": "~/Documents/Letters",
        "filename_template": "offer_{name}.docx"  # optional, default "document_{index}.docx"
    }
)DOC";

// The three columns name, course and date are needed. A name with a space, such as First Last,
// gives certificate_First_Last.pdf.
inline constexpr std::string_view generate_certificates = R"DOC(Create a certificate of completion PDF for every attendee of a CSV file

attendees_file is a CSV with the columns name, course and date; each row gives a landscape
certificate_<name>.pdf (spaces in the name become underscores) in a fixed layout.
Returns data generated_count, certificates (paths), output_folder.

    {
        "type": "generate_certificates",
        "attendees_file": "~/Documents/Training/attendees.csv",
        "output_folder": "~/Documents/Training/Certificates"
    }
)DOC";

// Both {name} and {{name}} are replaced. output_format only sets the extension, so html or docx
// output still holds plain text, and row n gives merged_n.
inline constexpr std::string_view mail_merge_local = R"DOC(Merge a text template with every row of a CSV file into separate files

In the template a column name in single or double braces is replaced by that row's value.
Writes merged_1, merged_2, and so on with the extension output_format into output_folder; the
content is always plain text, whatever the extension. Returns data merged_count, documents
(paths), output_folder.

    {
        "type": "mail_merge_local",
        "template_file": "~/Documents/Templates/reminder.txt",
        "data_file": "~/Documents/Data/customers.csv",
        "output_folder": "~/Documents/Reminders",
        "output_format": "txt"  # optional, default "txt"; the extension of the files written
    }
)DOC";

// Tags are stripped before drawing, so the template's styling is lost, and only the first 30 lines
// of the remaining text reach the A4 page; longer letters are cut.
inline constexpr std::string_view create_personalized_pdfs = R"DOC(Create one simple PDF per CSV row from an HTML template

In template_html a column name in single braces is replaced by the row's value; the HTML tags
are then stripped and the first 30 lines drawn as plain text on an A4 page. Writes
document_1.pdf, document_2.pdf, and so on into output_folder. Returns data generated_count,
pdfs (paths), output_folder.

    {
        "type": "create_personalized_pdfs",
        "template_html": "~/Documents/Templates/welcome.html",
        "data_file": "~/Documents/Data/members.csv",
        "output_folder": "~/Documents/Welcome Letters"
    }
)DOC";

// dry_run defaults to true, and false deletes permanently, not to the trash. With age_days 30, a
// .log file last modified 40 days ago is deleted and one from 20 days ago is kept.
inline constexpr std::string_view clean_temp_files = R"DOC(Delete files matching temporary-file patterns that were not modified for a number of days

Deletion is permanent. Without dry_run false the files are only counted.

    {
        "type": "clean_temp_files",
        "folders": ["/tmp"],  # optional, default the system's temporary folder; searched with their sub-folders
        "age_days": 30,  # optional, default 30; files not modified for this many days
        "file_patterns": ["*.tmp", "*.cache", "*.log"],  # optional, default ["*.tmp", "*.cache", "*.log"]
        "dry_run": true  # optional, default true; false deletes permanently
    }
)DOC";

// With the defaults (100 MB, top 20), only the 20 largest of 35 files over 100 MB are listed. The
// folder of the CSV report must already exist.
inline constexpr std::string_view find_large_files = R"DOC(List the largest files of a tree above a minimum size

The files are listed largest first, with their size in MB.

    {
        "type": "find_large_files",
        "folder": "~",
        "min_size_mb": 500,  # optional, default 100
        "top_n": 20,  # optional, default 20; number of files listed
        "output_file": "~/large_files.csv"  # optional, default none; CSV report (path, name, size_mb), its folder must exist
    }
)DOC";

// content compares only the first 1024 bytes, so files with equal beginnings but different tails
// group together; name groups equal names whatever their content. Only hash means identical
// content.
inline constexpr std::string_view duplicate_finder_smart = R"DOC(Group the files of a tree by content digest, by a digest of their first bytes, or by name, and report the groups

Nothing is deleted. The report maps each digest or name to the paths that share it.

    {
        "type": "duplicate_finder_smart",
        "folder": "~/Documents",
        "method": "hash",  # optional, default "hash"; hash (whole content), content (first 1024 bytes) or name
        "output_file": "~/Documents/duplicates.json"  # optional, default none; JSON report, its folder must exist
    }
)DOC";

// date sorts into YYYY-MM folders, and both nests the month under the type folder, e.g.
// Images/<year>-<month>. dry_run defaults to true.
inline constexpr std::string_view organize_downloads = R"DOC(Sort the files lying directly in the Downloads folder by type, by month or by both, previewing by default

Categories: Documents, Images, Videos, Audio, Archives, Code and Other. Sub-folders are left
alone. Without dry_run false nothing is moved.

    {
        "type": "organize_downloads",
        "downloads_folder": "~/Downloads",  # optional, default the Downloads folder of the home folder
        "organization_scheme": "type",  # optional, default "type"; type, date (YYYY-MM folders) or both (type, then month)
        "dry_run": false  # optional, default true; true only reports what would move
    }
)DOC";

// With keep_daily 7, the eighth run makes its copy first and only then deletes the oldest backup_*
// folder, so eight copies exist for a moment; 0 keeps all. Folders with other names in
// backup_folder are never touched.
inline constexpr std::string_view backup_rotation = R"DOC(Make a timestamped copy of a folder and delete the oldest copies beyond a count

Copies are named backup_YYYYMMDD_HHMMSS; only folders named backup_* in the backup folder are
ever deleted, and only after the new copy is complete.

    {
        "type": "backup_rotation",
        "source_folder": "~/Documents/Projects",
        "backup_folder": "~/Backups/Projects",
        "keep_daily": 7  # optional, default 7; number of copies kept (0 keeps all)
    }
)DOC";

// The threshold is inclusive: at 90 % used with the default 90, alert_triggered is true.
// send_alert only announces the alert; an actual message needs a following conditional_action.
inline constexpr std::string_view monitor_disk_space = R"DOC(Report the usage of the volume holding a path and flag it when above a threshold

The data holds percent_used and alert_triggered; to be told, follow it with a conditional_action
on alert_triggered that sends a message.

    {
        "type": "monitor_disk_space",
        "path": "~",  # optional, default the home folder; any path on the volume
        "threshold_percent": 90,  # optional, default 90; alert at or above this usage
        "send_alert": false,  # optional, default false; announce the alert for alert_email
        "alert_email": "you@example.com"  # optional, default none; address for the alert
    }
)DOC";

// Each selected file gets its own archive, so ten old files give ten zips beside them.
// delete_original removes a file only once its zip is written, and dry_run defaults to true.
inline constexpr std::string_view compress_old_files = R"DOC(Zip every file not accessed for a number of days into an archive beside it, optionally deleting the original

Each selected file gets its own NAME.zip in its folder. Without dry_run false nothing is written.

    {
        "type": "compress_old_files",
        "folder": "~/Documents/Reports",
        "age_days": 180,  # optional, default 180; files not accessed for this many days
        "file_pattern": "*.csv,*.log",  # optional, default "*"; comma-separated patterns
        "compression": "zip",  # optional, default "zip"; the only format
        "delete_original": false,  # optional, default false; delete each file once its zip is written
        "dry_run": false  # optional, default true; true only counts
    }
)DOC";

// wav and aac copy the stream unchanged, so audio that is already AAC extracts cleanly to aac but
// may not fit wav. mp3 re-encodes, so it works for any audio ffmpeg can read.
inline constexpr std::string_view extract_audio_from_video = R"DOC(Extract the audio track of videos into audio files

input_folder is one video file or a folder (its videos matching file_pattern, not subfolders).
Prefer mp3: it is encoded, while wav and aac copy the audio stream unchanged, which fails when
the stream does not suit that format. Needs ffmpeg. Returns data extracted_count, files
(video, audio, format), errors, output_folder.

    {
        "type": "extract_audio_from_video",
        "input_folder": "~/Movies/Lectures",
        "output_folder": "~/Music/Lectures",  # optional, default audio_extracted inside the folder (beside a file)
        "output_format": "mp3",  # optional, default "mp3"; mp3, wav or aac (wav and aac copy the stream unchanged)
        "file_pattern": "*.mp4,*.mov,*.avi,*.mkv"  # optional, default "*.mp4,*.mov,*.avi,*.mkv"
    }
)DOC";

// The output holds a fixed notice, not speech, so a following step reading the transcript gets
// that notice. With format srt and no output_file, interview_01.mp3 gives
// interview_01_transcript.srt beside it.
inline constexpr std::string_view transcribe_audio_local = R"DOC(Write a transcript file for an audio file

No speech recognition engine is built in yet: the file written holds a fixed notice, not the
spoken words. Without output_file it is <name>_transcript with the extension format, beside the
input. Returns data input_file, output_file, format.

    {
        "type": "transcribe_audio_local",
        "input_file": "~/Music/Interviews/interview_01.mp3",  # required; no speech engine yet, the file holds a fixed notice
        "output_file": "~/Music/Interviews/interview_01.txt",  # optional, default <stem>_transcript.<format> beside the input
        "format": "txt",  # optional, default "txt"; txt, srt or vtt
        "language": "en"  # optional, default "en"
    }
)DOC";

// Only .mp4 and .mov files are taken. The default output folder sits beside the input folder, so
// ~/Movies/Vlogs gives ~/Movies/thumbnails.
inline constexpr std::string_view generate_video_thumbnails = R"DOC(Capture one still frame of each video as a JPEG image

input_folder is one video file or a folder (its .mp4, then .mov files, not subfolders); the
frame at timestamp is saved as <name>_thumb.jpg. The default output folder is thumbnails beside
the input folder, not inside it. Needs ffmpeg. Returns data generated_count, thumbnails
(video, thumbnail), output_folder.

    {
        "type": "generate_video_thumbnails",
        "input_folder": "~/Movies/Vlogs",
        "output_folder": "~/Pictures/Thumbnails",  # optional, default thumbnails beside the input
        "timestamp": "00:00:05"  # optional, default "00:00:05"; HH:MM:SS
    }
)DOC";

// silence_threshold is in dBFS, so −40 treats anything quieter than 40 dB below full scale as
// silence. A 0.5 s pause is kept under the default 1.0 s minimum. removed_duration equals
// original_duration minus trimmed_duration.
inline constexpr std::string_view trim_silence = R"DOC(Remove the silent stretches of an audio file

Cuts every stretch quieter than silence_threshold dBFS that lasts at least min_silence_duration
seconds and joins the rest, saved in the input's format. Returns data original_duration,
trimmed_duration, removed_duration (seconds) and output_file.

    {
        "type": "trim_silence",
        "input_file": "~/Music/Podcast/episode_12.wav",
        "output_file": "~/Music/Podcast/episode_12_trimmed.wav",  # optional, default <stem>_trimmed beside the input
        "silence_threshold": -40,  # optional, default -40; dBFS, lower keeps more
        "min_silence_duration": 1.0  # optional, default 1.0; seconds
    }
)DOC";

// Each file gets one gain: a file peaking at −6 dBFS is raised by 5.9 dB to reach −0.1 dBFS, and
// one already peaking at 0 dBFS is lowered by 0.1 dB.
inline constexpr std::string_view normalize_audio_levels = R"DOC(Raise or lower the volume of audio files so that their peaks reach just below full scale

input_folder is one audio file or a folder (its .mp3, then .wav files, not subfolders). Each
file gets one gain so that its loudest peak lands 0.1 dB below full scale, and is saved under
its own name in output_folder. Returns data normalized_count, files (original, normalized),
output_folder.

    {
        "type": "normalize_audio_levels",
        "input_folder": "~/Music/Podcast",
        "output_folder": "~/Music/Podcast Normalized"  # optional, default normalized beside the input
    }
)DOC";

// input_format is written without the dot, so wav matches take.wav. Outputs go flat into one
// folder, so a/take.wav and b/take.wav both become take.mp3 and overwrite each other.
inline constexpr std::string_view batch_convert_media = R"DOC(Convert every media file of one format into another format

Converts every file ending in .input_format in input_folder and all its subfolders (or the
previous step's files) into <name>.<output_format>; ffmpeg picks the codecs from the extension.
Same-named files of different subfolders overwrite each other. Needs ffmpeg. Returns data
converted_count, files (original, converted), errors, output_folder.

    {
        "type": "batch_convert_media",
        "input_folder": "~/Music/Recordings",  # required unless use_previous_data is true
        "input_format": "wav",  # required unless use_previous_data is true; without the dot
        "output_format": "mp3",  # required; without the dot
        "output_folder": "~/Music/Recordings_mp3",  # optional, default converted inside input_folder
        "use_previous_data": false  # optional, default false
    }
)DOC";

// parallel true runs two encodings at a time, not one per core. file_pattern is case-sensitive, so
// the default misses CLIP.MP4.
inline constexpr std::string_view video_compress_bulk = R"DOC(Re-encode many videos with a chosen codec and quality, optionally two at a time

Compresses the videos matching file_pattern directly in input_folder (or the previous step's
files) into <name>_compressed files in output_folder; the originals are kept. h265 gives smaller
files. Needs ffmpeg. Returns data compressed_count,
total_saved_mb, files, errors, output_folder.

    {
        "type": "video_compress_bulk",
        "input_folder": "~/Movies/Raw",  # required unless use_previous_data is true
        "output_folder": "~/Movies/Compressed",  # optional, default compressed_bulk inside input_folder
        "codec": "h265",  # optional, default "h264"; h264 or h265
        "quality": "medium",  # optional, default "medium"; low (smallest files), medium or high
        "file_pattern": "*.mp4,*.mov,*.avi",  # optional, default "*.mp4,*.mov,*.avi"; case-sensitive
        "parallel": true,  # optional, default false; two encodings at a time
        "use_previous_data": false  # optional, default false
    }
)DOC";

// include_hash reads every file in full to compute its MD5 digest, so it lengthens runs on large
// trees. Paths in the records are relative to input_folder.
inline constexpr std::string_view file_metadata_extractor = R"DOC(Collect the metadata of every file of a tree, optionally with MD5 digests, and save it as JSON

Each record holds the path relative to the folder, name, extension, size and times.

    {
        "type": "file_metadata_extractor",
        "input_folder": "~/Documents/Projects",
        "output_file": "~/Documents/metadata.json",  # optional, default none; JSON report
        "include_hash": false  # optional, default false; add the MD5 digest of each file
    }
)DOC";

// clang-format on

}  // namespace pavix::action_docs

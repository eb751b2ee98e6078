// Planner documentation of the document and PDF actions (totals, reports, AI extraction, merge and
// split, OCR, generated documents, text utilities, comparison, PDF content): per type its
// description line, free text and a full example settings object, from which the planner's
// catalogue entry is cut. Included by the catalogue.
#pragma once

#include <string_view>

namespace pavix::actions::docs {

// clang-format off
inline constexpr std::string_view extract_pdf_totals = R"DOC(Extract the total amount from each new PDF in a folder

Reads every .pdf directly in the folder that this workflow has not read before and takes the last
amount that follows Total, Amount, Sum or Balance Due (also Amount Due, Total Payable, Grand
Total, Total TTC), with or without a currency sign or code, written with a decimal point or a
decimal comma and any thousands separator (1,234.56 1.234,56 1 234,50 1'250.00). Returns data
processed, extracted and data, one record per document with file, path, total, currency (the sign
or code printed with the amount, else the currency setting), extracted_at and receipt_date (the
date the receipt shows, YYYY-MM-DD, or null); hand them to append_to_excel or create_pdf_report
with use_previous_data. The pattern is a regular expression applied ignoring case; its one
capture group is the amount.

    {
        "type": "extract_pdf_totals",
        "input_folder": "~/Receipts",  # optional, default "~/Receipts"
        "currency": "$",  # optional, default "$"; used when a receipt shows no currency
        "pattern": "(?<!tendered\\s)(?<!cash\\s)(?<!change\\s)(?:total(?:\\s+paid)?|amount|sum|balance(?=\\s+(?:due|payable|owing)))(?![a-z])(?:\\s+(?:due|payable|owing|amount|total|price|cost|charged?|charges|sale|ttc|to\\s+pay|(?:incl?\\.?|including)\\s*(?:tax(?:es)?|vat|gst|hst|tva|iva|mwst)))*(?:\\s*\\([^()\\n]*\\))?(?:[\\s:\\xa0 ]|\\.\\.+)*(?:(?:[a-z][a-z]?[a-z]?\\$|\\$|€|£|¥|₹|₩|₽|₺|₪|₱|₫|฿|₴|₦|(?:usd|eur|gbp|jpy|cad|aud|nzd|chf|cny|rmb|inr|sek|nok|dkk|pln|czk|huf|brl|mxn|zar|sgd|hkd|krw|try|ils|thb|rub|aed|sar|kr|zł|kč|rs\\.?|fr\\.)(?![a-z]))(?:[\\s:\\xa0 ]|\\.\\.+)*)?(?![0.,]++(?!\\d))(\\d\\d?\\d?(?:,\\d\\d\\d)+(?:\\.\\d+)?|\\d\\d?\\d?(?:\\.\\d\\d\\d)+,\\d\\d?|\\d\\d?\\d?\\.\\d\\d\\d(?:\\.\\d\\d\\d)+|\\d\\d?\\d?(?:['’]\\d\\d\\d)+(?:[.,]\\d\\d?)?|\\d\\d?\\d?(?:[\\xa0  ]\\d\\d\\d)+(?:[.,]\\d\\d?)?|\\d+,\\d\\d?|\\d+(?:\\.\\d+)?)(?![.,'’]?\\d)"  # optional, default this pattern
    }
)DOC";

// The description line ends at the raw text's first line break, so it stays a single line however
// long it is. The example sets use_previous_data true although its note gives the default false:
// example values show typical use, while the "# optional, default" notes say what applies when a
// key is left out.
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

// Each constant is a raw string closed by )DOC", so the text may hold quotes and backslashes as
// they are, but never that closing sequence. The API-key sentence tells the planner that the
// action fails without a configured key, as document_classification does with "Anthropic API key
// not configured".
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

// The order of sources is stated twice, in the free text and in the "wins over" notes of the
// example. Both must change together when the action's precedence changes, or the planner reads
// two different rules.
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

// States the same sources and the same never-overwrite rule as the declaration comment of
// convert_to_pdf. notes_1.pdf shows the free name taken when notes.pdf already exists in
// output_folder.
inline constexpr std::string_view convert_to_pdf = R"DOC(Convert Word (.docx) and text files into PDF files

Takes the files from one source: the previous step's files (use_previous_data true), else
input_file, else the files directly in input_folder ending in file_types. Headings, paragraphs
and simple tables are kept, not images; a text file keeps its lines and indentation in Courier.
An existing PDF is never overwritten (notes_1.pdf).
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

// Since the bytes are written unconverted, image_format chooses only the extension: an embedded
// JPEG saved under the default png still holds JPEG data.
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

// file1 and file2 carry no note in the example, which is how a required key shows. output_file is
// the only way to get the difference listing itself, since the returned data holds counts and one
// summary row.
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

// By the rule that the last part takes the rest, a 25-page input with pages_per_file 10 gives
// part_1.pdf (1-10), part_2.pdf (11-20) and part_3.pdf (21-25).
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

// language is given as a tesseract code, steering the planner to values such as deu rather than
// language names. Unreadable images are left out of texts rather than reported.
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

// Neither input_file nor input_folder is required on its own, but one of them must be given.
// output_folder has no note and so is required.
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

// file_pattern takes several comma-separated patterns, as "*.txt,*.md" shows, and it applies only
// with input_folder, whose subfolders are searched too.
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

// Unlike document_classification, whose moves go through move_for_undo, this action changes files
// in place and records nothing for undo. That is why the text points to backup as the only copy to
// return to.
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

// input_folder may also name a single PDF. output_format chooses between json and csv, but without
// output_file nothing is saved, whatever the format.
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

// Pages count from 0, so the example [0, 1] reads the first two pages; table_index likewise counts
// each page's tables from 0. Finding no table at all is a failure, not an empty result.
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

// Its figures follow document_classification's code: the 50-document cap is kMaxDocuments, the
// default file_pattern and the six default categories are the ones that action sets, organize
// defaults to false, and category_of turns an answer outside the list into other. A change to any
// of these there means changing this text too.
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

// The folder of output_file is not created, so the planner must name one that exists;
// compare_documents carries the same rule.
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

// With use_previous_data, output_folder has to be given, because its default is built from
// input_folder. output_format pdf still writes .txt files, and any other value is refused.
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
        "output_format": "txt",  # optional, default "txt"; txt or pdf, both write .txt files (others are refused)
        "language": "eng",  # optional, default "eng"; a tesseract code such as eng, deu, fra or spa
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Every image on the chosen pages is listed, so a candidate is not known to be a signature. Since
// pages count from 0, the example [2, 3] means the third and fourth pages.
inline constexpr std::string_view extract_signatures = R"DOC(List the images of chosen PDF pages as candidate signatures

Lists every image on the chosen pages as a candidate (page_numbers count from 0; default every
page), each with its page and the signature_file in output_folder where the image is saved as
<name>_page<page>_sig<n>.png. Returns data signatures_count, signatures, output_folder.

    {
        "type": "extract_signatures",
        "input_file": "~/Documents/Contracts/signed_lease.pdf",
        "page_numbers": [2, 3],  # optional, default every page; counted from 0
        "output_folder": "~/Documents/Contracts/signatures"  # optional, default signatures beside the input
    }
)DOC";

// field_mapping goes from data column to form field: in the example, the column full_name fills
// the field Name, and every column the mapping does not name is left out.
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

// The default comparison_type is semantic, which needs the API key; only text avoids the AI
// service entirely.
inline constexpr std::string_view compare_documents = R"DOC(Compare two versions of a document by text diff and by an AI summary of the meaningful changes

file1 and file2 are PDFs, Word (.docx) or text files. semantic asks the AI service to
summarise the changes (needs an Anthropic API key), text makes a unified diff, both does both.
The folder of output_file must exist. Returns data file1, file2, comparison_type, and text_diff and/or
semantic_diff.

    {
        "type": "compare_documents",
        "file1": "~/Documents/Contracts/lease_v1.pdf",
        "file2": "~/Documents/Contracts/lease_v2.pdf",
        "comparison_type": "both",  # optional, default "semantic"; semantic, text or both
        "output_file": "~/Documents/Contracts/lease_changes.txt"  # optional, default none (no report)
    }
)DOC";

// Two placeholder styles meet here: double braces inside the .docx template and single braces in
// filename_template. With the example, a row whose name column holds "First Last" is written as
// "offer_First Last.docx".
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

// The columns name, course and date are fixed, and only the name enters the file name: "First
// Last" gives certificate_First_Last.pdf.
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

// Single and double braces both work, matching replace_placeholders called with double_braces set.
// output_format sets only the extension, so "html" gives merged_1.html holding the plain merged
// text.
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

// Only single braces are named here. Replacement happens before the tags are stripped, so tags
// inside a row's value are stripped too, and anything past 30 lines after stripping is lost from
// the single page.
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

// clang-format on

}  // namespace pavix::actions::docs

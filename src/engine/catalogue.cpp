#include "engine/catalogue.hpp"

#include "actions/flow/flow_actions.hpp"

namespace pavix {
namespace {

constexpr std::string_view kLogMessageDoc = R"DOC(Write a message to the log at a chosen level

The message goes to the log file only; nothing is printed. Any level other than the four
below logs at info.

    {
        "type": "log_message",
        "message": "Backup finished",
        "level": "info"  # optional, default "info"; debug, info, warning or error
    }
)DOC";

// One row per action type, in registration order. A row without a handler or module is a type
// this build does not serve yet: it stays out of the registry.
constexpr CatalogueEntry kCatalogue[] = {
    {"extract_pdf_totals", "Extract the total amount from each new PDF in a folder"},
    {"watch_folder", "List the files of a folder that this workflow has not processed yet"},
    {"append_to_excel",
     "Append the records of the previous action (or given rows) to a sheet of an xlsx workbook"},
    {"log_message", "Write a message to the log at a chosen level", "", &log_message,
     kLogMessageDoc},
    {"create_pdf_report",
     "Create a styled PDF report (table, summary or list) from the records of the previous action "
     "or given rows"},
    {"extract_text_with_ai",
     "Extract the information that a query asks for from each new document of a folder with the AI "
     "service"},
    {"move_to_trash",
     "Move files that were not accessed, not modified or created longer ago than a number of days "
     "into the system trash, with a dry-run mode"},
    {"move_files",
     "Move files matching a pattern (or the previous step's files) into a destination folder, "
     "recording each move for undo"},
    {"copy_files",
     "Copy files matching a pattern (or the previous step's files) into a destination folder, "
     "keeping their timestamps and permission bits"},
    {"rename_files", "Replace a piece of text in file names, with a preview mode"},
    {"organize_by_date",
     "File files into year/month (or year/month/day) folders by their modification, creation or "
     "access date"},
    {"organize_by_type",
     "File files into category folders by extension, with an optional custom category table"},
    {"organize_by_size",
     "Split files into a large-files folder and a regular-files folder at a size threshold"},
    {"organize_by_name_pattern",
     "File files into named folders by matching their names against wildcard patterns"},
    {"deduplicate_files",
     "Find files with identical content and list them or move all but one of each group to the "
     "trash"},
    {"compress_files",
     "Pack a file, a folder or the previous step's files into a zip, tar or tar.gz archive"},
    {"extract_archive", "Unpack a zip or tar archive into a folder"},
    {"backup_folder", "Copy a folder, or zip it, into a backup location under a dated name"},
    {"find_files",
     "Search a folder by name pattern, size, modification age and depth, returning file records "
     "for the next step"},
    {"create_folder_structure", "Create a list of (nested) folders under a base folder"},
    {"merge_folders",
     "Merge two or more folder trees into one destination, keeping their inner structure"},
    {"flatten_hierarchy",
     "Move every file of a tree to one level, in the tree's top folder or in another folder"},
    {"sync_folders", "Make a destination tree a one-way copy of a source tree"},
    {"analyze_disk_space",
     "Report volume usage and the largest folders and files directly inside a folder"},
    {"system_info_report", "Report platform, processor, memory, disk, network and process figures"},
    {"merge_pdfs", "Merge several PDF files into one PDF"},
    {"convert_to_pdf", "Convert Word (.docx) and text files into PDF files"},
    {"extract_images_from_pdf", "Save the images embedded in PDF files as separate image files"},
    {"compare_files", "Compare two text files and report how much they differ"},
    {"aggregate_spreadsheets",
     "Combine the rows of all xlsx workbooks of a folder into one master workbook, with the source "
     "file of each row"},
    {"watch_folder_trigger", "Poll a folder and mark new files as processed until stopped"},
    {"send_email",
     "Send an e-mail notification through the managed mail service, optionally with an attachment "
     "and the previous step's data in the body"},
    {"send_slack",
     "Send a Slack message through a connected workspace (channel or direct message) or through an "
     "incoming webhook"},
    {"send_discord", "Post a message to a Discord channel through its webhook URL"},
    {"send_telegram", "Send a message to a Telegram chat through a bot"},
    {"http_request", "Call an HTTP API and return its reply"},
    {"resize_images", "Resize images to a width and/or height"},
    {"compress_images", "Re-encode images smaller, optionally shrinking them"},
    {"csv_filter",
     "Keep the rows of a CSV file that meet conditions on their columns and write them to another "
     "CSV file"},
    {"pdf_split_by_pages", "Split a PDF into smaller PDFs of a given number of pages"},
    {"encrypt_files",
     "Encrypt the files of a folder (or the previous step's files) with a password into `.enc` "
     "files in an output folder"},
    {"conditional_action",
     "Run one of two action lists depending on a test of the previous result"},
    {"chain_workflow", "Run another stored workflow from within this one"},
    {"extract_text_from_images",
     "Recognise the text of the images of a folder and optionally write all texts into one file"},
    {"convert_markdown_to_html", "Convert Markdown files into styled HTML pages"},
    {"word_count", "Count the lines, words and characters of text files"},
    {"find_and_replace_in_files",
     "Replace a text in all matching files of a folder and its subfolders"},
    {"generate_qr_code", "Draw a QR code for a text or URL"},
    {"csv_to_json", "Convert a CSV file into a JSON list of records"},
    {"json_to_csv", "Convert a JSON file holding a list of records into a CSV file"},
    {"excel_to_csv", "Convert one sheet of an xlsx workbook into a CSV file"},
    {"sort_spreadsheet", "Sort the rows of a CSV file by one or more columns"},
    {"convert_image_format", "Convert images to another format"},
    {"crop_images", "Crop every image to one box"},
    {"rotate_images", "Rotate images clockwise"},
    {"add_watermark", "Draw a text watermark on images"},
    {"download_file", "Download a URL to a file"},
    {"check_website_status", "Check whether a web site answers and how fast"},
    {"get_file_info", "Report the metadata of one file or folder"},
    {"hash_file", "Compute the digest of one file"},
    {"ai_organize_files",
     "Ask the AI service for a folder structure that serves a stated goal and move the files of "
     "one folder into it"},
    {"compress_video",
     "Re-encode a video or the videos of a folder, optionally only those above a size and "
     "optionally deleting the originals"},
    {"extract_invoice_data",
     "Read structured invoice data out of PDF invoices with the AI service and optionally save it "
     "as JSON or CSV"},
    {"extract_pdf_tables", "Extract the tables of a PDF and optionally save each as a CSV file"},
    {"document_classification",
     "Sort the documents of a folder into categories with the AI service, optionally moving each "
     "into a folder named after its category"},
    {"extract_contract_terms",
     "Read the key terms of one contract PDF with the AI service and optionally save them as JSON"},
    {"batch_ocr",
     "Recognise the text of many scanned documents and save one text file per document"},
    {"extract_signatures", "List the images of chosen PDF pages as candidate signatures"},
    {"pdf_form_fill", "Fill a PDF form once per row of a CSV or JSON file"},
    {"compare_documents",
     "Compare two versions of a document by text diff and by an AI summary of the meaningful "
     "changes"},
    {"csv_deduplicate",
     "Remove duplicate rows of a CSV file, matching key columns exactly or by similarity"},
    {"csv_merge", "Combine the rows of several CSV files into one file"},
    {"data_validate",
     "Check the values of chosen columns of a CSV file against rules (email, phone, number, date) "
     "and report the problems"},
    {"data_normalize",
     "Bring phone numbers, dates and letter case of chosen columns of a CSV file into one form"},
    {"pivot_table", "Build a pivot table (grouped aggregates) from a CSV file"},
    {"data_split", "Split a CSV file into one file per distinct value of a column"},
    {"fill_missing_values",
     "Fill the empty cells of chosen columns of a CSV file by a strategy per column"},
    {"detect_outliers",
     "Flag values of numeric columns of a CSV file that lie outside bounds set by the IQR, z-score "
     "or percentile method"},
    {"cross_reference",
     "Match the records of two CSV files on key columns and report matched and unmatched records"},
    {"tag_files", "Attach tags to files in hidden sidecar files"},
    {"find_similar_files",
     "Score how similar each file of a tree is to a reference file with the AI service"},
    {"auto_rename_smart",
     "Rename files to short descriptive names proposed by the AI service from their content"},
    {"create_index",
     "Write a searchable JSON index of a tree, optionally with a preview of each file's content"},
    {"find_related",
     "Score how related each file of a tree is to a text query with the AI service, judging by "
     "name and path"},
    {"archive_old_projects",
     "Zip (then delete) or move away every project folder in which no file was modified for a "
     "number of days"},
    {"parallel_process", "Apply an operation to many files in parallel"},
    {"batch_process", "Apply an operation to files in batches"},
    {"resume_on_failure",
     "Apply an operation to files with a checkpoint so that a later run resumes"},
    {"process_by_priority", "Apply an operation to files in order of size, date or name"},
    {"throttle_cpu", "Apply an operation to files with pauses that limit processor use"},
    {"process_large_files", "Process one large file in chunks"},
    {"fill_word_template", "Fill a Word template once per row of a CSV or JSON file"},
    {"generate_certificates",
     "Create a certificate of completion PDF for every attendee of a CSV file"},
    {"mail_merge_local", "Merge a text template with every row of a CSV file into separate files"},
    {"create_personalized_pdfs", "Create one simple PDF per CSV row from an HTML template"},
    {"clean_temp_files",
     "Delete files matching temporary-file patterns that were not modified for a number of days"},
    {"find_large_files", "List the largest files of a tree above a minimum size"},
    {"duplicate_finder_smart",
     "Group the files of a tree by content digest, by a digest of their first bytes, or by name, "
     "and report the groups"},
    {"organize_downloads",
     "Sort the files lying directly in the Downloads folder by type, by month or by both, "
     "previewing by default"},
    {"backup_rotation",
     "Make a timestamped copy of a folder and delete the oldest copies beyond a count"},
    {"monitor_disk_space",
     "Report the usage of the volume holding a path and flag it when above a threshold"},
    {"compress_old_files",
     "Zip every file not accessed for a number of days into an archive beside it, optionally "
     "deleting the original"},
    {"extract_audio_from_video", "Extract the audio track of videos into audio files"},
    {"transcribe_audio_local", "Write a transcript file for an audio file"},
    {"generate_video_thumbnails", "Capture one still frame of each video as a JPEG image"},
    {"trim_silence", "Remove the silent stretches of an audio file"},
    {"normalize_audio_levels",
     "Raise or lower the volume of audio files so that their peaks reach just below full scale"},
    {"batch_convert_media", "Convert every media file of one format into another format"},
    {"video_compress_bulk",
     "Re-encode many videos with a chosen codec and quality, optionally two at a time"},
    {"file_metadata_extractor",
     "Collect the metadata of every file of a tree, optionally with MD5 digests, and save it as "
     "JSON"},
};

}  // namespace

std::span<const CatalogueEntry> action_catalogue() {
  return kCatalogue;
}

const CatalogueEntry* find_catalogue_entry(std::string_view type) {
  for (const auto& entry : kCatalogue) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

}  // namespace pavix

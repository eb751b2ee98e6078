/*
 * Holds the fixed catalogue of action types as a constant table. Each row carries the type, a
 * one-line description, the name of the module that serves it ("" for the core), the core handler
 * or nullptr, and the documentation text. action_catalogue exposes the table as a read-only span
 * in row order. find_catalogue_entry looks up one row by type. planner_entry cuts a documentation
 * text into the description line and the settings block that the registry's planner catalogue
 * reports for each type.
 */
#include "engine/catalogue.hpp"

#include <string>

#include "actions/files/file_actions.hpp"
#include "actions/flow/flow_actions.hpp"
#include "engine/action_docs.hpp"
#include "util/text.hpp"

namespace pavix {
namespace {

// One row per action type, in registration order: type and description line, then the module
// that serves it ("" for the core), the core's handler, and its documentation. A row with
// neither a module nor a handler is a type this build does not serve yet: it stays out of the
// registry.
// clang-format off
constexpr CatalogueEntry kCatalogue[] = {
    {"extract_pdf_totals", "Extract the total amount from each new PDF in a folder",
     "pdf", nullptr, action_docs::extract_pdf_totals},
    {"watch_folder", "List the files of a folder that this workflow has not processed yet",
     "", nullptr, action_docs::watch_folder},
    {"append_to_excel", "Append the records of the previous action (or given rows) to a sheet of an xlsx workbook",
     "office", nullptr, action_docs::append_to_excel},
    {"log_message", "Write a message to the log at a chosen level",
     "", &log_message, action_docs::log_message},
    {"create_pdf_report", "Create a styled PDF report (table, summary or list) from the records of the previous action or given rows",
     "", nullptr, action_docs::create_pdf_report},
    {"extract_text_with_ai", "Extract the information that a query asks for from each new document of a folder with the AI service",
     "", nullptr, action_docs::extract_text_with_ai},
    {"move_to_trash", "Move files that were not accessed, not modified or created longer ago than a number of days into the system trash, with a dry-run mode",
     "", &move_to_trash, action_docs::move_to_trash},
    {"move_files", "Move files matching a pattern (or the previous step's files) into a destination folder, recording each move for undo",
     "", &move_files, action_docs::move_files},
    {"copy_files", "Copy files matching a pattern (or the previous step's files) into a destination folder, keeping their timestamps and permission bits",
     "", &copy_files, action_docs::copy_files},
    {"rename_files", "Replace a piece of text in file names, with a preview mode",
     "", &rename_files, action_docs::rename_files},
    {"organize_by_date", "File files into year/month (or year/month/day) folders by their modification, creation or access date",
     "", nullptr, action_docs::organize_by_date},
    {"organize_by_type", "File files into category folders by extension, with an optional custom category table",
     "", nullptr, action_docs::organize_by_type},
    {"organize_by_size", "Split files into a large-files folder and a regular-files folder at a size threshold",
     "", nullptr, action_docs::organize_by_size},
    {"organize_by_name_pattern", "File files into named folders by matching their names against wildcard patterns",
     "", nullptr, action_docs::organize_by_name_pattern},
    {"deduplicate_files", "Find files with identical content and list them or move all but one of each group to the trash",
     "", nullptr, action_docs::deduplicate_files},
    {"compress_files", "Pack a file, a folder or the previous step's files into a zip, tar or tar.gz archive",
     "", nullptr, action_docs::compress_files},
    {"extract_archive", "Unpack a zip or tar archive into a folder",
     "", nullptr, action_docs::extract_archive},
    {"backup_folder", "Copy a folder, or zip it, into a backup location under a dated name",
     "", nullptr, action_docs::backup_folder},
    {"find_files", "Search a folder by name pattern, size, modification age and depth, returning file records for the next step",
     "", nullptr, action_docs::find_files},
    {"create_folder_structure", "Create a list of (nested) folders under a base folder",
     "", nullptr, action_docs::create_folder_structure},
    {"merge_folders", "Merge two or more folder trees into one destination, keeping their inner structure",
     "", nullptr, action_docs::merge_folders},
    {"flatten_hierarchy", "Move every file of a tree to one level, in the tree's top folder or in another folder",
     "", nullptr, action_docs::flatten_hierarchy},
    {"sync_folders", "Make a destination tree a one-way copy of a source tree",
     "", nullptr, action_docs::sync_folders},
    {"analyze_disk_space", "Report volume usage and the largest folders and files directly inside a folder",
     "", nullptr, action_docs::analyze_disk_space},
    {"system_info_report", "Report platform, processor, memory, disk, network and process figures",
     "", nullptr, action_docs::system_info_report},
    {"merge_pdfs", "Merge several PDF files into one PDF",
     "", nullptr, action_docs::merge_pdfs},
    {"convert_to_pdf", "Convert Word (.docx) and text files into PDF files",
     "", nullptr, action_docs::convert_to_pdf},
    {"extract_images_from_pdf", "Save the images embedded in PDF files as separate image files",
     "", nullptr, action_docs::extract_images_from_pdf},
    {"compare_files", "Compare two text files and report how much they differ",
     "", nullptr, action_docs::compare_files},
    {"aggregate_spreadsheets", "Combine the rows of all xlsx workbooks of a folder into one master workbook, with the source file of each row",
     "", nullptr, action_docs::aggregate_spreadsheets},
    {"watch_folder_trigger", "Poll a folder and mark new files as processed until stopped",
     "", nullptr, action_docs::watch_folder_trigger},
    {"send_email", "Send an e-mail notification through the managed mail service, optionally with an attachment and the previous step's data in the body",
     "net", nullptr, action_docs::send_email},
    {"send_slack", "Send a Slack message through a connected workspace (channel or direct message) or through an incoming webhook",
     "net", nullptr, action_docs::send_slack},
    {"send_discord", "Post a message to a Discord channel through its webhook URL",
     "net", nullptr, action_docs::send_discord},
    {"send_telegram", "Send a message to a Telegram chat through a bot",
     "net", nullptr, action_docs::send_telegram},
    {"http_request", "Call an HTTP API and return its reply",
     "net", nullptr, action_docs::http_request},
    {"resize_images", "Resize images to a width and/or height",
     "", nullptr, action_docs::resize_images},
    {"compress_images", "Re-encode images smaller, optionally shrinking them",
     "", nullptr, action_docs::compress_images},
    {"csv_filter", "Keep the rows of a CSV file that meet conditions on their columns and write them to another CSV file",
     "", nullptr, action_docs::csv_filter},
    {"pdf_split_by_pages", "Split a PDF into smaller PDFs of a given number of pages",
     "", nullptr, action_docs::pdf_split_by_pages},
    {"encrypt_files", "Encrypt the files of a folder (or the previous step's files) with a password into `.enc` files in an output folder",
     "", nullptr, action_docs::encrypt_files},
    {"conditional_action", "Run one of two action lists depending on a test of the previous result",
     "", nullptr, action_docs::conditional_action},
    {"chain_workflow", "Run another stored workflow from within this one",
     "", nullptr, action_docs::chain_workflow},
    {"extract_text_from_images", "Recognise the text of the images of a folder and optionally write all texts into one file",
     "", nullptr, action_docs::extract_text_from_images},
    {"convert_markdown_to_html", "Convert Markdown files into styled HTML pages",
     "", nullptr, action_docs::convert_markdown_to_html},
    {"word_count", "Count the lines, words and characters of text files",
     "", nullptr, action_docs::word_count},
    {"find_and_replace_in_files", "Replace a text in all matching files of a folder and its subfolders",
     "", nullptr, action_docs::find_and_replace_in_files},
    {"generate_qr_code", "Draw a QR code for a text or URL",
     "", nullptr, action_docs::generate_qr_code},
    {"csv_to_json", "Convert a CSV file into a JSON list of records",
     "", nullptr, action_docs::csv_to_json},
    {"json_to_csv", "Convert a JSON file holding a list of records into a CSV file",
     "", nullptr, action_docs::json_to_csv},
    {"excel_to_csv", "Convert one sheet of an xlsx workbook into a CSV file",
     "", nullptr, action_docs::excel_to_csv},
    {"sort_spreadsheet", "Sort the rows of a CSV file by one or more columns",
     "", nullptr, action_docs::sort_spreadsheet},
    {"convert_image_format", "Convert images to another format",
     "", nullptr, action_docs::convert_image_format},
    {"crop_images", "Crop every image to one box",
     "", nullptr, action_docs::crop_images},
    {"rotate_images", "Rotate images clockwise",
     "", nullptr, action_docs::rotate_images},
    {"add_watermark", "Draw a text watermark on images",
     "", nullptr, action_docs::add_watermark},
    {"download_file", "Download a URL to a file",
     "net", nullptr, action_docs::download_file},
    {"check_website_status", "Check whether a web site answers and how fast",
     "net", nullptr, action_docs::check_website_status},
    {"get_file_info", "Report the metadata of one file or folder",
     "", nullptr, action_docs::get_file_info},
    {"hash_file", "Compute the digest of one file",
     "", nullptr, action_docs::hash_file},
    {"ai_organize_files", "Ask the AI service for a folder structure that serves a stated goal and move the files of one folder into it",
     "", nullptr, action_docs::ai_organize_files},
    {"compress_video", "Re-encode a video or the videos of a folder, optionally only those above a size and optionally deleting the originals",
     "", nullptr, action_docs::compress_video},
    {"extract_invoice_data", "Read structured invoice data out of PDF invoices with the AI service and optionally save it as JSON or CSV",
     "", nullptr, action_docs::extract_invoice_data},
    {"extract_pdf_tables", "Extract the tables of a PDF and optionally save each as a CSV file",
     "", nullptr, action_docs::extract_pdf_tables},
    {"document_classification", "Sort the documents of a folder into categories with the AI service, optionally moving each into a folder named after its category",
     "", nullptr, action_docs::document_classification},
    {"extract_contract_terms", "Read the key terms of one contract PDF with the AI service and optionally save them as JSON",
     "", nullptr, action_docs::extract_contract_terms},
    {"batch_ocr", "Recognise the text of many scanned documents and save one text file per document",
     "", nullptr, action_docs::batch_ocr},
    {"extract_signatures", "List the images of chosen PDF pages as candidate signatures",
     "", nullptr, action_docs::extract_signatures},
    {"pdf_form_fill", "Fill a PDF form once per row of a CSV or JSON file",
     "", nullptr, action_docs::pdf_form_fill},
    {"compare_documents", "Compare two versions of a document by text diff and by an AI summary of the meaningful changes",
     "", nullptr, action_docs::compare_documents},
    {"csv_deduplicate", "Remove duplicate rows of a CSV file, matching key columns exactly or by similarity",
     "", nullptr, action_docs::csv_deduplicate},
    {"csv_merge", "Combine the rows of several CSV files into one file",
     "", nullptr, action_docs::csv_merge},
    {"data_validate", "Check the values of chosen columns of a CSV file against rules (email, phone, number, date) and report the problems",
     "", nullptr, action_docs::data_validate},
    {"data_normalize", "Bring phone numbers, dates and letter case of chosen columns of a CSV file into one form",
     "", nullptr, action_docs::data_normalize},
    {"pivot_table", "Build a pivot table (grouped aggregates) from a CSV file",
     "", nullptr, action_docs::pivot_table},
    {"data_split", "Split a CSV file into one file per distinct value of a column",
     "", nullptr, action_docs::data_split},
    {"fill_missing_values", "Fill the empty cells of chosen columns of a CSV file by a strategy per column",
     "", nullptr, action_docs::fill_missing_values},
    {"detect_outliers", "Flag values of numeric columns of a CSV file that lie outside bounds set by the IQR, z-score or percentile method",
     "", nullptr, action_docs::detect_outliers},
    {"cross_reference", "Match the records of two CSV files on key columns and report matched and unmatched records",
     "", nullptr, action_docs::cross_reference},
    {"tag_files", "Attach tags to files in hidden sidecar files",
     "", nullptr, action_docs::tag_files},
    {"find_similar_files", "Score how similar each file of a tree is to a reference file with the AI service",
     "", nullptr, action_docs::find_similar_files},
    {"auto_rename_smart", "Rename files to short descriptive names proposed by the AI service from their content",
     "", nullptr, action_docs::auto_rename_smart},
    {"create_index", "Write a searchable JSON index of a tree, optionally with a preview of each file's content",
     "", nullptr, action_docs::create_index},
    {"find_related", "Score how related each file of a tree is to a text query with the AI service, judging by name and path",
     "", nullptr, action_docs::find_related},
    {"archive_old_projects", "Zip (then delete) or move away every project folder in which no file was modified for a number of days",
     "", nullptr, action_docs::archive_old_projects},
    {"parallel_process", "Apply an operation to many files in parallel",
     "", nullptr, action_docs::parallel_process},
    {"batch_process", "Apply an operation to files in batches",
     "", nullptr, action_docs::batch_process},
    {"resume_on_failure", "Apply an operation to files with a checkpoint so that a later run resumes",
     "", nullptr, action_docs::resume_on_failure},
    {"process_by_priority", "Apply an operation to files in order of size, date or name",
     "", nullptr, action_docs::process_by_priority},
    {"throttle_cpu", "Apply an operation to files with pauses that limit processor use",
     "", nullptr, action_docs::throttle_cpu},
    {"process_large_files", "Process one large file in chunks",
     "", nullptr, action_docs::process_large_files},
    {"fill_word_template", "Fill a Word template once per row of a CSV or JSON file",
     "", nullptr, action_docs::fill_word_template},
    {"generate_certificates", "Create a certificate of completion PDF for every attendee of a CSV file",
     "", nullptr, action_docs::generate_certificates},
    {"mail_merge_local", "Merge a text template with every row of a CSV file into separate files",
     "", nullptr, action_docs::mail_merge_local},
    {"create_personalized_pdfs", "Create one simple PDF per CSV row from an HTML template",
     "", nullptr, action_docs::create_personalized_pdfs},
    {"clean_temp_files", "Delete files matching temporary-file patterns that were not modified for a number of days",
     "", nullptr, action_docs::clean_temp_files},
    {"find_large_files", "List the largest files of a tree above a minimum size",
     "", nullptr, action_docs::find_large_files},
    {"duplicate_finder_smart", "Group the files of a tree by content digest, by a digest of their first bytes, or by name, and report the groups",
     "", nullptr, action_docs::duplicate_finder_smart},
    {"organize_downloads", "Sort the files lying directly in the Downloads folder by type, by month or by both, previewing by default",
     "", nullptr, action_docs::organize_downloads},
    {"backup_rotation", "Make a timestamped copy of a folder and delete the oldest copies beyond a count",
     "", nullptr, action_docs::backup_rotation},
    {"monitor_disk_space", "Report the usage of the volume holding a path and flag it when above a threshold",
     "", nullptr, action_docs::monitor_disk_space},
    {"compress_old_files", "Zip every file not accessed for a number of days into an archive beside it, optionally deleting the original",
     "", nullptr, action_docs::compress_old_files},
    {"extract_audio_from_video", "Extract the audio track of videos into audio files",
     "", nullptr, action_docs::extract_audio_from_video},
    {"transcribe_audio_local", "Write a transcript file for an audio file",
     "", nullptr, action_docs::transcribe_audio_local},
    {"generate_video_thumbnails", "Capture one still frame of each video as a JPEG image",
     "", nullptr, action_docs::generate_video_thumbnails},
    {"trim_silence", "Remove the silent stretches of an audio file",
     "", nullptr, action_docs::trim_silence},
    {"normalize_audio_levels", "Raise or lower the volume of audio files so that their peaks reach just below full scale",
     "", nullptr, action_docs::normalize_audio_levels},
    {"batch_convert_media", "Convert every media file of one format into another format",
     "", nullptr, action_docs::batch_convert_media},
    {"video_compress_bulk", "Re-encode many videos with a chosen codec and quality, optionally two at a time",
     "", nullptr, action_docs::video_compress_bulk},
    {"file_metadata_extractor", "Collect the metadata of every file of a tree, optionally with MD5 digests, and save it as JSON",
     "", nullptr, action_docs::file_metadata_extractor},
};
// clang-format on

}  // namespace

// The array has static storage, so the span stays valid for the whole program.
std::span<const CatalogueEntry> action_catalogue() {
  return kCatalogue;
}

// A linear scan in table order that returns the first row with a matching type, or nullptr for an
// unknown type. The pointer refers to static storage and never dangles.
const CatalogueEntry* find_catalogue_entry(std::string_view type) {
  for (const auto& entry : kCatalogue) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

// Takes the trimmed first line as the description. The parameters run from the first line
// containing '{' through the first line from there on containing '}', lines joined by '\n' and
// kept untrimmed. Example: "Copy files\n\nSettings:\n{\n  \"to\": \"x\"\n}\nmore" gives the
// description "Copy files" and the parameters "{\n  \"to\": \"x\"\n}".
PlannerEntry planner_entry(std::string_view type, std::string_view documentation) {
  const auto trim = trim_blanks;
  // The whole text is trimmed first, so leading blank lines cannot become the description.
  std::string_view text = trim(documentation);
  // Without documentation the planner still gets a usable entry, e.g. "Action: hash_file" with
  // "{}".
  if (text.empty()) return {"Action: " + std::string(type), "{}"};

  PlannerEntry entry;
  std::string_view rest = text;
  bool first_line = true;
  bool collecting = false;
  while (true) {
    // A final line with no newline gives npos, and substr then takes the rest of the text.
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The description is taken from the first line only, and that line can also open the
    // parameters if it contains '{'.
    if (first_line) {
      entry.description = std::string(trim(line));
      first_line = false;
    }
    // Once a '{' has been seen, every later line is collected whatever it holds.
    if (!collecting && line.find('{') != std::string_view::npos) collecting = true;
    if (collecting) {
      // The separator goes only between collected lines, so the block never ends in a newline.
      if (!entry.parameters.empty()) entry.parameters += '\n';
      entry.parameters += line;
      // Collection stops at the first line containing '}', which can be the opening line itself,
      // e.g. "{}" or "{ \"a\": 1 }". It can also be the line of an inner closing brace.
      if (line.find('}') != std::string_view::npos) break;
    }
    // Reached when the text ends before any '}', so an unclosed block runs to the end of the text.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // With no line containing '{', the parameters default to "{}", the same as for empty
  // documentation.
  if (entry.parameters.empty()) entry.parameters = "{}";
  return entry;
}

}  // namespace pavix

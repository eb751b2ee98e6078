// The documentation text of every action type: its description line, free text, and a full
// example settings object, from which the planner's catalogue entry is cut. Included only by
// catalogue.cpp.
#pragma once

#include <string_view>

namespace pavix::action_docs {

// clang-format off
inline constexpr std::string_view extract_pdf_totals = {};

inline constexpr std::string_view watch_folder = {};

inline constexpr std::string_view append_to_excel = {};

inline constexpr std::string_view log_message = R"DOC(Write a message to the log at a chosen level

The message goes to the log file only; nothing is printed. Any level other than the four
below logs at info.

    {
        "type": "log_message",
        "message": "Backup finished",
        "level": "info"  # optional, default "info"; debug, info, warning or error
    }
)DOC";

inline constexpr std::string_view create_pdf_report = {};

inline constexpr std::string_view extract_text_with_ai = {};

inline constexpr std::string_view move_to_trash = {};

inline constexpr std::string_view move_files = {};

inline constexpr std::string_view copy_files = {};

inline constexpr std::string_view rename_files = {};

inline constexpr std::string_view organize_by_date = {};

inline constexpr std::string_view organize_by_type = {};

inline constexpr std::string_view organize_by_size = {};

inline constexpr std::string_view organize_by_name_pattern = {};

inline constexpr std::string_view deduplicate_files = {};

inline constexpr std::string_view compress_files = {};

inline constexpr std::string_view extract_archive = {};

inline constexpr std::string_view backup_folder = {};

inline constexpr std::string_view find_files = {};

inline constexpr std::string_view create_folder_structure = {};

inline constexpr std::string_view merge_folders = {};

inline constexpr std::string_view flatten_hierarchy = {};

inline constexpr std::string_view sync_folders = {};

inline constexpr std::string_view analyze_disk_space = {};

inline constexpr std::string_view system_info_report = {};

inline constexpr std::string_view merge_pdfs = {};

inline constexpr std::string_view convert_to_pdf = {};

inline constexpr std::string_view extract_images_from_pdf = {};

inline constexpr std::string_view compare_files = {};

inline constexpr std::string_view aggregate_spreadsheets = {};

inline constexpr std::string_view watch_folder_trigger = {};

inline constexpr std::string_view send_email = {};

inline constexpr std::string_view send_slack = {};

inline constexpr std::string_view send_discord = {};

inline constexpr std::string_view send_telegram = {};

inline constexpr std::string_view http_request = {};

inline constexpr std::string_view resize_images = {};

inline constexpr std::string_view compress_images = {};

inline constexpr std::string_view csv_filter = {};

inline constexpr std::string_view pdf_split_by_pages = {};

inline constexpr std::string_view encrypt_files = {};

inline constexpr std::string_view conditional_action = {};

inline constexpr std::string_view chain_workflow = {};

inline constexpr std::string_view extract_text_from_images = {};

inline constexpr std::string_view convert_markdown_to_html = {};

inline constexpr std::string_view word_count = {};

inline constexpr std::string_view find_and_replace_in_files = {};

inline constexpr std::string_view generate_qr_code = {};

inline constexpr std::string_view csv_to_json = {};

inline constexpr std::string_view json_to_csv = {};

inline constexpr std::string_view excel_to_csv = {};

inline constexpr std::string_view sort_spreadsheet = {};

inline constexpr std::string_view convert_image_format = {};

inline constexpr std::string_view crop_images = {};

inline constexpr std::string_view rotate_images = {};

inline constexpr std::string_view add_watermark = {};

inline constexpr std::string_view download_file = {};

inline constexpr std::string_view check_website_status = {};

inline constexpr std::string_view get_file_info = {};

inline constexpr std::string_view hash_file = {};

inline constexpr std::string_view ai_organize_files = {};

inline constexpr std::string_view compress_video = {};

inline constexpr std::string_view extract_invoice_data = {};

inline constexpr std::string_view extract_pdf_tables = {};

inline constexpr std::string_view document_classification = {};

inline constexpr std::string_view extract_contract_terms = {};

inline constexpr std::string_view batch_ocr = {};

inline constexpr std::string_view extract_signatures = {};

inline constexpr std::string_view pdf_form_fill = {};

inline constexpr std::string_view compare_documents = {};

inline constexpr std::string_view csv_deduplicate = {};

inline constexpr std::string_view csv_merge = {};

inline constexpr std::string_view data_validate = {};

inline constexpr std::string_view data_normalize = {};

inline constexpr std::string_view pivot_table = {};

inline constexpr std::string_view data_split = {};

inline constexpr std::string_view fill_missing_values = {};

inline constexpr std::string_view detect_outliers = {};

inline constexpr std::string_view cross_reference = {};

inline constexpr std::string_view tag_files = {};

inline constexpr std::string_view find_similar_files = {};

inline constexpr std::string_view auto_rename_smart = {};

inline constexpr std::string_view create_index = {};

inline constexpr std::string_view find_related = {};

inline constexpr std::string_view archive_old_projects = {};

inline constexpr std::string_view parallel_process = {};

inline constexpr std::string_view batch_process = {};

inline constexpr std::string_view resume_on_failure = {};

inline constexpr std::string_view process_by_priority = {};

inline constexpr std::string_view throttle_cpu = {};

inline constexpr std::string_view process_large_files = {};

inline constexpr std::string_view fill_word_template = {};

inline constexpr std::string_view generate_certificates = {};

inline constexpr std::string_view mail_merge_local = {};

inline constexpr std::string_view create_personalized_pdfs = {};

inline constexpr std::string_view clean_temp_files = {};

inline constexpr std::string_view find_large_files = {};

inline constexpr std::string_view duplicate_finder_smart = {};

inline constexpr std::string_view organize_downloads = {};

inline constexpr std::string_view backup_rotation = {};

inline constexpr std::string_view monitor_disk_space = {};

inline constexpr std::string_view compress_old_files = {};

inline constexpr std::string_view extract_audio_from_video = {};

inline constexpr std::string_view transcribe_audio_local = {};

inline constexpr std::string_view generate_video_thumbnails = {};

inline constexpr std::string_view trim_silence = {};

inline constexpr std::string_view normalize_audio_levels = {};

inline constexpr std::string_view batch_convert_media = {};

inline constexpr std::string_view video_compress_bulk = {};

inline constexpr std::string_view file_metadata_extractor = {};

// clang-format on

}  // namespace pavix::action_docs

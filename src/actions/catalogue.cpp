/*
 * Holds the fixed table of built-in action types, each row giving the type, the module that serves
 * it, a handler (core rows only, null for module rows) and the planner's documentation. Callers
 * read the table as a span or look up one type by name. register_builtin_actions walks it in row
 * order, giving core rows their own handler and module rows one made by module_handler.
 * builtin_registry fills one process-wide registry from it on first request, so the table order is
 * also the registration order.
 */
#include "actions/catalogue.hpp"

#include "actions/documents/document_generation.hpp"
#include "actions/documents/documents_docs.hpp"
#include "actions/documents/text_actions.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/files_docs.hpp"
#include "actions/files/search_actions.hpp"
#include "actions/flow/flow_actions.hpp"
#include "actions/flow/flow_docs.hpp"
#include "actions/images/images_docs.hpp"
#include "actions/media/media_docs.hpp"
#include "actions/messaging/messaging_docs.hpp"
#include "actions/spreadsheets/spreadsheets_docs.hpp"
#include "engine/action_registry.hpp"
#include "engine/modules.hpp"
#include "engine/planner_entry.hpp"

namespace pavix {
namespace {

// A row names its type once: the macro takes the handler pavix::actions::<type> (core types)
// and the documentation pavix::actions::docs::<type> by that name, so a misspelt type does not
// build. A module's rows are held against the module's manifest by the tests.
//   PAVIX_CORE_ACTION(type)             served by the core's handler actions::type
//   PAVIX_MODULE_ACTION(type, module)   served by the module's manifest entry PAVIX_HANDLER(type)
// clang-format off
#define PAVIX_CORE_ACTION(type) \
  CatalogueEntry { #type, Module::core, &actions::type, actions::docs::type }
// Module rows carry a null handler because register_builtin_actions never reads it for them. A
// module type therefore names no core function, so its handler need not exist in the core for the
// table to build.
#define PAVIX_MODULE_ACTION(type, module) \
  CatalogueEntry { #type, Module::module, nullptr, actions::docs::type }
// clang-format on

// Every type, in registration order.
constexpr CatalogueEntry kCatalogue[] = {
    PAVIX_MODULE_ACTION(extract_pdf_totals, pdf),
    PAVIX_CORE_ACTION(watch_folder),
    PAVIX_MODULE_ACTION(append_to_excel, office),
    PAVIX_CORE_ACTION(log_message),
    PAVIX_MODULE_ACTION(create_pdf_report, pdf),
    PAVIX_MODULE_ACTION(extract_text_with_ai, pdf),
    PAVIX_MODULE_ACTION(move_to_trash, desktop),
    PAVIX_CORE_ACTION(move_files),
    PAVIX_CORE_ACTION(copy_files),
    PAVIX_CORE_ACTION(rename_files),
    PAVIX_CORE_ACTION(organize_by_date),
    PAVIX_CORE_ACTION(organize_by_type),
    PAVIX_CORE_ACTION(organize_by_size),
    PAVIX_CORE_ACTION(organize_by_name_pattern),
    PAVIX_MODULE_ACTION(deduplicate_files, desktop),
    PAVIX_MODULE_ACTION(compress_files, archive),
    PAVIX_MODULE_ACTION(extract_archive, archive),
    PAVIX_MODULE_ACTION(backup_folder, archive),
    PAVIX_CORE_ACTION(find_files),
    PAVIX_CORE_ACTION(create_folder_structure),
    PAVIX_CORE_ACTION(merge_folders),
    PAVIX_CORE_ACTION(flatten_hierarchy),
    PAVIX_CORE_ACTION(sync_folders),
    PAVIX_CORE_ACTION(analyze_disk_space),
    PAVIX_CORE_ACTION(system_info_report),
    PAVIX_MODULE_ACTION(merge_pdfs, pdf),
    PAVIX_MODULE_ACTION(convert_to_pdf, pdf),
    PAVIX_MODULE_ACTION(extract_images_from_pdf, pdf),
    PAVIX_CORE_ACTION(compare_files),
    PAVIX_MODULE_ACTION(aggregate_spreadsheets, office),
    PAVIX_CORE_ACTION(watch_folder_trigger),
    PAVIX_MODULE_ACTION(send_email, net),
    PAVIX_MODULE_ACTION(send_slack, net),
    PAVIX_MODULE_ACTION(send_discord, net),
    PAVIX_MODULE_ACTION(send_telegram, net),
    PAVIX_MODULE_ACTION(http_request, net),
    PAVIX_MODULE_ACTION(resize_images, images),
    PAVIX_MODULE_ACTION(compress_images, images),
    PAVIX_MODULE_ACTION(csv_filter, data),
    PAVIX_MODULE_ACTION(pdf_split_by_pages, pdf),
    PAVIX_MODULE_ACTION(encrypt_files, archive),
    PAVIX_CORE_ACTION(conditional_action),
    PAVIX_CORE_ACTION(chain_workflow),
    PAVIX_MODULE_ACTION(extract_text_from_images, ocr),
    PAVIX_MODULE_ACTION(convert_markdown_to_html, office),
    PAVIX_CORE_ACTION(word_count),
    PAVIX_CORE_ACTION(find_and_replace_in_files),
    PAVIX_MODULE_ACTION(generate_qr_code, images),
    PAVIX_MODULE_ACTION(csv_to_json, data),
    PAVIX_MODULE_ACTION(json_to_csv, data),
    PAVIX_MODULE_ACTION(excel_to_csv, office),
    PAVIX_MODULE_ACTION(sort_spreadsheet, data),
    PAVIX_MODULE_ACTION(convert_image_format, images),
    PAVIX_MODULE_ACTION(crop_images, images),
    PAVIX_MODULE_ACTION(rotate_images, images),
    PAVIX_MODULE_ACTION(add_watermark, images),
    PAVIX_MODULE_ACTION(download_file, net),
    PAVIX_MODULE_ACTION(check_website_status, net),
    PAVIX_CORE_ACTION(get_file_info),
    PAVIX_CORE_ACTION(hash_file),
    PAVIX_CORE_ACTION(ai_organize_files),
    PAVIX_MODULE_ACTION(compress_video, media),
    PAVIX_MODULE_ACTION(extract_invoice_data, pdf),
    PAVIX_MODULE_ACTION(extract_pdf_tables, pdf),
    PAVIX_MODULE_ACTION(document_classification, pdf),
    PAVIX_MODULE_ACTION(extract_contract_terms, pdf),
    PAVIX_MODULE_ACTION(batch_ocr, ocr),
    PAVIX_MODULE_ACTION(extract_signatures, pdf),
    PAVIX_MODULE_ACTION(pdf_form_fill, pdf),
    PAVIX_MODULE_ACTION(compare_documents, pdf),
    PAVIX_MODULE_ACTION(csv_deduplicate, data),
    PAVIX_MODULE_ACTION(csv_merge, data),
    PAVIX_MODULE_ACTION(data_validate, data),
    PAVIX_MODULE_ACTION(data_normalize, data),
    PAVIX_MODULE_ACTION(pivot_table, data),
    PAVIX_MODULE_ACTION(data_split, data),
    PAVIX_MODULE_ACTION(fill_missing_values, data),
    PAVIX_MODULE_ACTION(detect_outliers, data),
    PAVIX_MODULE_ACTION(cross_reference, data),
    PAVIX_CORE_ACTION(tag_files),
    PAVIX_CORE_ACTION(find_similar_files),
    PAVIX_CORE_ACTION(auto_rename_smart),
    PAVIX_CORE_ACTION(create_index),
    PAVIX_CORE_ACTION(find_related),
    PAVIX_MODULE_ACTION(archive_old_projects, archive),
    PAVIX_CORE_ACTION(parallel_process),
    PAVIX_CORE_ACTION(batch_process),
    PAVIX_CORE_ACTION(resume_on_failure),
    PAVIX_CORE_ACTION(process_by_priority),
    PAVIX_CORE_ACTION(throttle_cpu),
    PAVIX_CORE_ACTION(process_large_files),
    PAVIX_MODULE_ACTION(fill_word_template, office),
    PAVIX_MODULE_ACTION(generate_certificates, pdf),
    PAVIX_CORE_ACTION(mail_merge_local),
    PAVIX_MODULE_ACTION(create_personalized_pdfs, pdf),
    PAVIX_CORE_ACTION(clean_temp_files),
    PAVIX_CORE_ACTION(find_large_files),
    PAVIX_CORE_ACTION(duplicate_finder_smart),
    PAVIX_CORE_ACTION(organize_downloads),
    PAVIX_CORE_ACTION(backup_rotation),
    PAVIX_CORE_ACTION(monitor_disk_space),
    PAVIX_MODULE_ACTION(compress_old_files, archive),
    PAVIX_MODULE_ACTION(extract_audio_from_video, media),
    PAVIX_MODULE_ACTION(transcribe_audio_local, media),
    PAVIX_MODULE_ACTION(generate_video_thumbnails, media),
    PAVIX_MODULE_ACTION(trim_silence, media),
    PAVIX_MODULE_ACTION(normalize_audio_levels, media),
    PAVIX_MODULE_ACTION(batch_convert_media, media),
    PAVIX_MODULE_ACTION(video_compress_bulk, media),
    PAVIX_CORE_ACTION(file_metadata_extractor),
};

#undef PAVIX_CORE_ACTION
#undef PAVIX_MODULE_ACTION

}  // namespace

std::string CatalogueEntry::description() const {
  // Built anew from the type and documentation by planner_entry on each call, with nothing cached,
  // so calling it in a loop repeats the work.
  return planner_entry(type, documentation).description;
}

std::span<const CatalogueEntry> action_catalogue() {
  // The span views the static array, so it and every string_view and pointer taken from it stay
  // valid for the life of the program.
  return kCatalogue;
}

const CatalogueEntry* find_catalogue_entry(std::string_view type) {
  // Linear scan comparing each type's exact text, so case matters. The first matching row wins,
  // and the returned pointer refers into the static table.
  for (const auto& entry : kCatalogue) {
    if (entry.type == type) return &entry;
  }
  // A type that is not in the table gives null, which callers must check before use.
  return nullptr;
}

void register_builtin_actions(ActionRegistry& registry) {
  // Row order is registration order. Each type is passed as an owned std::string, built from the
  // string_view held in the row.
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.module == Module::core) {
      registry.register_action(std::string(entry.type), entry.handler, entry.documentation);
    } else {
      // A module row gets the handler that module_handler makes for its module and type, never the
      // null stored in the row.
      registry.register_action(std::string(entry.type),
                               module_handler(entry.module, std::string(entry.type)),
                               entry.documentation);
    }
  }
}

ActionRegistry& builtin_registry() {
  // A function-local static initialised by an immediately invoked lambda, so the table is
  // registered exactly once, on the first call. C++ makes that initialisation thread-safe:
  // concurrent first calls wait for the single fill. Every later call returns the same object, so
  // any change a caller makes to it is seen by all later callers.
  static ActionRegistry registry = [] {
    ActionRegistry r;
    register_builtin_actions(r);
    return r;
  }();
  return registry;
}

}  // namespace pavix

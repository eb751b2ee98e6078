// Handlers of the file actions: move, copy, rename, trash, the organizing actions, the
// restructuring actions (merge, flatten, sync, folder structures, tags, indexes), the disk
// and system reports, archives, backups, clean-up, encryption, and the AI service's plans and
// names.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// Each handler takes the step's settings, the action context and the state manager, and answers
// with an ActionResult: a failure with its message, or ok with a message and JSON data.
// encrypt_files, the only one whose body is shown here, reads nothing but its settings.
ActionResult move_files(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);
ActionResult copy_files(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);
ActionResult rename_files(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult move_to_trash(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);

ActionResult organize_by_date(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
ActionResult organize_by_type(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
ActionResult organize_by_size(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
ActionResult organize_by_name_pattern(const ActionSettings& settings, ActionContext& context,
                                      StateManager& state);
ActionResult organize_downloads(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

ActionResult create_folder_structure(const ActionSettings& settings, ActionContext& context,
                                     StateManager& state);
ActionResult merge_folders(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult flatten_hierarchy(const ActionSettings& settings, ActionContext& context,
                               StateManager& state);
ActionResult sync_folders(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult tag_files(const ActionSettings& settings, ActionContext& context, StateManager& state);
ActionResult create_index(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);

ActionResult analyze_disk_space(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);
ActionResult system_info_report(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);
ActionResult monitor_disk_space(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

// Archives, backups and clean-up; the first five live in the archive module.
ActionResult compress_files(const ActionSettings& settings, ActionContext& context,
                            StateManager& state);
ActionResult extract_archive(const ActionSettings& settings, ActionContext& context,
                             StateManager& state);
ActionResult backup_folder(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult archive_old_projects(const ActionSettings& settings, ActionContext& context,
                                  StateManager& state);
ActionResult compress_old_files(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);
ActionResult backup_rotation(const ActionSettings& settings, ActionContext& context,
                             StateManager& state);
ActionResult clean_temp_files(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);

// Fails at once on an empty password. With previous data it takes those files and writes into
// "encrypted" beside the first of them; otherwise it globs input_folder with pattern (default "*")
// and writes into `<folder>_encrypted` beside it. A non-empty output_folder overrides both. Each
// regular file becomes `<name>.enc`. A second file with a name already written in this run is
// logged as an error and skipped, not written over. The data holds encrypted_count, output_folder
// and one record per file with original, encrypted and size.
ActionResult encrypt_files(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);

// Organising and renaming by the AI service's proposals.
ActionResult ai_organize_files(const ActionSettings& settings, ActionContext& context,
                               StateManager& state);
ActionResult auto_rename_smart(const ActionSettings& settings, ActionContext& context,
                               StateManager& state);

}  // namespace pavix::actions

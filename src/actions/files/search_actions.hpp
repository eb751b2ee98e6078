// Handlers of the duplicate and search actions: duplicates listed or trashed, duplicate reports,
// file searches, the largest files, AI-scored similar and related files, digests and metadata.
// Only deduplicate_files changes anything (it trashes, so it lives in the desktop module beside
// the trash); the others read, and some write a report file.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

ActionResult deduplicate_files(const ActionSettings& settings, ActionContext& context,
                               StateManager& state);
ActionResult duplicate_finder_smart(const ActionSettings& settings, ActionContext& context,
                                    StateManager& state);
ActionResult find_files(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);
ActionResult find_large_files(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
ActionResult find_similar_files(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);
ActionResult find_related(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult hash_file(const ActionSettings& settings, ActionContext& context, StateManager& state);
ActionResult get_file_info(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult file_metadata_extractor(const ActionSettings& settings, ActionContext& context,
                                     StateManager& state);

}  // namespace pavix::actions

// Joining PDFs into one and cutting one into parts.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// merge_pdfs: the previous step's PDFs, a folder's (with its subfolders) or the listed ones, in
// a chosen order, joined into `output_file`. A document that cannot be read is left out whole;
// a merge of which no document could be read fails and writes nothing.
ActionResult merge_pdfs(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);

// pdf_split_by_pages: one PDF cut into <prefix>_<k>.pdf of `pages_per_file` pages each. The
// parts are put in place only once all of them are written.
ActionResult pdf_split_by_pages(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

}  // namespace pavix::actions

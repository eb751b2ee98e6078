// Styled PDF reports of the previous step's records.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// create_pdf_report: a title block, then the records as a table (header repeated on every
// page), a summary with figures or a numbered list, and a footer, written in place of
// `output_file`. Put in place with commit_output, so that inputs marked for it become processed
// exactly when the report holds them.
ActionResult create_pdf_report(const ActionSettings& settings, ActionContext& context,
                               StateManager& state);

}  // namespace pavix::actions

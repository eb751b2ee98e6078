// Rows appended to an xlsx workbook: the second half of the receipts-to-workbook workflow.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// append_to_excel: appends the records (or lists, or single values) of `data` as rows to a
// sheet of a workbook, creating the workbook, the sheet and a header row from `columns` when
// they don't exist yet.
ActionResult append_to_excel(const ActionSettings& settings, ActionContext& context,
                             StateManager& state);

}  // namespace pavix::actions

// Actions that read xlsx workbooks from outside: one sheet to CSV, and the rows of a folder of
// workbooks stacked into one new workbook.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// excel_to_csv: writes one sheet's used rectangle as a CSV file, formulas as their text.
ActionResult excel_to_csv(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);

// aggregate_spreadsheets: stacks the data rows of every workbook of a folder that matches a
// pattern, by position under the first workbook's header, into a new workbook.
ActionResult aggregate_spreadsheets(const ActionSettings& settings, ActionContext& context,
                                    StateManager& state);

}  // namespace pavix::actions

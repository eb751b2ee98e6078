// The CSV reshaping and conversion actions: stacking, pivoting, splitting, matching and sorting
// CSV files, and converting CSV to JSON and back. Each reads its inputs and writes new files,
// never changing an input. Served by the data module.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// csv_merge: stacks the rows of `input_files` under the union (or, with another
// `merge_strategy`, the intersection) of their columns, sorted by name.
ActionResult csv_merge(const ActionSettings& settings, ActionContext& context, StateManager& state);

// pivot_table: groups by `rows` (and `columns`) and aggregates `values` by `aggregation`.
ActionResult pivot_table(const ActionSettings& settings, ActionContext& context,
                         StateManager& state);

// data_split: one CSV file per distinct value of `split_column`, in `output_folder`.
ActionResult data_split(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);

// cross_reference: matches the rows of `file1` and `file2` on their key columns and writes the
// matched and unmatched rows to the outputs given.
ActionResult cross_reference(const ActionSettings& settings, ActionContext& context,
                             StateManager& state);

// sort_spreadsheet: a stable sort of the rows by the texts of `sort_by` or `sort_by_columns`.
ActionResult sort_spreadsheet(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);

// csv_to_json: the records of a CSV file as a JSON list.
ActionResult csv_to_json(const ActionSettings& settings, ActionContext& context,
                         StateManager& state);

// json_to_csv: a JSON list of records as a CSV file, columns sorted by name.
ActionResult json_to_csv(const ActionSettings& settings, ActionContext& context,
                         StateManager& state);

}  // namespace pavix::actions

// The data cleaning actions: each reads one CSV file and writes a cleaned copy (or a report),
// never changing its input. Served by the data module.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// csv_filter: keeps the rows that meet `conditions` (joined by `logic`) and writes them to
// `output_file`, creating its folder.
ActionResult csv_filter(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);

// csv_deduplicate: drops rows whose `key_columns` repeat a kept row's, exactly or by mean
// similarity from `similarity_threshold`; the first row of each group stays.
ActionResult csv_deduplicate(const ActionSettings& settings, ActionContext& context,
                             StateManager& state);

// data_validate: counts valid, invalid and missing values per column by `rules` (email, phone,
// number, date), optionally saving the report as JSON.
ActionResult data_validate(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);

// data_normalize: rewrites phone numbers, dates and letter case of the columns in
// `normalizations`.
ActionResult data_normalize(const ActionSettings& settings, ActionContext& context,
                            StateManager& state);

// fill_missing_values: fills empty cells per column by mean, median, mode or a constant.
ActionResult fill_missing_values(const ActionSettings& settings, ActionContext& context,
                                 StateManager& state);

// detect_outliers: flags numeric values outside IQR, z-score or percentile bounds, optionally
// writing the table with one flag column per checked column.
ActionResult detect_outliers(const ActionSettings& settings, ActionContext& context,
                             StateManager& state);

}  // namespace pavix::actions

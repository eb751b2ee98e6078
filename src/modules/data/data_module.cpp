// The data module: the CSV cleaning, reshaping and conversion actions, with ICU (Unicode case
// mapping and character classes) kept in this shared library, loaded the first time one of them
// runs.
#include "actions/spreadsheets/data_actions.hpp"
#include "actions/spreadsheets/reshape_actions.hpp"
#include "engine/module_abi.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(csv_filter),          PAVIX_HANDLER(csv_deduplicate),
    PAVIX_HANDLER(data_validate),       PAVIX_HANDLER(data_normalize),
    PAVIX_HANDLER(fill_missing_values), PAVIX_HANDLER(detect_outliers),
    PAVIX_HANDLER(csv_merge),           PAVIX_HANDLER(pivot_table),
    PAVIX_HANDLER(data_split),          PAVIX_HANDLER(cross_reference),
    PAVIX_HANDLER(sort_spreadsheet),    PAVIX_HANDLER(csv_to_json),
    PAVIX_HANDLER(json_to_csv),
};

}  // namespace

PAVIX_DEFINE_MODULE(data, kHandlers, PAVIX_NO_MODULE_FUNCTIONS)

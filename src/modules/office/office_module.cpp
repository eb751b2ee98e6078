// The office module: libzip and pugixml stay in this shared library, loaded the first time a
// workbook action runs.
#include "actions/spreadsheets/append_to_excel.hpp"
#include "engine/module_abi.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(append_to_excel),
};

}  // namespace

PAVIX_DEFINE_MODULE(office, kHandlers, PAVIX_NO_MODULE_FUNCTIONS)

// The pdf module: poppler stays in this shared library, loaded the first time a PDF action
// runs.
#include "actions/documents/pdf_totals.hpp"
#include "engine/module_abi.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(extract_pdf_totals),
};

}  // namespace

PAVIX_DEFINE_MODULE(pdf, kHandlers, PAVIX_NO_MODULE_FUNCTIONS)

// The pdf module: poppler stays in this shared library, loaded the first time a PDF action
// runs. It also serves the core the text of a PDF's first pages (index previews).
#include "actions/documents/pdf_totals.hpp"
#include "actions/documents/text_actions.hpp"
#include "engine/module_abi.hpp"
#include "formats/pdf_text.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(extract_pdf_totals),
    PAVIX_HANDLER(compare_documents),
};

const pavix::ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(pavix::kPdfFirstPagesText, &pavix::pdf_first_pages_text),
    PAVIX_MODULE_FUNCTION(pavix::kPdfTextStart, &pavix::pdf_text_start),
};

}  // namespace

PAVIX_DEFINE_MODULE(pdf, kHandlers, kFunctions)

// The pdf module: poppler (reading), qpdf (assembly) and libharu (writing) stay in this shared
// library, loaded the first time a PDF action runs. It also serves the core the text of a PDF's
// first pages (index previews), and pages rendered as grey images for text recognition.
#include "actions/documents/ai_extraction_actions.hpp"
#include "actions/documents/convert_to_pdf.hpp"
#include "actions/documents/document_generation.hpp"
#include "actions/documents/pdf_assembly_actions.hpp"
#include "actions/documents/pdf_extraction_actions.hpp"
#include "actions/documents/pdf_report.hpp"
#include "actions/documents/pdf_totals.hpp"
#include "actions/documents/text_actions.hpp"
#include "engine/module_abi.hpp"
#include "formats/pdf_render.hpp"
#include "formats/pdf_text.hpp"

namespace {

// clang-format off
const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(extract_pdf_totals),      PAVIX_HANDLER(compare_documents),
    PAVIX_HANDLER(create_pdf_report),       PAVIX_HANDLER(merge_pdfs),
    PAVIX_HANDLER(convert_to_pdf),          PAVIX_HANDLER(pdf_split_by_pages),
    PAVIX_HANDLER(extract_images_from_pdf), PAVIX_HANDLER(extract_pdf_tables),
    PAVIX_HANDLER(extract_signatures),
    PAVIX_HANDLER(generate_certificates),
    PAVIX_HANDLER(create_personalized_pdfs),
    PAVIX_HANDLER(pdf_form_fill),
    PAVIX_HANDLER(extract_text_with_ai),    PAVIX_HANDLER(extract_invoice_data),
    PAVIX_HANDLER(document_classification), PAVIX_HANDLER(extract_contract_terms),
};
// clang-format on

const pavix::ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(pavix::kPdfFirstPagesText, &pavix::pdf_first_pages_text),
    PAVIX_MODULE_FUNCTION(pavix::kPdfTextStart, &pavix::pdf_text_start),
    PAVIX_MODULE_FUNCTION(pavix::kRenderPdfPagesGray, &pavix::render_pdf_pages_gray),
};

}  // namespace

PAVIX_DEFINE_MODULE(pdf, kHandlers, kFunctions)

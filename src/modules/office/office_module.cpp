// The office module: libzip, pugixml, libxlsxwriter and cmark-gfm stay in this shared library,
// loaded the first time a workbook, Word or Markdown action runs. It also serves the text and the
// structure of Word documents to the other modules.
#include "actions/documents/document_generation.hpp"
#include "actions/documents/text_actions.hpp"
#include "actions/spreadsheets/append_to_excel.hpp"
#include "actions/spreadsheets/workbook_actions.hpp"
#include "engine/module_abi.hpp"
#include "formats/docx_document.hpp"
#include "formats/docx_text.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(aggregate_spreadsheets),   PAVIX_HANDLER(append_to_excel),
    PAVIX_HANDLER(convert_markdown_to_html), PAVIX_HANDLER(excel_to_csv),
    PAVIX_HANDLER(fill_word_template),
};

const pavix::ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(pavix::kDocxParagraphText, &pavix::docx_paragraph_text),
    PAVIX_MODULE_FUNCTION(pavix::kReadDocx, &pavix::read_docx),
};

}  // namespace

PAVIX_DEFINE_MODULE(office, kHandlers, kFunctions)

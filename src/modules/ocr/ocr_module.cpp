// The ocr module: tesseract and leptonica stay in this shared library, loaded the first time
// text is recognised. It also tells the core whether a language's data is installed.
#include "actions/documents/ocr_actions.hpp"
#include "engine/module_abi.hpp"
#include "formats/ocr_engine.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(extract_text_from_images),
    PAVIX_HANDLER(batch_ocr),
};

const pavix::ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(pavix::kOcrLanguageProblem, &pavix::ocr_language_problem),
};

}  // namespace

PAVIX_DEFINE_MODULE(ocr, kHandlers, kFunctions)

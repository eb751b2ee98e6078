// Word documents and text files turned into simple PDFs.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// convert_to_pdf: each file (the previous step's, `input_file`, or those of `input_folder` with
// the listed endings) becomes <stem>.pdf in `output_folder`, under a free name when that is
// taken: an existing file is never replaced. A .docx keeps its headings, paragraphs and simple
// tables; a text file is set in Courier with its line breaks and indentation.
ActionResult convert_to_pdf(const ActionSettings& settings, ActionContext& context,
                            StateManager& state);

}  // namespace pavix::actions

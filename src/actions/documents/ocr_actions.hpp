// Text recognition of scans and pictures (ocr module): one tesseract engine per worker, set up
// once per run and reused for every image and page; PDF pages rendered in process by the pdf
// module.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// batch_ocr: the scanned PDFs and images of a folder (or the previous step's files), one
// <stem>.txt per document; the pages of a PDF under "--- Page <k> ---" lines.
ActionResult batch_ocr(const ActionSettings& settings, ActionContext& context, StateManager& state);

// extract_text_from_images: the texts of a folder's images, returned and optionally gathered in
// one text file under "=== <name> ===" lines; an image that cannot be read is left out.
ActionResult extract_text_from_images(const ActionSettings& settings, ActionContext& context,
                                      StateManager& state);

}  // namespace pavix::actions

// Taking pieces out of PDFs: the images of their pages, the tables drawn with ruling lines, and
// the images of chosen pages as signature candidates.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// extract_images_from_pdf: every image of every page of one or more PDFs saved as
// <pdf stem>_p<page>_img<n>.<image_format>: JPEG and JPEG 2000 images as the document holds
// them, others as PNG files.
ActionResult extract_images_from_pdf(const ActionSettings& settings, ActionContext& context,
                                     StateManager& state);

// extract_pdf_tables: the tables of the chosen pages as rows of cells, optionally saved as CSV
// files.
ActionResult extract_pdf_tables(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

// extract_signatures: the images of the chosen pages' resources as candidate signatures, each
// saved as a PNG file.
ActionResult extract_signatures(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

}  // namespace pavix::actions

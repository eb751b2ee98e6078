// Totals read out of PDF receipts: the first half of the receipts-to-workbook workflow.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// extract_pdf_totals: reads every new PDF of a folder, finds its total with one pattern and
// returns one totals record (file, path, total, currency, extracted_at) per document with an
// amount, marking each document that was read to the end as processed.
ActionResult extract_pdf_totals(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

}  // namespace pavix::actions

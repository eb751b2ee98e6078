// The AI document extraction actions (pdf module): each sends the text of documents to the AI
// service, one request per document, and returns what the model read out of them.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// extract_text_with_ai: a query answered about each new document of a folder (PDF, text,
// Word); answered documents are marked processed.
ActionResult extract_text_with_ai(const ActionSettings& settings, ActionContext& context,
                                  StateManager& state);

// extract_invoice_data: invoice fields of PDFs as JSON records, optionally saved as JSON or CSV.
ActionResult extract_invoice_data(const ActionSettings& settings, ActionContext& context,
                                  StateManager& state);

// document_classification: each document of a folder put into one of a list of categories,
// optionally moved into a sub-folder named after it.
ActionResult document_classification(const ActionSettings& settings, ActionContext& context,
                                     StateManager& state);

// extract_contract_terms: the key terms of one contract PDF as JSON, optionally saved.
ActionResult extract_contract_terms(const ActionSettings& settings, ActionContext& context,
                                    StateManager& state);

}  // namespace pavix::actions

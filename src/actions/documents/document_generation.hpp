// Documents made from data rows, one per row: filled Word templates and PDF forms, merged text
// files, simple personalised PDFs and certificates.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// fill_word_template (office module): a .docx template rendered once per CSV or JSON row.
ActionResult fill_word_template(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

// pdf_form_fill (pdf module): a fillable PDF form with its fields set once per row.
ActionResult pdf_form_fill(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);

// mail_merge_local: a text template with {column} placeholders merged with every CSV row.
ActionResult mail_merge_local(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);

// create_personalized_pdfs (pdf module): one A4 page of a template's text lines per CSV row.
ActionResult create_personalized_pdfs(const ActionSettings& settings, ActionContext& context,
                                      StateManager& state);

// generate_certificates (pdf module): a landscape certificate of completion per attendee.
ActionResult generate_certificates(const ActionSettings& settings, ActionContext& context,
                                   StateManager& state);

}  // namespace pavix::actions

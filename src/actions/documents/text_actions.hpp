// The text utilities and comparisons: Markdown pages, word counts, find and replace in files,
// and the comparison of two files or two documents.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// convert_markdown_to_html (office module): each Markdown file as a standalone HTML page.
ActionResult convert_markdown_to_html(const ActionSettings& settings, ActionContext& context,
                                      StateManager& state);

// word_count: lines, words and characters of text files, with a printed summary.
ActionResult word_count(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);

// find_and_replace_in_files: a literal text replaced in every matching file of a tree, in place.
ActionResult find_and_replace_in_files(const ActionSettings& settings, ActionContext& context,
                                       StateManager& state);

// compare_files: the difference listing of two text files by lines, words or characters, with
// counts, a similarity and an optional report.
ActionResult compare_files(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);

// compare_documents (pdf module): a unified diff and/or an AI summary of the changes between
// two versions of a document (PDF, Word or text).
ActionResult compare_documents(const ActionSettings& settings, ActionContext& context,
                               StateManager& state);

}  // namespace pavix::actions

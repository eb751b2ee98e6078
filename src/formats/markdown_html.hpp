// Markdown to an HTML fragment with cmark-gfm: GitHub's dialect of CommonMark with tables,
// strikethrough, autolinks, task lists and footnotes, fenced code blocks marked with their
// language (class "language-<name>") for highlighters. Raw HTML in the text is escaped, shown as
// written rather than passed on, and links with dangerous schemes (javascript:) are dropped; the
// tag filter is on as well.
#pragma once

#include <string>
#include <string_view>

#include "util/errors.hpp"

namespace pavix {

// The extensions of the dialect could not be loaded (the message says which).
struct MarkdownExtensionsError : Error {
  using Error::Error;
};

// The fragment for UTF-8 Markdown text. With `extensions` false: plain CommonMark. Throws
// MarkdownExtensionsError when an extension is missing, pavix::Error when conversion fails.
std::string markdown_to_html(std::string_view markdown, bool extensions = true);

}  // namespace pavix

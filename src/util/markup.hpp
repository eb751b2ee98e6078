// The one escaper of text placed into HTML or XML.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

enum class MarkupContext {
  // HTML element content or attribute: & < > " ' become references.
  html,
  // XML element content: & < > and carriage returns (which parsers would fold away).
  xml_text,
  // A double-quoted XML attribute: also " and the tabs and line breaks that parsers normalise.
  xml_attribute,
};

std::string escape_markup(std::string_view text, MarkupContext context);

}  // namespace pavix

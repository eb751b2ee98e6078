// Word (.docx) templates in the common double-brace template language: {{ name }} puts a value
// in, {% for x in list %}...{% endfor %} repeats, {% if a %}...{% elif b %}...{% else %}...
// {% endif %} chooses, {# ... #} is a comment. {%tr ... %}, {%tc ... %} and {%p ... %} stand for
// the whole table row, cell or paragraph they are typed in, so that a loop can repeat rows.
//
// Word splits typed text into runs wherever formatting, spelling marks or editing history
// change, so a tag is often spread over several runs: each tag is first gathered into the run it
// starts in (keeping that run's formatting). The document body, headers and footers are
// rendered; every other part of the package is copied byte for byte.
//
// The language is deliberately small and sandboxed: an expression is a name, a dotted path into
// records and lists (item.price, rows.0), a quoted text or a number, optionally negated with
// `not` or compared with == or !=; names are looked up in the row's data only (there is no
// attribute access, no call, no include, import or set). Values are XML-escaped and never read
// again as template text. Each filled document is parsed back before it is written.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "util/errors.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

class AtomicFileWriter;

// A template that cannot be compiled, or a row it cannot be rendered with.
struct TemplateError : Error {
  using Error::Error;
};

class WordTemplate {
 public:
  // Reads and compiles the template's parts. Throws TemplateError, or pavix::Error when the
  // file is not a readable Word document.
  explicit WordTemplate(const std::filesystem::path& path);
  ~WordTemplate();
  WordTemplate(const WordTemplate&) = delete;
  WordTemplate& operator=(const WordTemplate&) = delete;

  // The package filled with `context` (a record), as the bytes of a .docx file. Safe to call
  // from several threads at once. Throws TemplateError.
  std::string render(const Json& context) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The engine on its own, for text that is XML content: renders `source` with `context`,
// XML-escaping the values. Throws TemplateError.
std::string render_xml_template(const std::string& source, const Json& context);

}  // namespace pavix

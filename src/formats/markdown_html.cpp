/*
 * Converts Markdown to an HTML fragment with cmark-gfm. The core extensions are registered once
 * per process, and a parser is built with the GFM extensions attached when asked. The whole text
 * is parsed, every raw HTML node is replaced by plain text, and the document is rendered with the
 * same options and extensions. The parser and document are held by deleting unique_ptrs, so each
 * throw frees them.
 */
#include "formats/markdown_html.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <vector>

namespace pavix {
namespace {

// Each name must be found and attached, or markdown_to_html throws MarkdownExtensionsError naming
// it.
constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tagfilter",
                                       "tasklist"};

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// A text node holding `literal`.
cmark_node* text_node(const char* literal) {
  cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
  if (!text) throw Error("out of memory converting Markdown");
  // A node without a literal becomes empty text.
  cmark_node_set_literal(text, literal ? literal : "");
  return text;
}

// Raw HTML becomes text, which the renderer escapes: inline HTML in place, an HTML block as a
// paragraph of its text (without its final line end).
void escape_raw_html(cmark_node* document) {
  // Nodes are collected first and changed only after the walk ends, so the iterator never meets a
  // replaced node.
  std::vector<cmark_node*> raw;
  cmark_iter* iter = cmark_iter_new(document);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_HTML_INLINE || type == CMARK_NODE_HTML_BLOCK) raw.push_back(node);
  }
  cmark_iter_free(iter);
  for (cmark_node* node : raw) {
    std::string literal = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
    cmark_node* replacement;
    if (cmark_node_get_type(node) == CMARK_NODE_HTML_BLOCK) {
      // Trailing line ends are dropped: "<div>\n" becomes the text "<div>" inside a paragraph.
      while (!literal.empty() && (literal.back() == '\n' || literal.back() == '\r')) {
        literal.pop_back();
      }
      replacement = cmark_node_new(CMARK_NODE_PARAGRAPH);
      if (!replacement) throw Error("out of memory converting Markdown");
      cmark_node_append_child(replacement, text_node(literal.c_str()));
    } else {
      replacement = text_node(literal.c_str());
    }
    // Replacing unlinks the old node from the tree; it is then freed here.
    cmark_node_replace(node, replacement);
    cmark_node_free(node);
  }
}

}  // namespace

std::string markdown_to_html(std::string_view markdown, bool extensions) {
  static std::once_flag registered;
  // call_once makes concurrent first calls register the extensions just once.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

  // Footnotes are a parser option rather than an extension, so they are on only with the other
  // extensions.
  const int options = CMARK_OPT_DEFAULT | (extensions ? CMARK_OPT_FOOTNOTES : 0);
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(options));
  if (!parser) throw Error("out of memory converting Markdown");
  if (extensions) {
    for (const char* name : kExtensions) {
      cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
      if (!extension || !cmark_parser_attach_syntax_extension(parser.get(), extension)) {
        throw MarkdownExtensionsError(std::string("the '") + name + "' extension is missing");
      }
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
  if (!document) throw Error("the Markdown text could not be parsed");
  escape_raw_html(document.get());
  // The parser's extensions are passed so tables, task lists and the tag filter are rendered.
  char* html =
      cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) throw Error("the Markdown text could not be rendered");
  std::string fragment(html);
  // The string is released through cmark's allocator rather than free.
  cmark_get_default_mem_allocator()->free(html);
  return fragment;
}

}  // namespace pavix

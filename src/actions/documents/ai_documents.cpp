/*
 * Shared helpers for the AI document actions. json_reply_slice compiles the brace pattern once
 * into a function-local static and runs each reply through it, returning the bytes of the first
 * match. ask_for_json_object chains ask_ai_service, that slice, and parse_json_text. The Word
 * helpers ask the ModuleLoader singleton whether the office module loaded, and for its
 * paragraph-text function.
 */
#include "actions/documents/ai_documents.hpp"

// This must be defined before pcre2.h is included so that the 8-bit code-unit functions are
// selected.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <memory>

#include "actions/common/ai_service.hpp"
#include "engine/modules.hpp"
#include "formats/docx_text.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/pcre2_error.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

// Braces only: matched byte by byte, so a reply that is not valid UTF-8 is sliced all the same.
constexpr std::string_view kJsonSlicePattern = R"(\{[^{]*(?:\{[^}]*\}[^{]*)*\})";
// A reply is a few thousand characters; this bounds the backtracking of a hostile one.
constexpr uint32_t kMatchLimit = 10'000'000;

struct CompiledSlice {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  CompiledSlice() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With no options the pattern is not in UTF mode, which is what lets it match invalid UTF-8
    // byte by byte.
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kJsonSlicePattern.data()),
                         kJsonSlicePattern.size(), 0, &error, &offset, nullptr);
    if (!code)
      throw Error("the JSON slice pattern does not compile: " + pcre2_error_message(error));
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT it only runs slower
    context = pcre2_match_context_create(nullptr);
    // If the context cannot be created it stays null, and pcre2_match then runs with the library's
    // default limits.
    if (context) pcre2_set_match_limit(context, kMatchLimit);
  }
  ~CompiledSlice() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }
};

}  // namespace

std::optional<std::string> json_reply_slice(std::string_view reply) {
  // This is built on the first call, and C++ makes that first initialization thread-safe. A
  // constructor that throws leaves it unbuilt, so the next call tries again.
  static const CompiledSlice compiled;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(compiled.code, nullptr), &pcre2_match_data_free);
  if (!match) throw Error("out of memory matching the reply");
  const int rc = pcre2_match(compiled.code, reinterpret_cast<PCRE2_SPTR>(reply.data()),
                             reply.size(), 0, 0, match.get(), compiled.context);
  // As an example, "Sure: {"a":{"b":1}} done" yields {"a":{"b":1}}. The trailing [^{]* backtracks
  // to leave the last brace for the closing \}.
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    throw Error(
        fmt::format("the reply could not be searched for JSON: {}", pcre2_error_message(rc)));
  }
  // The first two ovector entries hold the start and end byte offsets of the whole match.
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
  return std::string(reply.substr(ovector[0], ovector[1] - ovector[0]));
}

std::optional<Json> ask_for_json_object(const std::string& api_key, ai::MessageRequest request,
                                        const Json& settings) {
  const std::optional<std::string> slice =
      json_reply_slice(ask_ai_service(api_key, std::move(request), settings));
  if (!slice) return std::nullopt;
  // A slice that is not valid JSON throws here rather than returning nothing.
  return parse_json_text(*slice);
}

bool word_reading_available() {
  return !ModuleLoader::instance().problem(Module::office);
}

std::string word_document_text(const std::filesystem::path& path) {
  return ModuleLoader::instance().function(kDocxParagraphText)(path);
}

}  // namespace pavix

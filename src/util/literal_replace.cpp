/*
 * Implements LiteralReplacer. A case-sensitive needle is found with std::string_view::find. A
 * search in any letter case compiles the needle once into a literal, caseless UTF pattern held in
 * Compiled. replace_all walks the matches from left to right through the shared splice step, which
 * appends the text since the last match and then the replacement.
 */
#include "util/literal_replace.hpp"

// pcre2.h needs the code unit width before it is included; 8 selects the byte-wise functions used
// here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include "util/errors.hpp"
#include "util/pcre2_error.hpp"

namespace pavix {

// Owns the compiled pattern and frees it when the replacer goes; it is defined here so the header
// needs no PCRE2 types.
struct LiteralReplacer::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() {
    if (code) pcre2_code_free(code);
  }
};

LiteralReplacer::LiteralReplacer(std::string_view needle, bool case_sensitive) : needle_(needle) {
  if (needle.empty()) throw Error("the text to find is empty");
  // A case-sensitive search leaves compiled_ null, and replace_all takes the find path on that.
  if (case_sensitive) return;
  compiled_ = std::make_unique<Compiled>();
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(needle.data()), needle.size(),
                    PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF, &error, &offset, nullptr);
  if (!compiled_->code) {
    throw Error(fmt::format("cannot search for the text: {}", pcre2_error_message(error)));
  }
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);  // without JIT it is only slower
}

LiteralReplacer::~LiteralReplacer() = default;

std::string LiteralReplacer::replace_all(std::string_view text, std::string_view replacement,
                                         std::size_t& count) const {
  count = 0;
  std::string out;
  std::size_t kept = 0;  // text before this offset is already in `out`
  const auto splice = [&](std::size_t begin, std::size_t end) {
    // Memory is reserved at the first match only; with no match, out stays empty and a copy of the
    // text is returned instead.
    if (count++ == 0) out.reserve(text.size() + replacement.size());
    out.append(text, kept, begin - kept);
    out += replacement;
    kept = end;
  };
  if (!compiled_) {
    for (std::size_t at = text.find(needle_); at != std::string_view::npos;
         at = text.find(needle_, at + needle_.size())) {
      splice(at, at + needle_.size());
    }
  } else {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(compiled_->code, nullptr), pcre2_match_data_free);
    if (!match) throw Error("out of memory searching the text");
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t start = 0;
    // The text was checked once here; later starts lie on character boundaries.
    uint32_t options = 0;
    while (start <= text.size()) {
      const int found =
          pcre2_match(compiled_->code, subject, text.size(), start, options, match.get(), nullptr);
      if (found == PCRE2_ERROR_NOMATCH) break;
      if (found < 0)
        throw Error(fmt::format("cannot search the text: {}", pcre2_error_message(found)));
      // After the first call has validated the subject, later calls skip PCRE2's UTF check.
      options = PCRE2_NO_UTF_CHECK;
      const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match.get());
      splice(range[0], range[1]);
      start = range[1];
    }
  }
  // With no match the result is an unchanged copy of the text.
  if (count == 0) return std::string(text);
  out.append(text, kept, std::string_view::npos);
  return out;
}

}  // namespace pavix

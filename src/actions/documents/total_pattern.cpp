#include "actions/documents/total_pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace pavix {

// Pieces, in order: the keyword (not right after Tendered, Cash or Change; balance only as
// "balance due/payable/owing"; total also as "total paid"), not followed by a letter, so that
// Summary holds no keyword; qualifier words; an optional parenthesised note; colons, blanks or
// dot leaders; an optional currency sign or code; then the amount, never zero, with optional
// thousands separators, and not followed by another digit or a decimal comma. The pattern has
// no braces, so the catalogue example shows it whole.
const std::string_view kDefaultTotalPattern =
    R"((?<!tendered\s)(?<!cash\s)(?<!change\s))"
    R"((?:total(?:\s+paid)?|amount|sum|balance(?=\s+(?:due|payable|owing)))(?![a-z]))"
    R"((?:\s+(?:due|payable|owing|amount|total|price|cost|charged?|charges|sale|to\s+pay)"
    R"(|(?:incl?\.?|including)\s*(?:tax(?:es)?|vat|gst|hst)))*)"
    R"((?:\s*\([^()\n]*\))?)"
    R"((?:[\s:\xa0]|\.\.+)*)"
    R"((?:(?:[a-z][a-z]?\$|\$|€|£|¥|₹|usd|eur|gbp|jpy|cad|aud|chf|cny|inr)(?:[\s:\xa0]|\.\.+)*)?)"
    R"((?![0.,]++(?!\d)))"
    R"((\d\d?\d?(?:,\d\d\d)+(?:\.\d+)?|\d+(?:\.\d+)?)(?![.,]?\d))";

namespace {

// Enough for any sensible pattern on a document's text, small enough that a pathological one
// fails the document in well under a second.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown error";
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct TotalPattern::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  uint32_t groups = 0;

  ~Compiled() {
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }
};

TotalPattern::TotalPattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!compiled_->code) {
    throw PatternError(fmt::format("{} at position {}", pcre2_message(error), offset));
  }
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &compiled_->groups);
  compiled_->context = pcre2_match_context_create(nullptr);
  if (!compiled_->context) throw Error("out of memory compiling the pattern");
  pcre2_set_match_limit(compiled_->context, kMatchLimit);
  pcre2_set_depth_limit(compiled_->context, kDepthLimit);
  // Without JIT support matching still works, only slower.
  if (pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE) == 0) {
    compiled_->jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (compiled_->jit_stack)
      pcre2_jit_stack_assign(compiled_->context, nullptr, compiled_->jit_stack);
  }
}

TotalPattern::~TotalPattern() = default;

std::optional<std::string> TotalPattern::last_match_value(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
  if (!match) throw Error("out of memory matching the pattern");
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const PCRE2_SIZE length = text.size();

  // The ovector of the last match, copied out before the next search overwrites it.
  std::vector<PCRE2_SIZE> last;
  PCRE2_SIZE start = 0;
  uint32_t options = 0;
  while (start <= length) {
    int rc = pcre2_match(compiled_->code, subject, length, start, options, match.get(),
                         compiled_->context);
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (options == 0) break;
      // An empty match was found at `start` and no other match begins there: step over one
      // character (a whole UTF-8 sequence) and search on.
      options = 0;
      ++start;
      while (start < length && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
      continue;
    }
    if (rc < 0) {
      throw Error(fmt::format("the pattern could not be applied: {}", pcre2_message(rc)));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
    last.assign(ovector, ovector + 2 * (compiled_->groups + 1));
    start = ovector[1];
    // After an empty match, look for a non-empty one at the same place before moving on.
    options = ovector[0] == ovector[1] ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
  if (last.empty()) return std::nullopt;

  auto group = [&](uint32_t i) -> std::string_view {
    PCRE2_SIZE from = last[2 * i];
    PCRE2_SIZE to = last[2 * i + 1];
    if (from == PCRE2_UNSET || to == PCRE2_UNSET || to < from) return {};
    return text.substr(from, to - from);
  };
  if (compiled_->groups == 0) return std::string(group(0));
  std::string value;
  for (uint32_t i = 1; i <= compiled_->groups; ++i) value += group(i);
  return value;
}

double amount_from_match(std::string_view value) {
  std::string number;
  for (char c : value) {
    if ((c >= '0' && c <= '9') || c == '.') number += c;
  }
  double amount = 0;
  const char* end = number.data() + number.size();
  auto [ptr, ec] = std::from_chars(number.data(), end, amount, std::chars_format::fixed);
  bool has_digit = number.find_first_of("0123456789") != std::string::npos;
  if (!has_digit || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    constexpr std::size_t kShown = 80;
    std::string shown(value.substr(0, kShown));
    if (value.size() > kShown) shown += "...";
    throw Error(fmt::format("no amount in the matched text '{}'", shown));
  }
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large is no amount at all.
    std::string_view whole = std::string_view(number).substr(0, number.find('.'));
    if (whole.find_first_not_of('0') == std::string_view::npos) return 0.0;
    throw Error(fmt::format("the amount {} is too large to be a number", number));
  }
  if (!std::isfinite(amount)) {
    throw Error(fmt::format("the amount {} is not a finite number", number));
  }
  return amount;
}

}  // namespace pavix

#include "actions/documents/total_pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "util/pcre2_error.hpp"

namespace pavix {

// Pieces, in order: the keyword (not right after Tendered, Cash or Change; balance only as
// "balance due/payable/owing"; total also as "total paid"), not followed by a letter, so that
// Summary holds no keyword; qualifier words; an optional parenthesised note; colons, blanks or
// dot leaders; an optional currency sign or code; then the amount, never zero: thousands
// grouped by commas with a decimal point, by points with a decimal comma, by apostrophes or by
// single blanks or no-break spaces (with either decimal mark), or plain digits with a decimal
// point or a comma and one or two decimals; never followed by one more separator and digit, so
// that no part of a longer amount is taken. The pattern has no braces, so the catalogue example
// shows it whole.
const std::string_view kDefaultTotalPattern =
    R"((?<!tendered\s)(?<!cash\s)(?<!change\s))"
    R"((?:total(?:\s+paid)?|amount|sum|balance(?=\s+(?:due|payable|owing)))(?![a-z]))"
    R"((?:\s+(?:due|payable|owing|amount|total|price|cost|charged?|charges|sale|ttc|to\s+pay)"
    R"(|(?:incl?\.?|including)\s*(?:tax(?:es)?|vat|gst|hst|tva|iva|mwst)))*)"
    R"((?:\s*\([^()\n]*\))?)"
    R"((?:[\s:\xa0 ]|\.\.+)*)"
    R"((?:(?:[a-z][a-z]?[a-z]?\$|\$|€|£|¥|₹|₩|₽|₺|₪|₱|₫|฿|₴|₦)"
    R"(|(?:usd|eur|gbp|jpy|cad|aud|nzd|chf|cny|rmb|inr|sek|nok|dkk|pln|czk|huf|brl|mxn|zar|sgd)"
    R"(|hkd|krw|try|ils|thb|rub|aed|sar|kr|zł|kč|rs\.?|fr\.)(?![a-z])))"
    R"((?:[\s:\xa0 ]|\.\.+)*)?)"
    R"((?![0.,]++(?!\d)))"
    R"((\d\d?\d?(?:,\d\d\d)+(?:\.\d+)?|\d\d?\d?(?:\.\d\d\d)+,\d\d?)"
    R"(|\d\d?\d?\.\d\d\d(?:\.\d\d\d)+|\d\d?\d?(?:['’]\d\d\d)+(?:[.,]\d\d?)?)"
    R"(|\d\d?\d?(?:[\xa0  ]\d\d\d)+(?:[.,]\d\d?)?|\d+,\d\d?|\d+(?:\.\d+)?))"
    R"((?![.,'’]?\d))";

namespace {

// Enough for any sensible pattern on a document's text, small enough that a pathological one
// fails the document in well under a second.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;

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
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  PCRE2_CASELESS | PCRE2_UTF, &error, &offset, nullptr);
  if (!compiled_->code) {
    throw PatternError(fmt::format("{} at position {}", pcre2_error_message(error), offset));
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

std::optional<TotalMatch> TotalPattern::last_match(std::string_view text) const {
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
      throw Error(fmt::format("the pattern could not be applied: {}", pcre2_error_message(rc)));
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
  TotalMatch result;
  if (compiled_->groups == 0) {
    result.value = std::string(group(0));
    result.begin = last[0];
    result.end = last[1];
    return result;
  }
  bool any = false;
  for (uint32_t i = 1; i <= compiled_->groups; ++i) {
    result.value += group(i);
    PCRE2_SIZE from = last[2 * i];
    PCRE2_SIZE to = last[2 * i + 1];
    if (from == PCRE2_UNSET || to == PCRE2_UNSET || to < from) continue;
    result.begin = any ? std::min<std::size_t>(result.begin, from) : from;
    result.end = any ? std::max<std::size_t>(result.end, to) : to;
    any = true;
  }
  if (!any) result.begin = result.end = last[1];
  return result;
}

namespace {

// Reads digits with at most one decimal point; `shown` names the match in the error.
double parse_amount(const std::string& number, std::string_view shown_value) {
  double amount = 0;
  const char* end = number.data() + number.size();
  auto [ptr, ec] = std::from_chars(number.data(), end, amount, std::chars_format::fixed);
  bool has_digit = number.find_first_of("0123456789") != std::string::npos;
  if (!has_digit || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    constexpr std::size_t kShown = 80;
    std::string shown(shown_value.substr(0, kShown));
    if (shown_value.size() > kShown) shown += "...";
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

void erase_all(std::string& text, char c) {
  std::erase(text, c);
}

}  // namespace

double amount_from_match(std::string_view value) {
  std::string number;
  for (char c : value) {
    if ((c >= '0' && c <= '9') || c == '.') number += c;
  }
  return parse_amount(number, value);
}

double written_amount(std::string_view value) {
  // Digits and the two marks that may be decimal marks; every other separator (apostrophes,
  // blanks, no-break spaces) only groups thousands.
  std::string marked;
  for (char c : value) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',') marked += c;
  }
  std::size_t last = marked.find_last_of(".,");
  if (last != std::string::npos) {
    const std::size_t after = marked.size() - last - 1;
    const bool has_point = marked.find('.') != std::string::npos;
    if (marked[last] == ',' && (after != 3 || has_point)) {
      // A decimal comma: points and any other comma group thousands.
      std::string number = marked.substr(0, last);
      erase_all(number, '.');
      erase_all(number, ',');
      marked = number + "." + marked.substr(last + 1);
    } else if (marked[last] == ',' || std::count(marked.begin(), marked.end(), '.') > 1) {
      // Commas (1,234) or several points (1.234.567) between groups of thousands.
      erase_all(marked, ',');
      erase_all(marked, '.');
    } else {
      erase_all(marked, ',');
    }
  }
  return parse_amount(marked, value);
}

namespace {

// Currency signs, given as written.
constexpr std::string_view kCurrencySigns[] = {"€", "£", "¥", "￥", "₹", "₩", "₽", "₺", "₪",
                                               "₱", "₫", "฿", "₴",  "₦", "₡", "₲",   "₵"};
// ISO codes (given in capitals), and abbreviations written as words (given as written).
constexpr std::string_view kCurrencyCodes[] = {
    "usd", "eur", "gbp", "jpy", "cad", "aud", "nzd", "chf", "cny", "rmb", "inr",
    "sek", "nok", "dkk", "pln", "czk", "huf", "brl", "mxn", "zar", "sgd", "hkd",
    "krw", "try", "ils", "thb", "rub", "aed", "sar", "php", "idr", "myr", "vnd"};
constexpr std::string_view kCurrencyWords[] = {"Rs.", "Rs", "kr", "zł", "Kč", "Fr."};

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// A word token must not run on into letters on either side.
bool whole_word(std::string_view text, std::size_t from, std::size_t to) {
  return (from == 0 || !ascii_letter(text[from - 1])) &&
         (to >= text.size() || !ascii_letter(text[to]));
}

// The currency written so that it ends exactly at `at`.
std::optional<std::string> currency_ending_at(std::string_view text, std::size_t at) {
  std::string_view before = text.substr(0, at);
  if (before.ends_with('$')) {
    // A dollar sign with the letters of its country: US$, A$, C$, NZ$, HK$ (as written).
    std::size_t start = at - 1;
    while (start > 0 && at - 1 - start < 3 && ascii_letter(text[start - 1])) --start;
    if (start > 0 && ascii_letter(text[start - 1])) start = at - 1;
    return std::string(text.substr(start, at - start));
  }
  for (std::string_view sign : kCurrencySigns) {
    if (before.ends_with(sign)) return std::string(sign);
  }
  for (std::string_view code : kCurrencyCodes) {
    if (at >= code.size() && same_ignoring_ascii_case(before.substr(at - code.size()), code) &&
        whole_word(text, at - code.size(), at)) {
      return upper(code);
    }
  }
  for (std::string_view word : kCurrencyWords) {
    if (at >= word.size() && same_ignoring_ascii_case(before.substr(at - word.size()), word) &&
        (at == word.size() || !ascii_letter(text[at - word.size() - 1]))) {
      return std::string(word.ends_with('.') ? word.substr(0, word.size() - 1) : word);
    }
  }
  return std::nullopt;
}

// The currency written so that it starts exactly at `at`.
std::optional<std::string> currency_starting_at(std::string_view text, std::size_t at) {
  std::string_view after = text.substr(at);
  if (after.starts_with('$')) return "$";
  for (std::string_view sign : kCurrencySigns) {
    if (after.starts_with(sign)) return std::string(sign);
  }
  for (std::string_view code : kCurrencyCodes) {
    if (after.size() >= code.size() &&
        same_ignoring_ascii_case(after.substr(0, code.size()), code) &&
        whole_word(text, at, at + code.size())) {
      return upper(code);
    }
  }
  for (std::string_view word : kCurrencyWords) {
    if (after.size() >= word.size() &&
        same_ignoring_ascii_case(after.substr(0, word.size()), word) &&
        (at == 0 || !ascii_letter(text[at - 1])) &&
        (word.ends_with('.') || at + word.size() >= text.size() ||
         !ascii_letter(text[at + word.size()]))) {
      return std::string(word.ends_with('.') ? word.substr(0, word.size() - 1) : word);
    }
  }
  return std::nullopt;
}

// The length of the blank (or, going back, colon) that ends at / starts at `at`, or 0.
std::size_t blank_before(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  char c = text[at - 1];
  if (c == ' ' || c == '\t' || c == ':') return 1;
  std::string_view before = text.substr(0, at);
  if (before.ends_with("\u00a0")) return 2;
  if (before.ends_with("\u202f")) return 3;
  return 0;
}

std::size_t blank_after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  char c = text[at];
  if (c == ' ' || c == '\t') return 1;
  std::string_view after = text.substr(at);
  if (after.starts_with("\u00a0")) return 2;
  if (after.starts_with("\u202f")) return 3;
  return 0;
}

}  // namespace

std::optional<std::string> currency_next_to(std::string_view text, std::size_t begin,
                                            std::size_t end) {
  begin = std::min(begin, text.size());
  end = std::min(std::max(end, begin), text.size());
  std::size_t before = begin;
  while (std::size_t n = blank_before(text, before)) before -= n;
  if (auto found = currency_ending_at(text, before)) return found;
  if (auto found = currency_starting_at(text, begin)) return found;
  if (auto found = currency_ending_at(text, end)) return found;
  std::size_t after = end;
  while (std::size_t n = blank_after(text, after)) after += n;
  return currency_starting_at(text, after);
}

}  // namespace pavix

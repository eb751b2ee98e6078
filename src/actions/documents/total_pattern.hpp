// Finding a document's total amount in its text with one regular expression (PCRE2, always
// ignoring case): the last of all non-overlapping matches wins, and its value is read as an
// amount.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/errors.hpp"

namespace pavix {

// The pattern used when a workflow gives none. It reads the totals of common receipt layouts:
// the keyword total, amount, sum or balance due, optional qualifier words (Amount Due, Total
// Payable, Total incl. VAT, Total TTC) or a parenthesised note, then the amount, optionally
// behind a currency sign or code, written as the world writes amounts: a decimal point or a
// decimal comma, thousands separated by commas, points, apostrophes, blanks or no-break
// spaces (1,234.56 1.234,56 1'250.00 1 234,50). Lines such as Total Tax, Total Savings, Amount
// Tendered or Change are never taken, nor is a zero amount (a balance due after payment), so
// the total printed above them wins. Its one capture group is the amount as written, read with
// written_amount.
extern const std::string_view kDefaultTotalPattern;

// The value of a match and where it stands in the text: the span from the first to the last
// group that took part (the whole match for a pattern without groups).
struct TotalMatch {
  std::string value;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A pattern that does not compile.
struct PatternError : Error {
  using Error::Error;
};

class TotalPattern {
 public:
  // Compiles the pattern (case-insensitive, UTF-8); throws PatternError with the reason and
  // the offset. (Not with PCRE2_MATCH_INVALID_UTF: with it, the JIT of PCRE2 10.42 lets \S, \D
  // and \W match no character outside ASCII.)
  explicit TotalPattern(std::string_view pattern);
  ~TotalPattern();
  TotalPattern(const TotalPattern&) = delete;
  TotalPattern& operator=(const TotalPattern&) = delete;

  // The last non-overlapping match in `text`; its value is the text of the one capture group
  // (empty when it took no part), the whole match when the pattern has no group, or the texts
  // of all groups one after the other. Nothing when the pattern doesn't match. `text` must be
  // valid UTF-8. Throws Error when it is not, or when matching exceeds the backtracking limit.
  // Not for use by two threads at once.
  std::optional<TotalMatch> last_match(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// The amount in a match value: every character but digits and points is dropped and the rest
// read as a decimal number ("$1,234.56" gives 1234.56, "5." 5.0, ".5" 0.5). Throws Error when
// nothing or no number is left (two points) or the number is not finite.
double amount_from_match(std::string_view value);

// An amount as the default pattern captures it, separators read as written: a comma followed
// by one or two digits at the end is a decimal comma (12,50 1.234,56), a comma followed by
// three digits separates thousands (1,234); a point is a decimal point unless there are
// several (1.234.567) or a decimal comma follows; apostrophes, blanks and no-break spaces
// separate thousands. Throws Error when no number is left.
double written_amount(std::string_view value);

// The currency sign or code written next to a match's value (just before it, at its start or
// end, or just after it): "€", "£", "$", "US$", "C$", "EUR", "CHF", ... Signs and signs with
// letters are given as written, codes in capitals. Nothing when there is none.
std::optional<std::string> currency_next_to(std::string_view text, std::size_t begin,
                                            std::size_t end);

}  // namespace pavix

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
// Payable, Total incl. VAT) or a parenthesised note, then the amount, optionally behind a
// currency sign or code, with or without thousands separators. Lines such as Total Tax, Total
// Savings, Amount Tendered or Change are never taken, nor is a zero amount (a balance due
// after payment), so the total printed above them wins.
extern const std::string_view kDefaultTotalPattern;

// A pattern that does not compile.
struct PatternError : Error {
  using Error::Error;
};

class TotalPattern {
 public:
  // Compiles the pattern (case-insensitive, UTF-8); throws PatternError with the reason and
  // the offset.
  explicit TotalPattern(std::string_view pattern);
  ~TotalPattern();
  TotalPattern(const TotalPattern&) = delete;
  TotalPattern& operator=(const TotalPattern&) = delete;

  // The value of the last non-overlapping match in `text`: the text of the one capture group
  // (empty when it took no part), the whole match when the pattern has no group, or the texts
  // of all groups one after the other. Nothing when the pattern doesn't match. Throws Error
  // when matching exceeds the backtracking limit. Not for use by two threads at once.
  std::optional<std::string> last_match_value(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// The amount in a match value: every character but digits and points is dropped and the rest
// read as a decimal number ("$1,234.56" gives 1234.56, "5." 5.0, ".5" 0.5). Throws Error when
// nothing or no number is left (two points) or the number is not finite.
double amount_from_match(std::string_view value);

}  // namespace pavix

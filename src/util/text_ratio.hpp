// How alike two texts are, as the Levenshtein ratio over code points: (la + lb - d) / (la + lb),
// where d is the edit distance that counts an insertion or a deletion as 1 and a substitution
// as 2. That distance is la + lb - 2 * LCS (the longest common subsequence), so the ratio is
// 2 * LCS / (la + lb), worked out with the bit-parallel LCS (64 characters per machine word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavix {

// One text compared with many others: its character masks are built once.
class LevenshteinPattern {
 public:
  explicit LevenshteinPattern(std::u32string text);

  const std::u32string& text() const { return text_; }
  // Length of the longest common subsequence of the pattern and `other`.
  std::size_t common_subsequence(std::u32string_view other) const;
  // The ratio: 1 for two equal texts (two empty ones included), 0 when one of them is empty.
  double ratio(std::u32string_view other) const;

 private:
  const std::uint64_t* mask(char32_t c) const;

  std::u32string text_;
  std::size_t words_ = 0;
  // Masks of the ASCII characters (slot 0: none), then of the others by sorted code point.
  std::vector<std::uint32_t> ascii_slot_;
  std::vector<std::pair<char32_t, std::uint32_t>> other_slots_;
  std::vector<std::uint64_t> masks_;
};

double levenshtein_ratio(std::u32string_view a, std::u32string_view b);
// The same of two UTF-8 texts, counted in code points.
double levenshtein_ratio(std::string_view a, std::string_view b);

}  // namespace pavix

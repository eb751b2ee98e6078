/*
 * Checks levenshtein_ratio and LevenshteinPattern, which treat UTF-8 text as code points.
 * Hand-worked pairs are checked first, then random strings against a plain dynamic-programming
 * edit distance in which insertion and deletion cost 1 and substitution costs 2. The ratio is (|a|
 * + |b| - distance) / (|a| + |b|). Random lengths sit just below, at and above 64, and at 130 and
 * 200.
 */
#include "util/text_ratio.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

namespace pavix {
namespace {

// The weighted edit distance by the textbook table: insertion and deletion 1, substitution 2.
std::size_t indel_distance(std::u32string_view a, std::u32string_view b) {
  // One row of the table is kept. Before the update of row i, row[j] holds the distance from
  // a[0..i-1) to b[0..j). diagonal carries the old row[j-1] forward, because that value is
  // overwritten first. Example: "ab" against "b" ends with row = {2, 1}, a distance of 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 2)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Worked case: kitten against sitting has 6 + 7 = 13 characters and a common subsequence "ittn" of
// 4, so the distance is 5 and the ratio 8/13. For naïve against naive the ratio is (10 - 2) / 10 =
// 0.8, counting ï as one character. Two empty texts are defined as 1.0.
TEST(LevenshteinRatio, KnownPairs) {
  struct Case {
    const char* a;
    const char* b;
    double ratio;
  } cases[] = {
      {"john smith", "john smith", 1.0},
      {"john smith", "jon smith", 18.0 / 19},
      {"kitten", "sitting", 8.0 / 13},
      {"", "abc", 0.0},
      {"", "", 1.0},
      {"straße", "strasse", 10.0 / 13},
      {"日本語", "日本", 0.8},
      {"naïve", "naive", 0.8},  // characters, not bytes
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(levenshtein_ratio(std::string_view(c.a), std::string_view(c.b)), c.ratio)
        << c.a << " / " << c.b;
  }
}

TEST(LevenshteinRatio, AgreesWithTheEditDistanceTableAcrossWordBoundaries) {
  std::mt19937 random(7);
  const std::u32string alphabet = U"abcdeé漢😀";
  auto text = [&](std::size_t length) {
    std::u32string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (std::size_t length : {1u, 5u, 63u, 64u, 65u, 130u, 200u}) {
    for (int round = 0; round < 20; ++round) {
      std::u32string a = text(length);
      // b gets a random length from 1 to length + 20, so it is sometimes shorter and sometimes
      // longer than a.
      std::u32string b = text(random() % (length + 20) + 1);
      LevenshteinPattern pattern(a);
      std::size_t total = a.size() + b.size();
      EXPECT_EQ(total - 2 * pattern.common_subsequence(b), indel_distance(a, b)) << length;
      EXPECT_DOUBLE_EQ(pattern.ratio(b), static_cast<double>(total - indel_distance(a, b)) / total);
    }
  }
}

}  // namespace
}  // namespace pavix

// Text comparison on top of the sequence matcher: the difference listing ("- ", "+ ", "  " and
// "? " guide entries), the unified diff, the gestalt similarity ratios (the Levenshtein ratio is
// util/text_ratio.hpp), and the ways a text is cut into the elements they compare. The listing
// and the unified diff come out byte for byte as in the classic convention of Python's difflib
// (ndiff with blanks and tabs as character junk, and unified_diff); elements and texts are
// UTF-8, characters are code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pavix::diff {

// Lines with their line ends: cut after every line feed (a final piece without one is a line
// too; an empty text has none).
std::vector<std::string_view> split_lines_keeping_ends(std::string_view text);
// Lines without their ends, cut at every line boundary: \r\n, \n, \r, \v, \f, \x1c, \x1d, \x1e,
// U+0085, U+2028, U+2029 (an empty text has none, a final line end adds no empty line).
std::vector<std::string_view> split_lines(std::string_view text);
// Runs of characters that are not white space (is_unicode_white_space).
std::vector<std::string_view> split_words(std::string_view text);
// Single characters (code points).
std::vector<std::string_view> split_characters(std::string_view text);

struct DifferenceListing {
  // One entry per element, in order: "- " only in a, "+ " only in b, "  " in both, then the
  // element; "? " entries under a changed element mark its changed characters and end with a
  // line feed.
  std::vector<std::string> entries;
  std::size_t added = 0;
  std::size_t removed = 0;
  // The similarity ratio of the two element sequences (as similarity_ratio gives it).
  double ratio = 1.0;
};

// The listing of how `a` becomes `b`. A removed and an added element whose characters are
// similar enough (ratio of at least 0.75) are shown as one changed element with guide entries.
DifferenceListing difference_listing(const std::vector<std::string_view>& a,
                                     const std::vector<std::string_view>& b);

// The gestalt pattern-matching ratio of two element sequences (no junk; popular elements of a
// b of 200 elements or more left out of the block search): 2 * M / T, 1 for two empty ones.
double similarity_ratio(const std::vector<std::string_view>& a,
                        const std::vector<std::string_view>& b);
// The same over the characters of two texts.
double character_similarity_ratio(std::string_view a, std::string_view b);

// The unified diff of two line sequences: "--- <from>", "+++ <to>" (no dates), then hunks
// "@@ -<range> +<range> @@" with `context` lines around each change. These three kinds of line
// end with `line_end`; the others are the lines as given (with whatever end they carry) after
// their mark. Nothing at all when the sequences are equal.
std::vector<std::string> unified_diff(const std::vector<std::string_view>& a,
                                      const std::vector<std::string_view>& b,
                                      std::string_view from_name, std::string_view to_name,
                                      std::size_t context = 3, std::string_view line_end = "\n");

}  // namespace pavix::diff

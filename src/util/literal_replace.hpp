// Replacing a literal text: every occurrence, scanning from the start without overlaps, either
// byte for byte or in any letter case, where each code point is compared by its Unicode case
// folding (PCRE2's literal mode). Everything between the occurrences is kept byte for byte.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pavix {

class LiteralReplacer {
 public:
  // `needle` must not be empty. Throws pavix::Error when it cannot be prepared (invalid UTF-8
  // for a search in any letter case).
  LiteralReplacer(std::string_view needle, bool case_sensitive);
  ~LiteralReplacer();
  LiteralReplacer(const LiteralReplacer&) = delete;
  LiteralReplacer& operator=(const LiteralReplacer&) = delete;

  // The text with every occurrence replaced by `replacement` (inserted exactly as given), and
  // how many there were. The text must be valid UTF-8 for a search in any letter case. Throws
  // pavix::Error when the search fails.
  std::string replace_all(std::string_view text, std::string_view replacement,
                          std::size_t& count) const;

 private:
  std::string needle_;
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;  // only for a search in any letter case
};

}  // namespace pavix

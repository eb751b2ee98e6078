#include "util/text_ratio.hpp"

#include <algorithm>
#include <bit>

#include "util/utf8.hpp"

namespace pavix {

LevenshteinPattern::LevenshteinPattern(std::u32string text) : text_(std::move(text)) {
  words_ = (text_.size() + 63) / 64;
  ascii_slot_.assign(128, 0);
  // Slot 0 is the mask of no position, for characters the pattern lacks.
  std::uint32_t slots = 1;
  auto slot_of = [&](char32_t c) -> std::uint32_t {
    if (c < 128) {
      if (ascii_slot_[c] == 0) ascii_slot_[c] = slots++;
      return ascii_slot_[c];
    }
    for (const auto& [code, slot] : other_slots_) {
      if (code == c) return slot;
    }
    other_slots_.emplace_back(c, slots);
    return slots++;
  };
  std::vector<std::uint32_t> position_slots;
  position_slots.reserve(text_.size());
  for (char32_t c : text_) position_slots.push_back(slot_of(c));
  std::sort(other_slots_.begin(), other_slots_.end());
  masks_.assign(static_cast<std::size_t>(slots) * words_, 0);
  for (std::size_t i = 0; i < position_slots.size(); ++i) {
    masks_[position_slots[i] * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

const std::uint64_t* LevenshteinPattern::mask(char32_t c) const {
  std::uint32_t slot = 0;
  if (c < 128) {
    slot = ascii_slot_[c];
  } else {
    auto it = std::lower_bound(other_slots_.begin(), other_slots_.end(),
                               std::pair<char32_t, std::uint32_t>(c, 0));
    if (it != other_slots_.end() && it->first == c) slot = it->second;
  }
  return slot == 0 ? nullptr : masks_.data() + static_cast<std::size_t>(slot) * words_;
}

std::size_t LevenshteinPattern::common_subsequence(std::u32string_view other) const {
  if (words_ == 0 || other.empty()) return 0;
  if (words_ == 1) {
    std::uint64_t v = ~std::uint64_t{0};
    for (char32_t c : other) {
      if (const std::uint64_t* m = mask(c)) v = (v + (v & *m)) | (v & ~*m);
    }
    std::uint64_t bits = ~v;
    if (text_.size() < 64) bits &= (std::uint64_t{1} << text_.size()) - 1;
    return static_cast<std::size_t>(std::popcount(bits));
  }
  // V holds a zero bit for every pattern position matched so far (Allison-Dix, Hyyrö):
  // V' = (V + (V & M)) | (V & ~M), the addition carried across the words.
  std::vector<std::uint64_t> v(words_, ~std::uint64_t{0});
  for (char32_t c : other) {
    const std::uint64_t* m = mask(c);
    if (!m) continue;
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      std::uint64_t u = v[w] & m[w];
      std::uint64_t sum = v[w] + u;
      std::uint64_t out = sum < v[w] ? 1 : 0;
      sum += carry;
      out |= sum < carry ? 1 : 0;
      carry = out;
      v[w] = sum | (v[w] & ~m[w]);
    }
  }
  std::size_t lcs = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    std::uint64_t bits = ~v[w];
    if (w + 1 == words_ && text_.size() % 64 != 0) {
      bits &= (std::uint64_t{1} << (text_.size() % 64)) - 1;
    }
    lcs += static_cast<std::size_t>(std::popcount(bits));
  }
  return lcs;
}

double LevenshteinPattern::ratio(std::u32string_view other) const {
  const std::size_t total = text_.size() + other.size();
  if (total == 0) return 1.0;
  if (text_.empty() || other.empty()) return 0.0;
  return static_cast<double>(2 * common_subsequence(other)) / static_cast<double>(total);
}

double levenshtein_ratio(std::u32string_view a, std::u32string_view b) {
  return LevenshteinPattern(std::u32string(a)).ratio(b);
}

double levenshtein_ratio(std::string_view a, std::string_view b) {
  return levenshtein_ratio(decode_utf8(a), decode_utf8(b));
}

}  // namespace pavix

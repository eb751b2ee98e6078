/*
 * Finds matching blocks between two sequences of integer codes. set_seq2 indexes b into one flat
 * array of positions per code. find_longest_match grows runs with one row of lengths over b.
 * matching_blocks splits ranges around each block found, and opcodes, grouped_opcodes and the
 * ratios derive from those blocks. Buffers sized by the largest code persist across calls and are
 * reset through the codes they touched, so a new a with the same b needs only set_seq1.
 */
#include "formats/sequence_matcher.hpp"

#include <algorithm>
#include <utility>

namespace pavix::diff {

// Two empty sequences count as identical. Example: 3 matches over lengths 4 + 4 give 0.75.
double match_ratio(std::size_t matches, std::size_t length) {
  if (length == 0) return 1.0;
  return 2.0 * static_cast<double>(matches) / static_cast<double>(length);
}

SequenceMatcher::SequenceMatcher(std::vector<bool> junk, bool autojunk)
    : junk_(std::move(junk)), autojunk_(autojunk) {}

void SequenceMatcher::set_seqs(std::span<const Code> a, std::span<const Code> b) {
  set_seq1(a);
  set_seq2(b);
}

void SequenceMatcher::set_seq1(std::span<const Code> a) {
  a_ = a;
  blocks_ready_ = false;
}

void SequenceMatcher::set_seq2(std::span<const Code> b) {
  b_ = b;
  blocks_ready_ = false;
  // Only the previous b's codes are reset, so clearing costs its distinct codes, not the table
  // size.
  for (Code code : b_codes_) {
    full_count_[code] = 0;
    indexed_[code] = 0;
  }
  b_codes_.clear();
  Code largest = 0;
  for (Code code : b) largest = std::max(largest, code);
  if (!b.empty() && largest >= full_count_.size()) {
    // Growing at least to double avoids a resize on every slightly larger code.
    const std::size_t size = std::max<std::size_t>(largest + 1, 2 * full_count_.size());
    first_.resize(size, 0);
    indexed_.resize(size, 0);
    full_count_.resize(size, 0);
    available_.resize(size, 0);
  }
  for (Code code : b) {
    if (full_count_[code]++ == 0) b_codes_.push_back(code);
  }
  // Junk codes are left out of the index, and so are popular ones in a long sequence.
  const std::size_t n = b.size();
  // With autojunk and n = 1000, a code occurring more than 11 times is left out.
  const std::size_t popular_above = n / 100 + 1;
  std::uint32_t offset = 0;
  for (Code code : b_codes_) {
    const bool left_out =
        is_junk(code) || (autojunk_ && n >= 200 && full_count_[code] > popular_above);
    // Left-out codes get a start but no room, and their indexed_ stays 0, which find_longest_match
    // reads as absent.
    first_[code] = offset;
    if (!left_out) offset += full_count_[code];
  }
  positions_.resize(offset);
  for (std::size_t j = 0; j < n; ++j) {
    const Code code = b[j];
    if (is_junk(code) || (autojunk_ && n >= 200 && full_count_[code] > popular_above)) continue;
    // Positions within each code's slice ascend, as the lower_bound in find_longest_match
    // requires.
    positions_[first_[code] + indexed_[code]++] = static_cast<std::uint32_t>(j);
  }
  // Both rows start at zero; find_longest_match returns them to zero through its sets of touched
  // indices.
  previous_length_.assign(n + 1, 0);
  current_length_.assign(n + 1, 0);
}

Match SequenceMatcher::find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                          std::size_t bhi) {
  std::size_t best_i = alo;
  std::size_t best_j = blo;
  std::size_t best_size = 0;
  // Lengths are stored at j + 1 for the block ending at b[j], so that j - 1 needs no test.
  for (std::size_t i = alo; i < ahi; ++i) {
    const Code code = a_[i];
    // Codes larger than any in b lie outside the tables and cannot match.
    const std::uint32_t count = code < indexed_.size() ? indexed_[code] : 0;
    if (count != 0) {
      const std::uint32_t* begin = positions_.data() + first_[code];
      const std::uint32_t* end = begin + count;
      for (const std::uint32_t* p = std::lower_bound(begin, end, blo); p != end; ++p) {
        const std::size_t j = *p;
        if (j >= bhi) break;
        // Example: a = xab, b = ab; at i = 2, j = 1 the previous row holds 1 at index 1, so k = 2
        // and the best becomes i = 1, j = 0, size 2.
        const std::uint32_t k = previous_length_[j] + 1;
        current_length_[j + 1] = k;
        current_set_.push_back(static_cast<std::uint32_t>(j + 1));
        // Strict > keeps the earliest i, and for it the earliest j, among equally long runs.
        if (k > best_size) {
          best_i = i + 1 - k;
          best_j = j + 1 - k;
          best_size = k;
        }
      }
    }
    // Clearing only the entries written in the row before makes each row cost its matches, not the
    // length of b.
    for (std::uint32_t index : previous_set_) previous_length_[index] = 0;
    previous_set_.clear();
    std::swap(previous_length_, current_length_);
    std::swap(previous_set_, current_set_);
  }
  for (std::uint32_t index : previous_set_) previous_length_[index] = 0;
  previous_set_.clear();

  // Lengthen the block with equal elements that are not junk (popular ones included), then
  // with equal junk elements.
  const auto extend = [&](bool junk) {
    // Extension crosses elements the index left out; the junk pass runs second so junk is added
    // only at the block's edges.
    while (best_i > alo && best_j > blo && is_junk(b_[best_j - 1]) == junk &&
           a_[best_i - 1] == b_[best_j - 1]) {
      --best_i;
      --best_j;
      ++best_size;
    }
    while (best_i + best_size < ahi && best_j + best_size < bhi &&
           is_junk(b_[best_j + best_size]) == junk &&
           a_[best_i + best_size] == b_[best_j + best_size]) {
      ++best_size;
    }
  };
  extend(false);
  extend(true);
  return Match{best_i, best_j, best_size};
}

const std::vector<Match>& SequenceMatcher::matching_blocks() {
  if (blocks_ready_) return blocks_;
  const std::size_t la = a_.size();
  const std::size_t lb = b_.size();
  struct Range {
    std::size_t alo, ahi, blo, bhi;
  };
  // An explicit stack of ranges stands in for recursion; blocks come out unordered and are sorted
  // below.
  std::vector<Range> queue{{0, la, 0, lb}};
  std::vector<Match> found;
  while (!queue.empty()) {
    const Range r = queue.back();
    queue.pop_back();
    const Match m = find_longest_match(r.alo, r.ahi, r.blo, r.bhi);
    if (m.size == 0) continue;
    found.push_back(m);
    // Only ranges with room on both sides can hold another match.
    if (r.alo < m.a && r.blo < m.b) queue.push_back({r.alo, m.a, r.blo, m.b});
    if (m.a + m.size < r.ahi && m.b + m.size < r.bhi) {
      queue.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
    }
  }
  std::sort(found.begin(), found.end(), [](const Match& x, const Match& y) {
    return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
  });

  blocks_.clear();
  Match current{0, 0, 0};
  for (const Match& m : found) {
    // Blocks found in separate ranges that touch are merged into one.
    if (current.a + current.size == m.a && current.b + current.size == m.b) {
      current.size += m.size;
    } else {
      if (current.size != 0) blocks_.push_back(current);
      current = m;
    }
  }
  if (current.size != 0) blocks_.push_back(current);
  // The zero-size block at (la, lb) makes opcodes emit the trailing insert, remove or replace.
  blocks_.push_back(Match{la, lb, 0});
  blocks_ready_ = true;
  return blocks_;
}

std::vector<Opcode> SequenceMatcher::opcodes() {
  std::vector<Opcode> codes;
  std::size_t i = 0;
  std::size_t j = 0;
  for (const Match& m : matching_blocks()) {
    // The gap between the last block's end and m: both sides make a replace, only a's a remove,
    // only b's an insert.
    if (i < m.a && j < m.b) {
      codes.push_back({OpTag::replace, i, m.a, j, m.b});
    } else if (i < m.a) {
      codes.push_back({OpTag::remove, i, m.a, j, m.b});
    } else if (j < m.b) {
      codes.push_back({OpTag::insert, i, m.a, j, m.b});
    }
    i = m.a + m.size;
    j = m.b + m.size;
    if (m.size != 0) codes.push_back({OpTag::equal, m.a, i, m.b, j});
  }
  return codes;
}

std::vector<std::vector<Opcode>> SequenceMatcher::grouped_opcodes(std::size_t context) {
  std::vector<Opcode> codes = opcodes();
  // Empty input gets one equal opcode so front and back exist; it is dropped below as a lone equal
  // group.
  if (codes.empty()) codes.push_back({OpTag::equal, 0, 1, 0, 1});
  if (codes.front().tag == OpTag::equal) {
    Opcode& c = codes.front();
    // Keeps only `context` elements of the leading equal run next to a change: context 3 turns
    // 0..10 into 7..10.
    c.a1 = std::max(c.a1, c.a2 >= context ? c.a2 - context : 0);
    c.b1 = std::max(c.b1, c.b2 >= context ? c.b2 - context : 0);
  }
  if (codes.back().tag == OpTag::equal) {
    Opcode& c = codes.back();
    c.a2 = std::min(c.a2, c.a1 + context);
    c.b2 = std::min(c.b2, c.b1 + context);
  }
  std::vector<std::vector<Opcode>> groups;
  std::vector<Opcode> group;
  for (Opcode c : codes) {
    // A long equal run closes the group with its first `context` elements and opens the next with
    // its last: context 3 turns 10..20 into 10..13 and 17..20.
    if (c.tag == OpTag::equal && c.a2 - c.a1 > 2 * context) {
      group.push_back({OpTag::equal, c.a1, std::min(c.a2, c.a1 + context), c.b1,
                       std::min(c.b2, c.b1 + context)});
      groups.push_back(std::move(group));
      group.clear();
      c.a1 = std::max(c.a1, c.a2 - context);
      c.b1 = std::max(c.b1, c.b2 >= context ? c.b2 - context : 0);
    }
    group.push_back(c);
  }
  // A group made only of one equal opcode holds no change.
  if (!group.empty() && !(group.size() == 1 && group.front().tag == OpTag::equal)) {
    groups.push_back(std::move(group));
  }
  return groups;
}

double SequenceMatcher::ratio() {
  std::size_t matches = 0;
  for (const Match& m : matching_blocks()) matches += m.size;
  return match_ratio(matches, a_.size() + b_.size());
}

double SequenceMatcher::quick_ratio() {
  // Elements of a that b holds as often: the sum over codes of the smaller count.
  std::size_t matches = 0;
  for (Code code : a_) {
    if (code >= full_count_.size()) continue;
    if (available_[code] == 0 && full_count_[code] != 0) {
      // First sight of this code: start from b's count (marked by the top bit).
      available_[code] = full_count_[code] | 0x80000000u;
      seen_.push_back(code);
    }
    // The marked value of a spent count stays non-zero, so the code is never refilled.
    if ((available_[code] & 0x7fffffffu) != 0) {
      --available_[code];
      ++matches;
    }
  }
  // Resetting only the codes seen leaves available_ all zero for the next call.
  for (Code code : seen_) available_[code] = 0;
  seen_.clear();
  return match_ratio(matches, a_.size() + b_.size());
}

double SequenceMatcher::real_quick_ratio() const {
  // An upper bound from the lengths alone: 3 and 5 elements give 2 * 3 / 8 = 0.75.
  return match_ratio(std::min(a_.size(), b_.size()), a_.size() + b_.size());
}

}  // namespace pavix::diff

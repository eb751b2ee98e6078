// Gestalt pattern matching (Ratcliff and Obershelp, in the classic form that Python's difflib
// made the reference): the longest common contiguous block, then the same on the parts to its
// left and right. Reproduced exactly, block for block, so that listings, ratios and unified
// diffs come out as that convention has them:
// - an element of b that is junk is never used to start a block, only to lengthen one at
//   either end after the block has been lengthened by non-junk equal elements;
// - when b has 200 elements or more, an element occurring in it more than len(b) / 100 + 1
//   times ("popular") is not used to find blocks either, but may lengthen one like any
//   other equal element;
// - of equally long blocks the one earliest in a wins, then the one earliest in b;
// - adjacent blocks are merged.
//
// Elements are codes: small integers, equal codes standing for equal elements (the caller
// interns lines, words or characters); tables indexed by code grow to the largest code seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

namespace pavix::diff {

using Code = std::uint32_t;

struct Match {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t size = 0;
  bool operator==(const Match&) const = default;
};

enum class OpTag : char { equal, replace, remove, insert };

// a[a1:a2] becomes b[b1:b2] by `tag`.
struct Opcode {
  OpTag tag = OpTag::equal;
  std::size_t a1 = 0;
  std::size_t a2 = 0;
  std::size_t b1 = 0;
  std::size_t b2 = 0;
  bool operator==(const Opcode&) const = default;
};

class SequenceMatcher {
 public:
  // `junk[code]` marks the codes that are junk (codes beyond its end are not).
  explicit SequenceMatcher(std::vector<bool> junk = {}, bool autojunk = true);

  // The sequences are viewed, not copied: they must outlive their use here.
  void set_seqs(std::span<const Code> a, std::span<const Code> b);
  void set_seq1(std::span<const Code> a);
  void set_seq2(std::span<const Code> b);

  // The longest matching block of a[alo:ahi] and b[blo:bhi] (size 0 when there is none).
  Match find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  // The matching blocks in order, ending with the sentinel (len a, len b, 0).
  const std::vector<Match>& matching_blocks();
  std::vector<Opcode> opcodes();
  // Hunks of changes with up to `context` equal elements around them.
  std::vector<std::vector<Opcode>> grouped_opcodes(std::size_t context = 3);

  // 2 * M / T: M elements in matching blocks, T elements in both sequences; 1 for two empty.
  double ratio();
  // Upper bounds of ratio(), cheaper: by element counts, and by lengths alone.
  double quick_ratio();
  double real_quick_ratio() const;

 private:
  std::vector<bool> junk_;
  bool autojunk_;
  std::span<const Code> a_;
  std::span<const Code> b_;

  // b's positions per code, ascending, for the codes used to find blocks: positions of code c
  // are positions_[first_[c] .. first_[c] + indexed_[c]).
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> indexed_;
  // How often each code occurs in b, junk and popular ones included.
  std::vector<std::uint32_t> full_count_;
  // The codes that occur in b (their entries above are reset when b changes).
  std::vector<Code> b_codes_;

  // Scratch of find_longest_match: lengths of the blocks ending at b position j - 1, for the
  // previous and the current element of a, with the positions set in each.
  std::vector<std::uint32_t> previous_length_;
  std::vector<std::uint32_t> current_length_;
  std::vector<std::uint32_t> previous_set_;
  std::vector<std::uint32_t> current_set_;
  // Scratch of quick_ratio: what is left of each code of b, and the codes touched.
  std::vector<std::uint32_t> available_;
  std::vector<Code> seen_;

  std::vector<Match> blocks_;
  bool blocks_ready_ = false;

  bool is_junk(Code code) const { return code < junk_.size() && junk_[code]; }
};

// 2 * matches / length, or 1 when length is 0.
double match_ratio(std::size_t matches, std::size_t length);

}  // namespace pavix::diff

/*
 * Line, word and character diffs built on SequenceMatcher, which compares integer codes. The split
 * functions return views into the caller's text, so that text must outlive them. Interner and
 * CharacterCodes turn elements or characters into codes so that equal ones share a code across
 * both sides. difference_listing runs Differ, which walks the line opcodes. For each replaced
 * block it pairs similar lines and adds "? " guide lines marking changed characters.
 * similarity_ratio, character_similarity_ratio and unified_diff run a matcher over the same codes.
 */
#include "formats/text_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "formats/sequence_matcher.hpp"
#include "util/utf8.hpp"

namespace pavix::diff {
namespace {

// Calls visit(begin, length, code point) for every character of the text; a byte that is no
// part of a valid sequence is a character of its own (U+FFFD).
template <typename Visit>
void for_each_character(std::string_view text, Visit&& visit) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t begin = i;
    char32_t c = 0;
    if (!next_code_point(text, i, c)) c = U'\uFFFD';
    visit(begin, i - begin, c);
  }
}

// Elements as codes: equal elements get equal codes.
class Interner {
 public:
  Code code(std::string_view element) {
    // A new element gets the count of elements seen before it, so codes are 0, 1, 2 and so on in
    // order of first appearance. Keys are views, so the elements must outlive the interner.
    auto [it, inserted] = codes_.try_emplace(element, static_cast<Code>(codes_.size()));
    return it->second;
  }
  std::vector<Code> codes(const std::vector<std::string_view>& elements) {
    std::vector<Code> result;
    result.reserve(elements.size());
    for (std::string_view element : elements) result.push_back(code(element));
    return result;
  }

 private:
  std::unordered_map<std::string_view, Code> codes_;
};

// Characters as codes. Blank and tab are 0 and 1, the character junk of the listing.
class CharacterCodes {
 public:
  // Registering blank and tab first fixes their codes at 0 and 1, which Differ's junk table {true,
  // true} relies on.
  CharacterCodes() {
    std::fill(std::begin(ascii_), std::end(ascii_), kNone);
    code(U' ');
    code(U'\t');
  }
  Code code(char32_t c) {
    // ASCII uses the table and other characters the map, but both draw from one counter. For
    // example, with blank as 0 and tab as 1, "a b" gives a = 2, blank = 0, b = 3.
    if (c < 128) {
      if (ascii_[c] == kNone) ascii_[c] = next_++;
      return ascii_[c];
    }
    auto [it, inserted] = others_.try_emplace(c, next_);
    if (inserted) ++next_;
    return it->second;
  }
  std::vector<Code> codes(std::string_view text) {
    std::vector<Code> result;
    result.reserve(text.size());
    for_each_character(text,
                       [&](std::size_t, std::size_t, char32_t c) { result.push_back(code(c)); });
    return result;
  }

 private:
  // Marks an ASCII slot that has no code yet.
  static constexpr Code kNone = ~Code{0};
  Code ascii_[128];
  std::unordered_map<char32_t, Code> others_;
  Code next_ = 0;
};

// The guide text of one side: changed-character marks, white space of the line kept where the
// line has it under an unchanged character, trailing white space dropped.
std::string guide_marks(std::string_view line, std::string_view tags) {
  // Tags come one per character, matching the decoded line. For example, line "\tab" with tags "
  // ^" gives "\t ^", so the mark lines up under a tab. If the line is unchanged, nothing is left
  // after the trailing strip and no guide line is written.
  const std::u32string chars = decode_utf8(line);
  std::u32string marks;
  marks.reserve(tags.size());
  for (std::size_t k = 0; k < tags.size() && k < chars.size(); ++k) {
    marks.push_back(tags[k] == ' ' && is_unicode_white_space(chars[k]) ? chars[k]
                                                                       : char32_t(tags[k]));
  }
  while (!marks.empty() && is_unicode_white_space(marks.back())) marks.pop_back();
  return encode_utf8(marks);
}

class Differ {
 public:
  Differ(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
         DifferenceListing& out)
      : a_(a), b_(b), out_(out), characters_(std::vector<bool>{true, true}) {
    // One interner for both sides, so a line present in a and b gets the same code on each side.
    Interner interner;
    a_codes_ = interner.codes(a);
    b_codes_ = interner.codes(b);
  }

  void run() {
    SequenceMatcher lines;
    lines.set_seqs(a_codes_, b_codes_);
    // Equal runs are printed from a. The ratio afterwards is the line-level one.
    for (const Opcode& op : lines.opcodes()) {
      switch (op.tag) {
        case OpTag::replace:
          fancy_replace(op.a1, op.a2, op.b1, op.b2);
          break;
        case OpTag::remove:
          dump('-', a_, op.a1, op.a2);
          break;
        case OpTag::insert:
          dump('+', b_, op.b1, op.b2);
          break;
        case OpTag::equal:
          dump(' ', a_, op.a1, op.a2);
          break;
      }
    }
    out_.ratio = lines.ratio();
  }

 private:
  // Each entry is the tag, a blank, then the element as given. A line end comes only from the
  // element itself. Only '+' and '-' entries are counted.
  void emit(char tag, std::string_view element) {
    std::string entry;
    entry.reserve(element.size() + 2);
    entry += tag;
    entry += ' ';
    entry += element;
    out_.entries.push_back(std::move(entry));
    if (tag == '+') ++out_.added;
    if (tag == '-') ++out_.removed;
  }

  void dump(char tag, const std::vector<std::string_view>& x, std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) emit(tag, x[i]);
  }

  void plain_replace(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    // The shorter side is printed first, and '-' goes first on a tie. For example, 3 lines of a
    // against 1 of b prints the '+' line, then the three '-' lines.
    if (bhi - blo < ahi - alo) {
      dump('+', b_, blo, bhi);
      dump('-', a_, alo, ahi);
    } else {
      dump('-', a_, alo, ahi);
      dump('+', b_, blo, bhi);
    }
  }

  // Character codes are computed once per line, on first use, with one cache per side. Both caches
  // use the shared character_codes_, so codes agree across sides.
  const std::vector<Code>& chars_of(std::vector<std::optional<std::vector<Code>>>& cache,
                                    const std::vector<std::string_view>& x, std::size_t i) {
    if (cache.size() != x.size()) cache.resize(x.size());
    if (!cache[i]) cache[i] = character_codes_.codes(x[i]);
    return *cache[i];
  }

  // A block of replaced elements: the most similar pair (or failing that the first identical
  // pair) is shown as one changed element, and the parts before and after it are handled the
  // same way, left to right. Kept as a loop over pending work rather than recursion, so that
  // a long block cannot exhaust the stack.
  void fancy_replace(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    struct Work {
      enum Kind { range, changed_pair, identical_pair } kind;
      // A range a[alo:ahi], b[blo:bhi]; a pair is a[alo], b[blo].
      std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Work> pending{{Work::range, alo, ahi, blo, bhi}};
    while (!pending.empty()) {
      const Work w = pending.back();
      pending.pop_back();
      if (w.kind != Work::range) {
        emit_pair(w.alo, w.blo, w.kind == Work::identical_pair);
        continue;
      }
      if (w.alo >= w.ahi) {
        if (w.blo < w.bhi) dump('+', b_, w.blo, w.bhi);
        continue;
      }
      if (w.blo >= w.bhi) {
        dump('-', a_, w.alo, w.ahi);
        continue;
      }
      // Only pairs scoring above 0.74 are kept as best. The choice must still reach kCutoff, so a
      // best of 0.745 is treated as no similar pair.
      double best_ratio = 0.74;
      constexpr double kCutoff = 0.75;
      std::size_t best_i = 0;
      std::size_t best_j = 0;
      std::optional<std::size_t> eqi;
      std::size_t eqj = 0;
      for (std::size_t j = w.blo; j < w.bhi; ++j) {
        // b is set once per j in the outer loop, and only a changes inside it, so the matcher's
        // per-b tables are not rebuilt for each pair.
        characters_.set_seq2(chars_of(b_chars_, b_, j));
        for (std::size_t i = w.alo; i < w.ahi; ++i) {
          // Lines with equal codes are not scored. The first such pair, earliest in b and then in
          // a, is kept as a fallback.
          if (a_codes_[i] == b_codes_[j]) {
            if (!eqi) {
              eqi = i;
              eqj = j;
            }
            continue;
          }
          characters_.set_seq1(chars_of(a_chars_, a_, i));
          // Both quick ratios are upper bounds of ratio(), so a pair that cannot beat best_ratio
          // is rejected before the full match is computed.
          if (characters_.real_quick_ratio() > best_ratio &&
              characters_.quick_ratio() > best_ratio && characters_.ratio() > best_ratio) {
            // The comparison is strict, so on a tie the pair found first is kept.
            best_ratio = characters_.ratio();
            best_i = i;
            best_j = j;
          }
        }
      }
      bool identical = false;
      if (best_ratio < kCutoff) {
        // With no similar pair and no identical pair, the whole range is printed as plain removals
        // and additions.
        if (!eqi) {
          plain_replace(w.alo, w.ahi, w.blo, w.bhi);
          continue;
        }
        best_i = *eqi;
        best_j = eqj;
        identical = true;
      }
      // In reverse: the part after the pair, the pair, then the part before it comes first.
      pending.push_back({Work::range, best_i + 1, w.ahi, best_j + 1, w.bhi});
      pending.push_back(
          {identical ? Work::identical_pair : Work::changed_pair, best_i, best_i, best_j, best_j});
      pending.push_back({Work::range, w.alo, best_i, w.blo, best_j});
    }
  }

  // An identical pair prints once, as an unchanged line from a. For other pairs, the character
  // opcodes build one tag per character: '^' for replaced, '-' for removed, '+' for inserted, ' '
  // for equal. For example, "abcd" against "abxd" marks "  ^" on both sides.
  void emit_pair(std::size_t i, std::size_t j, bool identical) {
    const std::string_view aelt = a_[i];
    const std::string_view belt = b_[j];
    if (identical) {
      emit(' ', aelt);
      return;
    }
    characters_.set_seqs(chars_of(a_chars_, a_, i), chars_of(b_chars_, b_, j));
    std::string atags;
    std::string btags;
    for (const Opcode& op : characters_.opcodes()) {
      const std::size_t la = op.a2 - op.a1;
      const std::size_t lb = op.b2 - op.b1;
      switch (op.tag) {
        case OpTag::replace:
          atags.append(la, '^');
          btags.append(lb, '^');
          break;
        case OpTag::remove:
          atags.append(la, '-');
          break;
        case OpTag::insert:
          btags.append(lb, '+');
          break;
        case OpTag::equal:
          atags.append(la, ' ');
          btags.append(lb, ' ');
          break;
      }
    }
    const std::string amarks = guide_marks(aelt, atags);
    const std::string bmarks = guide_marks(belt, btags);
    emit('-', aelt);
    // Guide entries end in "\n" of their own and are not counted as added or removed.
    if (!amarks.empty()) out_.entries.push_back("? " + amarks + "\n");
    emit('+', belt);
    if (!bmarks.empty()) out_.entries.push_back("? " + bmarks + "\n");
  }

  const std::vector<std::string_view>& a_;
  const std::vector<std::string_view>& b_;
  DifferenceListing& out_;
  std::vector<Code> a_codes_;
  std::vector<Code> b_codes_;
  CharacterCodes character_codes_;
  std::vector<std::optional<std::vector<Code>>> a_chars_;
  std::vector<std::optional<std::vector<Code>>> b_chars_;
  SequenceMatcher characters_;
};

double ratio_of(const std::vector<Code>& a, const std::vector<Code>& b) {
  SequenceMatcher matcher;
  matcher.set_seqs(a, b);
  return matcher.ratio();
}

// Ranges are 1-based. (3, 4) gives "4", and (3, 5) gives "4,2". An empty range names the line
// before it, so (3, 3) gives "3,0" and (0, 0) gives "0,0".
std::string unified_range(std::size_t start, std::size_t stop) {
  std::size_t beginning = start + 1;
  const std::size_t length = stop - start;
  if (length == 1) return fmt::format("{}", beginning);
  if (length == 0) --beginning;
  return fmt::format("{},{}", beginning, length);
}

}  // namespace

// Only '\n' ends a line, and it stays in the line. A last line without one is kept. For example,
// "a\nb" gives "a\n" and "b", and empty text gives no lines.
std::vector<std::string_view> split_lines_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

// Also breaks at '\r' (one break for "\r\n"), '\v', '\f', bytes 0x1C to 0x1E and the multi-byte
// sequences tested below. Line ends are dropped. For example, "a\r\nb" gives "a" and "b", and
// "a\n\n" gives "a" and "" with no empty line after the last end.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t end_length = 0;
    if (byte == '\r') {
      end_length = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else if (byte == '\n' || byte == '\v' || byte == '\f' || (byte >= 0x1C && byte <= 0x1E)) {
      end_length = 1;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x85) {
      end_length = 2;
    } else if (byte == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      end_length = 3;
    }
    if (end_length == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += end_length;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Words are runs of non-white-space, so leading, trailing or repeated white space yields no empty
// words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for_each_character(text, [&](std::size_t begin, std::size_t, char32_t c) {
    const bool space = is_unicode_white_space(c);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, begin - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = begin;
    }
  });
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// One view per character. An invalid byte is a character of its own.
std::vector<std::string_view> split_characters(std::string_view text) {
  std::vector<std::string_view> characters;
  characters.reserve(text.size());
  for_each_character(text, [&](std::size_t begin, std::size_t length, char32_t) {
    characters.push_back(text.substr(begin, length));
  });
  return characters;
}

DifferenceListing difference_listing(const std::vector<std::string_view>& a,
                                     const std::vector<std::string_view>& b) {
  DifferenceListing listing;
  Differ(a, b, listing).run();
  return listing;
}

double similarity_ratio(const std::vector<std::string_view>& a,
                        const std::vector<std::string_view>& b) {
  // One interner for both sides, so equal elements match across a and b.
  Interner interner;
  return ratio_of(interner.codes(a), interner.codes(b));
}

// This matcher is built without junk, so blanks and tabs count like other characters.
double character_similarity_ratio(std::string_view a, std::string_view b) {
  CharacterCodes codes;
  return ratio_of(codes.codes(a), codes.codes(b));
}

std::vector<std::string> unified_diff(const std::vector<std::string_view>& a,
                                      const std::vector<std::string_view>& b,
                                      std::string_view from_name, std::string_view to_name,
                                      std::size_t context, std::string_view line_end) {
  Interner interner;
  const std::vector<Code> a_codes = interner.codes(a);
  const std::vector<Code> b_codes = interner.codes(b);
  SequenceMatcher matcher;
  matcher.set_seqs(a_codes, b_codes);
  std::vector<std::string> lines;
  const auto line = [&](char tag, std::string_view text) {
    std::string entry;
    entry.reserve(text.size() + 1);
    entry += tag;
    entry += text;
    lines.push_back(std::move(entry));
  };
  // Headers are written just before the first hunk, so inputs without differences give no lines at
  // all. Each hunk's ranges span from its first opcode to its last.
  for (const std::vector<Opcode>& group : matcher.grouped_opcodes(context)) {
    if (lines.empty()) {
      lines.push_back(fmt::format("--- {}{}", from_name, line_end));
      lines.push_back(fmt::format("+++ {}{}", to_name, line_end));
    }
    lines.push_back(fmt::format("@@ -{} +{} @@{}", unified_range(group.front().a1, group.back().a2),
                                unified_range(group.front().b1, group.back().b2), line_end));
    for (const Opcode& op : group) {
      // Body lines get no line_end added, so they end only as the elements themselves do.
      if (op.tag == OpTag::equal) {
        for (std::size_t i = op.a1; i < op.a2; ++i) line(' ', a[i]);
        continue;
      }
      if (op.tag == OpTag::replace || op.tag == OpTag::remove) {
        for (std::size_t i = op.a1; i < op.a2; ++i) line('-', a[i]);
      }
      if (op.tag == OpTag::replace || op.tag == OpTag::insert) {
        for (std::size_t j = op.b1; j < op.b2; ++j) line('+', b[j]);
      }
    }
  }
  return lines;
}

}  // namespace pavix::diff

// The text comparison library held against Python's difflib (Debian's /usr/bin/python3) on a
// seeded table of pairs: line sequences small and long (over 200 lines, with popular lines),
// lines changed character by character (tabs, no-break spaces, other scripts, lines over 200
// characters), word and character sequences. Listings, ratios and unified diffs must agree byte
// for byte; the ways a text is cut must agree with str.split and str.splitlines.
#include "formats/text_diff.hpp"

#include <gtest/gtest.h>

#include "formats/sequence_matcher.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix::diff {
namespace {

// Python script that oracle() runs once to build the expected answers. The generator is seeded, so
// every run builds the same table. Each case carries kind, a and b, plus difflib's ndiff listing
// and SequenceMatcher ratio. Line cases also carry a unified diff and the ratio of the joined
// texts. Each entry of "texts" carries the results of str.split and str.splitlines. The whole
// result is printed as one JSON object on stdout.
const char* kOracle = R"PY(
import difflib, json, random

rng = random.Random(20240611)
words = ["alpha", "beta", "gamma", "delta", "épsilon", "zeta", "ητα", "θήτα", "iota", "kappa",
         "lambda", "mu", "x", "", "\t", "naïve", "日本語", "foo\u00a0bar", "end."]

def line(k=None):
    n = rng.randint(0, 8) if k is None else k
    sep = rng.choice([" ", " ", " ", "\t", "  ", "\u00a0"])
    return sep.join(rng.choice(words) for _ in range(n))

def tweak(s):
    chars = list(s)
    for _ in range(rng.randint(1, 3)):
        op = rng.random()
        pos = rng.randint(0, len(chars))
        if op < 0.4 and chars:
            chars[min(pos, len(chars) - 1)] = rng.choice("aeiouXYZ \t")
        elif op < 0.7:
            chars.insert(pos, rng.choice("abc \t-é"))
        elif chars:
            del chars[min(pos, len(chars) - 1)]
    return "".join(chars)

def edit(seq, rate, make, change=None):
    out = []
    for item in seq:
        r = rng.random()
        if r < rate:
            continue
        if r < 2 * rate:
            out.append(make())
        if r < 3 * rate and change:
            out.append(change(item))
            continue
        out.append(item)
        if r > 1 - rate:
            out.append(make())
    return out

cases = []
def add(kind, a, b):
    cases.append({"kind": kind, "a": a, "b": b})

add("lines", [], [])
add("lines", [], ["one\n"])
add("lines", ["same\n", "lines\n"], ["same\n", "lines\n"])
add("lines", ["a\n", "b\n"], ["a\n", "b"])
add("lines", ["\tabc def\n"], ["\tabd def\n"])
add("lines", ["one two\u00a0three  \n"], ["one two\u00a0thre  \n"])
add("lines", ["private Thread currentThread;\n"], ["private volatile Thread currentThread;\n"])
add("lines", ["x\n", "abcdefg\n", "y\n"], ["x\n", "abcdefh\n", "abcdefg\n", "y\n"])
for _ in range(40):
    a = [line() + "\n" for _ in range(rng.randint(0, 25))]
    add("lines", a, edit(a, 0.15, lambda: line() + "\n", lambda s: tweak(s)))
for _ in range(12):
    # Long sequences in which blank lines and braces are popular.
    pool = [line(rng.randint(2, 6)) + "\n" for _ in range(40)] + ["\n"] * 15 + ["}\n"] * 10
    a = [rng.choice(pool) for _ in range(rng.randint(200, 600))]
    add("lines", a, edit(a, 0.03, lambda: rng.choice(pool), lambda s: tweak(s)))
for _ in range(8):
    # Lines of over 200 characters, where the popular characters of the line are left out.
    a = [line(rng.randint(40, 70)) + "\n" for _ in range(rng.randint(2, 6))]
    add("lines", a, [tweak(tweak(s)) for s in a])
for _ in range(15):
    a = line(rng.randint(0, 60)).split()
    add("words", a, edit(a, 0.1, lambda: rng.choice(words) or "w", lambda s: tweak(s) or "v"))
for _ in range(15):
    a = list(line(rng.randint(0, 50)))
    add("chars", a, list(tweak(tweak("".join(a)))))

texts = ["", "a", "a\n", "a\nb\n", "a\r\nb\rc\n\nd", "x\x0by\x0cz\x1cw\x1dv\x1eu\x1ft",
         "p\x85q\u2028r\u2029s", "  lead and trail \t\n", "no\u00a0break\u202fnarrow\u3000wide"]

out = {"cases": [], "texts": []}
for c in cases:
    a, b = c["a"], c["b"]
    c["ndiff"] = list(difflib.ndiff(a, b))
    c["ratio"] = difflib.SequenceMatcher(None, a, b).ratio()
    if c["kind"] == "lines":
        c["unified"] = list(difflib.unified_diff(a, b, "old.txt", "new.txt"))
        c["char_ratio"] = difflib.SequenceMatcher(None, "".join(a), "".join(b)).ratio()
    out["cases"].append(c)
for t in texts:
    out["texts"].append({"text": t, "split": t.split(), "splitlines": t.splitlines()})
print(json.dumps(out))
)PY";

// The function-local static runs the lambda only on the first call, so Python starts once per test
// binary although both oracle tests call this. A non-zero exit throws with Python's stderr in the
// message. Because a static whose initialiser throws counts as not yet initialised, the next call
// tries again.
const Json& oracle() {
  static const Json result = [] {
    ProcessResult run = run_process({"/usr/bin/python3", "-c", kOracle});
    if (run.exit_code != 0) throw std::runtime_error("python failed: " + run.err);
    return Json::parse(run.out);
  }();
  return result;
}

std::vector<std::string> strings(const Json& list) {
  return list.get<std::vector<std::string>>();
}

// The views point into items, so the vector passed in must outlive the result. Each call here
// passes a or b, which live for the whole loop body.
std::vector<std::string_view> views(const std::vector<std::string>& items) {
  return {items.begin(), items.end()};
}

// Copies the views back into strings, so EXPECT_EQ can compare them with the vector<string> from
// the oracle and print both sides.
std::vector<std::string> owned(const std::vector<std::string_view>& items) {
  return {items.begin(), items.end()};
}

// Concatenates the lines with their ends kept, so {"a\n", "b"} becomes "a\nb", the same text
// Python's "".join builds.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += item;
  return text;
}

TEST(TextDiffOracle, ListingsRatiosAndUnifiedDiffsMatchDifflib) {
  const Json& cases = oracle()["cases"];
  // The script adds 8 fixed line cases, 40 + 12 + 8 generated line cases, and 15 word and 15
  // character cases, which makes 98. The lower bound catches a script that emits far fewer cases.
  ASSERT_GT(cases.size(), 90u);
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Json& c = cases[n];
    // Labels every failure below with the case index and kind, since all cases share one test.
    SCOPED_TRACE(testing::Message() << "case " << n << " (" << c["kind"].get<std::string>() << ")");
    const std::vector<std::string> a = strings(c["a"]);
    const std::vector<std::string> b = strings(c["b"]);

    const DifferenceListing listing = difference_listing(views(a), views(b));
    const std::vector<std::string> expected = strings(c["ndiff"]);
    // EXPECT rather than ASSERT keeps the loop going after a size mismatch. The loop then compares
    // only up to the shorter length and stops at the first differing entry, which keeps the
    // failure output short.
    EXPECT_EQ(listing.entries.size(), expected.size());
    for (std::size_t k = 0; k < std::min(expected.size(), listing.entries.size()); ++k) {
      if (listing.entries[k] != expected[k]) {
        ADD_FAILURE() << "entry " << k << ":\n  ours:     " << listing.entries[k]
                      << "\n  expected: " << expected[k];
        break;
      }
    }
    // The expected counts come from the ndiff prefixes. "+ " is an added item and "- " a removed
    // one. Unchanged "  " entries and "? " hint entries count as neither.
    std::size_t added = 0;
    std::size_t removed = 0;
    for (const auto& entry : expected) {
      added += entry.starts_with("+ ");
      removed += entry.starts_with("- ");
    }
    EXPECT_EQ(listing.added, added);
    EXPECT_EQ(listing.removed, removed);
    // Exact double equality, with no tolerance: the ratio must come out bit for bit as Python's
    // 2.0 * matches / total.
    EXPECT_EQ(listing.ratio, c["ratio"].get<double>());
    EXPECT_EQ(similarity_ratio(views(a), views(b)), c["ratio"].get<double>());

    if (c["kind"] == "lines") {
      EXPECT_EQ(unified_diff(views(a), views(b), "old.txt", "new.txt"), strings(c["unified"]));
      // Python joins str values and compares them by code point, so this byte string must give the
      // same ratio as that code-point comparison.
      EXPECT_EQ(character_similarity_ratio(joined(a), joined(b)), c["char_ratio"].get<double>());
    }
  }
}

// The texts use carriage returns, vertical tab, form feed, control separators, NEL, the Unicode
// line and paragraph separators and several no-break spaces. Here the rules of str.split and
// str.splitlines go beyond plain ASCII space and newline.
TEST(TextDiffOracle, SplittingMatchesStrSplitAndSplitlines) {
  for (const Json& t : oracle()["texts"]) {
    const std::string text = t["text"];
    SCOPED_TRACE(text);
    EXPECT_EQ(owned(split_words(text)), strings(t["split"]));
    EXPECT_EQ(owned(split_lines(text)), strings(t["splitlines"]));
  }
}

// An empty text gives no lines. A last line without a break is kept as it is. "\r\n" stays one
// line end, and the "\n" after it makes a line of its own.
TEST(TextDiff, LinesKeepTheirEnds) {
  EXPECT_EQ(owned(split_lines_keeping_ends("")), std::vector<std::string>{});
  EXPECT_EQ(owned(split_lines_keeping_ends("a\nb")), (std::vector<std::string>{"a\n", "b"}));
  EXPECT_EQ(owned(split_lines_keeping_ends("a\r\n\n")), (std::vector<std::string>{"a\r\n", "\n"}));
}

// Each piece holds the UTF-8 bytes of one code point. The stray byte 0xff begins no valid sequence
// and comes back as a one-byte piece of its own rather than being dropped.
TEST(TextDiff, CharactersAreCodePoints) {
  EXPECT_EQ(owned(split_characters("aé日\xff")),
            (std::vector<std::string>{"a", "é", "日", "\xff"}));
}

// Here 200 / 100 + 1 = 3, and 0 occurs 199 times in b. With the popularity rule, a = {5, 0, 0}
// finds no match at all (5 is not in b), hence a zero-length match.
TEST(SequenceMatcher, PopularElementsOnlyLengthenBlocks) {
  // In a b of 200 elements, 0 occurs more than 200 / 100 + 1 times: it starts no block...
  std::vector<Code> b(200, 0);
  b[100] = 1;
  SequenceMatcher matcher;
  const std::vector<Code> zeros = {5, 0, 0};
  matcher.set_seqs(zeros, b);
  EXPECT_EQ(matcher.find_longest_match(0, 3, 0, 200), (Match{0, 0, 0}));
  // The second argument false switches the popularity rule off. The 0s then match normally:
  // a[1..3) against b[0..2), length 2.
  SequenceMatcher without_autojunk({}, false);
  without_autojunk.set_seqs(zeros, b);
  EXPECT_EQ(without_autojunk.find_longest_match(0, 3, 0, 200), (Match{1, 0, 2}));
  // ...but lengthens the block of 1 on both sides.
  const std::vector<Code> around = {0, 1, 0};
  // Only a is replaced, and b stays the 200-element sequence. The 1 at b[100] matches a[1]. The
  // popular 0s on either side extend that block to a[0..3) against b[99..102), which gives start
  // 99 and length 3.
  matcher.set_seq1(around);
  EXPECT_EQ(matcher.find_longest_match(0, 3, 0, 200), (Match{0, 99, 3}));
}

}  // namespace
}  // namespace pavix::diff

/*
 * Checks three control-character filters against fixed cases. escape_control_chars writes C0
 * bytes, DEL and C1 characters as visible escapes, and leaves printable UTF-8 and invalid bytes
 * unchanged. escape_for_terminal keeps newline, tab and colour sequences, escapes other sequences,
 * and escapes carriage return unless asked to keep it. strip_control_chars drops control
 * characters from names.
 */
#include "util/control_chars.hpp"

#include <gtest/gtest.h>

namespace pavix {
namespace {

TEST(ControlChars, EveryControlCharacterIsShownEscaped) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text, café ✓", "plain text, café ✓"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},
      {"invalid \xff\xc2", "invalid \xff\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.text), c.escaped) << c.text;
}

TEST(ControlChars, TheTerminalKeepsLayoutAndColoursOnly) {
  EXPECT_EQ(escape_for_terminal("\x1b[32m✓ done\x1b[0m\n\tnext"), "\x1b[32m✓ done\x1b[0m\n\tnext");
  EXPECT_EQ(escape_for_terminal("name\x1b]0;title\x07 \x1b[2J\r"),
            "name\\x1b]0;title\\x07 \\x1b[2J\\r");
  EXPECT_EQ(escape_for_terminal("\r⠋ spinning", /*keep_carriage_return=*/true), "\r⠋ spinning");
}

TEST(ControlChars, NamesInListingsLoseTheirControlCharacters) {
  EXPECT_EQ(strip_control_chars("plain café ✓.txt"), "plain café ✓.txt");
  // Only the control bytes are removed, so the printable rest of an escape sequence, here "[2J",
  // stays in the name.
  EXPECT_EQ(strip_control_chars("evil\x1b[2J\r\n\t.txt"), "evil[2J.txt");
  EXPECT_EQ(strip_control_chars(std::string("nul\0del\x7f", 8)), "nuldel");
  EXPECT_EQ(strip_control_chars("c1 \xc2\x9b"
                                "31m \xc2\xa0nbsp"),
            "c1 31m \xc2\xa0nbsp");
  EXPECT_EQ(strip_control_chars("invalid \xff\xc2"), "invalid \xff\xc2");
}

}  // namespace
}  // namespace pavix

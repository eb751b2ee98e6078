#include "util/path_text.hpp"

#include <gtest/gtest.h>

namespace pavix {
namespace {

namespace fs = std::filesystem;

TEST(PathText, StoresUtf8AsItIsAndOtherBytesQuoted) {
  struct Case {
    std::string bytes;
    std::string stored;
  };
  const Case cases[] = {
      {"/home/ana/Receipts/café.pdf", "/home/ana/Receipts/café.pdf"},
      {"/r/a \"b\" \\c.pdf", "/r/a \"b\" \\c.pdf"},  // valid UTF-8, quotes and all
      {"", ""},
      {"/r/caf\xe9.pdf", R"("/r/caf\xe9.pdf")"},
      {"/r/\xff\xfe", R"("/r/\xff\xfe")"},
      {"/r/é\x80\"x\\y", R"("/r/é\x80\"x\\y")"},    // valid parts stay, the rest escaped
      {"\"quoted\"", R"("\"quoted\"")"},            // a relative name that begins with a quote
      {"/r/\xed\xa0\x80", R"("/r/\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(path_to_stored_text(c.bytes), c.stored);
    EXPECT_EQ(path_from_stored_text(c.stored).native(), c.bytes);
  }
}

TEST(PathText, EveryByteSurvivesTheRoundTrip) {
  std::string bytes = "/";
  for (int b = 1; b < 256; ++b) {
    if (b != '/') bytes += static_cast<char>(b);
  }
  EXPECT_EQ(path_from_stored_text(path_to_stored_text(bytes)).native(), bytes);
}

TEST(PathText, TextThatIsNoEscapeIsTakenAsItStands) {
  for (const char* text :
       {R"("/r/\q")", R"("/r/\x4")", R"("/r/\xzz")", R"("a"b")", "\"", R"("/r/\")"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(path_from_stored_text(text).native(), text);
  }
}

}  // namespace
}  // namespace pavix

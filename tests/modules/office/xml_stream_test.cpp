// The token stream read piece by piece gives the same tokens as the whole text, wherever the
// pieces are cut, and refuses a DOCTYPE.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/xml_scan.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace {

using xml::TokenKind;

std::vector<std::string> tokens_of(xml::TokenStream& stream) {
  std::vector<std::string> out;
  for (xml::Token t = stream.next(); t.kind != TokenKind::end; t = stream.next()) {
    out.push_back(fmt::format("{}|{}-{}|{}|{}|{}", static_cast<int>(t.kind), t.begin, t.end, t.name,
                              t.attributes, t.text));
  }
  return out;
}

// A source that hands out at most `piece` bytes a call.
xml::TokenStream::Source pieces_of(const std::string& text, std::size_t piece) {
  auto at = std::make_shared<std::size_t>(0);
  return [&text, piece, at](char* buffer, std::size_t capacity) {
    std::size_t n = std::min({piece, capacity, text.size() - *at});
    std::memcpy(buffer, text.data() + *at, n);
    *at += n;
    return n;
  };
}

TEST(XmlTokenStream, PiecesGiveTheTokensOfTheWholeText) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- a > comment --><x:root a=\"1 > 2\" b='q'>"
      "text &amp; more<![CDATA[<raw> ]] >]]><c r=\"A1\"/><long>" +
      std::string(3000, 'z') + "</long></x:root>";
  xml::TokenStream whole(doc);
  const std::vector<std::string> expected = tokens_of(whole);
  ASSERT_EQ(expected.size(), 11u);
  for (std::size_t piece : {1, 2, 3, 7, 64, 5000}) {
    xml::TokenStream stream(pieces_of(doc, piece));
    EXPECT_EQ(tokens_of(stream), expected) << piece;
  }
}

TEST(XmlTokenStream, RefusesADoctypeAndReportsACutOffDocument) {
  const std::string doctype =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaa\">]><w>&a;</w>";
  xml::TokenStream stream(pieces_of(doctype, 5));
  EXPECT_THROW(tokens_of(stream), Error);
  const std::string cut = "<w><c r=\"A1";
  xml::TokenStream cut_stream(pieces_of(cut, 4));
  EXPECT_THROW(tokens_of(cut_stream), Error);
}

}  // namespace
}  // namespace pavix

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tallowmere::utf8 {
namespace {

TEST(Utf8, WholePrefixDropsOnlyACharacterCutShort) {
  const struct {
    std::string_view text;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3\xa9", 3},              // é whole
      {"a\xc3", 1},                  // é without its second byte
      {"a\xe4\xb8\xad", 4},          // 中 whole
      {"a\xe4\xb8", 1},              // 中 cut after two bytes
      {"a\xe4", 1},
      {"a\xf0\x9f\x98\x80", 5},      // an emoji whole
      {"a\xf0\x9f\x98", 1},          // an emoji cut after three bytes
      {"\xf0\x9f", 0},
      {"a\x80", 2},                  // a stray continuation byte is not a cut
      {"a\x80\x80\x80\x80", 5},      // nor are four: no sequence is that long
      {"\xe4\xb8\xad\xc3", 3},       // a whole character, then a cut one
      {"a\xff", 1},                  // read as a lead byte: the bytes after it decide
  };
  for (const auto& c : cases) EXPECT_EQ(whole_prefix(c.text), c.want) << ::testing::PrintToString(c.text);
}

TEST(Utf8, CutKeepsWholeCharactersWithinTheLimit) {
  EXPECT_EQ(cut("abc", 5), "abc");
  EXPECT_EQ(cut("abc", 2), "ab");
  EXPECT_EQ(cut("a\xe4\xb8\xad" "b", 3), "a");  // the limit falls inside 中
  EXPECT_EQ(cut("a\xe4\xb8\xad" "b", 4), "a\xe4\xb8\xad");
  EXPECT_EQ(cut("\xe4\xb8\xad", 0), "");
}

TEST(Utf8, FromUtf16) {
  const struct {
    std::u16string_view units;
    std::string_view want;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair
      {std::u16string_view(u"a\xd800z", 3), "a\xef\xbf\xbdz"},     // a lone high surrogate
      {std::u16string_view(u"a\xdc00", 2), "a\xef\xbf\xbd"},       // a lone low surrogate
      {std::u16string_view(u"\xdc00\xd800", 2), "\xef\xbf\xbd\xef\xbf\xbd"},  // a pair the wrong way round
      {std::u16string_view(u"\0x", 2), std::string_view("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(from_utf16(c.units), c.want) << ::testing::PrintToString(c.want);
}

}  // namespace
}  // namespace tallowmere::utf8

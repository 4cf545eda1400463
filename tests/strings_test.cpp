#include "base/strings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strings = tallowmere::strings;

namespace {

// The texts are std::string, not C strings, so a row can hold a NUL byte if it is built with an
// explicit length, as the rows with \x00 are.
struct TextCase {
  const char* what;
  std::string input;
  std::string expected;
};

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

TEST(Strings, IsSpaceMatchesTheWhiteSpaceProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
                     char32_t{0x2000}, char32_t{0x2005}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029},
                     char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(strings::is_space(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  // Near misses: U+200B comes right after the accepted U+200A, and U+FFFD is what decode_rune
  // reports for a malformed byte, so taking it for a space would let trimming eat bad bytes.
  for (char32_t c : {char32_t{0}, U'a', char32_t{0x1C}, char32_t{0x1F}, char32_t{0x7F}, char32_t{0x180E},
                     char32_t{0x200B}, char32_t{0x2060}, char32_t{0xFEFF}, char32_t{0xFFFD}}) {
    EXPECT_FALSE(strings::is_space(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Strings, TrimSpace) {
  // U+00A0 is encoded as C2 A0 and U+0085 as C2 85. The rows with half of such a pair check that
  // trimming looks at whole sequences from both ends and leaves a stray C2 or 85 in place.
  const std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"ASCII both ends", " \t\r\n x y \v\f", "x y"},
      {"Unicode spaces", "\u3000\u00a0名字\u2003\u0085", "名字"},
      {"only spaces", " \u2028 \u3000 ", ""},
      {"invalid byte is not space", "\xff \xff", "\xff \xff"},
      {"lone lead byte of NBSP kept", "\xc2 a \xc2", "\xc2 a \xc2"},
      {"bare 0x85 byte is not U+0085", "\x85x\x85", "\x85x\x85"},
      {"zero width space kept", "\u200bx\u200b", "\u200bx\u200b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strings::trim_space(c.input), c.expected) << c.what;
    // Blank must mean the same as trimming to nothing, so the one table serves both functions; a
    // row with an empty expectation is a blank input.
    EXPECT_EQ(strings::is_blank(c.input), c.expected.empty()) << c.what;
  }
}

TEST(Strings, TruncateCountsCodePoints) {
  // The limit counts code points, not bytes: two of them are three bytes here, since é takes two.
  EXPECT_EQ(strings::truncate_code_points("héllo", 2), "hé");
  EXPECT_EQ(strings::truncate_code_points("héllo", 40), "héllo");
  EXPECT_EQ(strings::truncate_code_points("abc", 0), "");
  EXPECT_EQ(strings::truncate_code_points(repeat("名", 45), 40), repeat("名", 40)) << "120 bytes";
  EXPECT_EQ(strings::truncate_code_points(repeat("x", 50), 40), repeat("x", 40));
  // FF is invalid, and E4 B8 starts a three-byte sequence that "a" breaks off, so the three bad
  // bytes use up the limit of 3. The literal is split because a hex escape would otherwise swallow
  // the "ab" after it.
  EXPECT_EQ(strings::truncate_code_points("\xff\xe4\xb8" "ab", 3), "\xff\xe4\xb8") << "each invalid byte counts one";
  EXPECT_EQ(strings::truncate_code_points("a😀b", 2), "a😀");
}

TEST(Strings, QuoteEscapesLikeGoQuote) {
  const std::vector<TextCase> cases = {
      {"empty", "", R"("")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"short forms", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"quote and backslash", "say \"hi\" \\", R"("say \"hi\" \\")"},
      {"Windows path", R"(C:\Users\pi\AppData\Roaming\Tallowmere\agent.json)",
       R"("C:\\Users\\pi\\AppData\\Roaming\\Tallowmere\\agent.json")"},
      {"control bytes", std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"DEL", "\x7f", R"("\x7f")"},
      {"single quote kept", "it's", R"("it's")"},
      {"Chinese kept", "设备名", "\"设备名\""},
      {"emoji kept", "😀", "\"😀\""},
      {"combining mark kept", "e\u0301", "\"e\u0301\""},
      {"replacement character kept", "\ufffd", "\"\ufffd\""},
      {"C1 control", "\u0085", R"("\u0085")"},
      {"no-break space", "\u00a0", R"("\u00a0")"},
      {"soft hyphen", "\u00ad", R"("\u00ad")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"ideographic space", "\u3000", R"("\u3000")"},
      {"byte order mark", "\ufeff", R"("\ufeff")"},
      {"private use", "\ue000", R"("\ue000")"},
      {"unassigned", "\u0378", R"("\u0378")"},
      {"tag character above BMP", "\U000e0001", R"("\U000e0001")"},
      {"last code point", "\U0010ffff", R"("\U0010ffff")"},
      {"invalid byte", "\xff", R"("\xff")"},
      {"truncated sequence", "a\xe4\xb8" "b", R"("a\xe4\xb8b")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(strings::quote(c.input), c.expected) << c.what;
}

TEST(Strings, EscapeControlsShowsOnlyWhatCouldDriveATerminal) {
  const std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"plain text kept", "Claim PI-42 命令 😀", "Claim PI-42 命令 😀"},
      {"quotes and backslashes kept", R"(say "hi" C:\Users)", R"(say "hi" C:\Users)"},
      {"short forms", "\a\b\f\n\r\t\v", R"(\a\b\f\n\r\t\v)"},
      {"escape sequence", "\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
      {"NUL and DEL", std::string("a\x00" "b\x7f", 4), R"(a\x00b\x7f)"},
      {"C1 controls", "\u0085\u009b" "2J", R"(\u0085\u009b2J)"},
      {"printable neighbours of C1 kept", "~\u00a0\u00ff", "~\u00a0\u00ff"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"neighbours of the separators kept", "\u2027\u202f", "\u2027\u202f"},
      {"invalid bytes", "a\xff\x9b" "b", R"(a\xff\x9bb)"},
      {"right-to-left override in a claim code", "PI-\u202eK2Q7", R"(PI-\u202eK2Q7)"},
      {"embeddings, overrides and pop", "\u202a\u202b\u202c\u202d\u202e", R"(\u202a\u202b\u202c\u202d\u202e)"},
      {"isolates", "\u2066\u2067\u2068\u2069", R"(\u2066\u2067\u2068\u2069)"},
      {"marks", "\u200e\u200f\u061c", R"(\u200e\u200f\u061c)"},
      {"neighbours of the bidirectional controls kept", "\u200d\u202f\u2065\u206a", "\u200d\u202f\u2065\u206a"},
      {"right-to-left text kept", "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627",
       "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627"},
  };
  for (const auto& c : cases) EXPECT_EQ(strings::escape_controls(c.input), c.expected) << c.what;
}

TEST(Strings, EscapedPrefixEndsOnWholeCharactersAndEscapes) {
  const struct {
    const char* what;
    std::string input;
    std::size_t max_bytes;
    std::string text;
    std::size_t cut;
  } cases[] = {
      {"fits exactly", "abcd", 4, "abcd", 0},
      {"one byte over", "abcde", 4, "abcd", 1},
      {"empty limit", "ab", 0, "", 2},
      {"not inside a Chinese character", "ab命令", 4, "ab", 6},
      {"a whole Chinese character", "ab命令", 5, "ab命", 3},
      {"not inside a four-byte character", "a😀", 4, "a", 4},
      {"not inside an escape", "ab\x1b" "c", 4, "ab", 2},
      {"a whole escape", "ab\x1b" "c", 6, R"(ab\x1b)", 1},
      {"invalid bytes count one each", "a\xff\xfe", 5, R"(a\xff)", 1},
      {"a separator's escape is whole or absent", "a\u2028", 6, "a", 3},
  };
  for (const auto& c : cases) {
    const auto got = strings::escape_controls_prefix(c.input, c.max_bytes);
    EXPECT_EQ(got.text, c.text) << c.what;
    EXPECT_EQ(got.cut, c.cut) << c.what;
  }
}

TEST(Strings, ToLowerUnicodeFoldsOnlyTowardsAscii) {
  // Outside ASCII, the two letters folded here are those whose lower case is an ASCII letter; É
  // stays although it has a lower case. U+0130 shrinks from two bytes to one, so offsets into the
  // result don't fit the input.
  const std::vector<TextCase> cases = {
      {"ASCII", "Pi Network.EXE", "pi network.exe"},
      {"dotted capital I", "\u0130MAGE", "image"},
      {"Kelvin sign", "\u212aEY", "key"},
      {"other letters kept", "ÉſΩ", "ÉſΩ"},
      {"invalid bytes kept", "A\xff" "B", "a\xff" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(strings::to_lower_unicode(c.input), c.expected) << c.what;
}

TEST(Strings, DecodeRuneRejectsEachBadByte) {
  struct Case {
    const char* what;
    std::string input;
    char32_t code;
    std::size_t size;
  };
  // Every rejected sequence reports size 1, however many bytes looked plausible, so a caller steps
  // on by one byte and tries again. After E4 in "\xe4" "a", the "a" is thus still decoded by
  // itself.
  const std::vector<Case> cases = {
      {"ASCII", "a", U'a', 1},
      {"two bytes", "é", 0xE9, 2},
      {"three bytes", "名", 0x540D, 3},
      {"four bytes", "😀", 0x1F600, 4},
      {"continuation byte", "\x80", 0xFFFD, 1},
      {"overlong two", "\xc1\xbf", 0xFFFD, 1},
      {"overlong three", "\xe0\x9f\xbf", 0xFFFD, 1},
      {"surrogate", "\xed\xb0\x80", 0xFFFD, 1},
      {"too large", "\xf4\x90\x80\x80", 0xFFFD, 1},
      {"truncated", "\xf0\x9f\x98", 0xFFFD, 1},
      {"bad continuation", "\xe4" "a", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const auto r = strings::decode_rune(c.input);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.size, c.size) << c.what;
  }
}

TEST(Strings, AppendUtf8ReplacesNonScalarValues) {
  std::string out;
  // The last two values, a surrogate and one past U+10FFFF, have no valid UTF-8 form; each must
  // add U+FFFD instead of being skipped or written as malformed bytes.
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x540D}, char32_t{0x1F600}, char32_t{0xD800},
                     char32_t{0x110000}}) {
    strings::append_utf8(out, c);
  }
  EXPECT_EQ(out, "aé名😀\ufffd\ufffd");
}

#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowmere::ascii {
namespace {

// Rejected characters include the direct neighbours of the accepted ranges: '/' and ':' enclose
// the digits, '@' precedes 'A' and '`' precedes 'a'.
TEST(Ascii, HexDigitValues) {
  const struct {
    char c;
    int want;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
               {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\xc3', -1}};
  for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.want) << "digit " << int(c.c);
}

TEST(Ascii, LowerCasingLeavesOtherBytes) {
  EXPECT_EQ(to_lower("Content-TYPE: Ä@[`{"), "content-type: Ä@[`{");
  EXPECT_TRUE(iequals("Authorization", "aUTHORIZATION"));
  EXPECT_FALSE(iequals("Authorization", "Authorizatio"));
  // '@' is 0x40 and '`' is 0x60, the same one-bit gap as between 'A' and 'a', so folding by that
  // bit without a letter check would make them equal.
  EXPECT_FALSE(iequals("@", "`")) << "only letters fold";
  EXPECT_FALSE(iequals("\xc3\x84", "\xc3\xa4")) << "non-ASCII letters do not fold";
}

TEST(Ascii, DottedQuads) {
  using Quad = std::array<std::uint8_t, 4>;
  const struct {
    std::string_view text;
    std::optional<Quad> want;
  } cases[] = {
      {"127.0.0.1", Quad{127, 0, 0, 1}},
      {"255.255.255.255", Quad{255, 255, 255, 255}},
      {"0.0.0.0", Quad{0, 0, 0, 0}},
      {"256.0.0.1", std::nullopt},   // part above 255
      {"127.0.0.01", std::nullopt},  // leading zero
      {"127.0.0", std::nullopt},     // three parts
      {"127.0.0.1.", std::nullopt},  // trailing dot
      {"127..0.1", std::nullopt},    // empty part
      {"1271.0.0.1", std::nullopt},  // four digits
      {"127.0.0.1x", std::nullopt},  // trailing text
      {"+1.0.0.1", std::nullopt},    // sign
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv4(c.text), c.want) << c.text;
}

TEST(Ascii, WholeDecimalNumbers) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> want_signed;
    std::optional<std::uint16_t> want_unsigned;
  } cases[] = {
      {"0", 0, 0},
      {"8787", 8787, 8787},
      {"007", 7, 7},                                  // leading zeros are digits
      {"65535", 65535, 65535},
      {"65536", 65536, std::nullopt},                 // too big for the type
      {"-1", -1, std::nullopt},                       // a sign only where the type has one
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},             // no white space either side
      {"1 ", std::nullopt, std::nullopt},
      {"12x", std::nullopt, std::nullopt},            // trailing text
      {"0x10", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},      // an Arabic-Indic digit is not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal<std::int64_t>(c.text), c.want_signed) << c.text;
    EXPECT_EQ(parse_decimal<std::uint16_t>(c.text), c.want_unsigned) << c.text;
  }
}

TEST(Ascii, HttpSpaceIsSpaceAndTabOnly) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {" \t/next\t ", "/next"},
      {"/a b", "/a b"},                       // inside is kept
      {"\v/next\f", "\v/next\f"},            // other ASCII white space is kept
      {"\r\n/next\r\n", "\r\n/next\r\n"},
      {"/next\u00a0", "/next\u00a0"},        // and so is Unicode's
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_http_space(c.text), c.want) << c.text;
}

// Text is decoded in one pass: in "%%41" the first "%" has no hex pair after it and is copied,
// then "%41" becomes "A". The "%00" row gives its length because a plain literal would end at the
// NUL.
TEST(Ascii, PercentDecoding) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"p%40ss%3Aw%2fd", "p@ss:w/d"},
      {"%e4%B8%AD", "\xe4\xb8\xad"},  // bytes, either case
      {"100%", "100%"},                // "%" at the end
      {"%4", "%4"},                    // one digit left
      {"%zz%4g", "%zz%4g"},            // not hex
      {"%%41", "%A"},                  // the first "%" stays, the second escapes
      {"%00", std::string_view("\0", 1)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tallowmere::ascii

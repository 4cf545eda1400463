/*
 * Checks base64 encoding and decoding against fixed pairs, then against each other. Decoding
 * ignores CR and LF wherever they stand but requires full padding, and a failure names a byte
 * offset that counts the line breaks too. The tests share no state.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base64 = tallowmere::base64;

// The two-byte row reaches both non-alphanumeric digits: fb ff splits into the six-bit values 62,
// 63 and 60, which are '+', '/' and '8', and one '=' fills the group.
TEST(Base64, EncodesWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {std::string("\x00\x00\x00", 3), "AAAA"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64::encode(bytes), text) << text;
}

// Leftover bits in the last digit are dropped, not checked: 'g' is 32 and 'h' is 33, and after "Z"
// only their top two bits count, so "Zg==" and "Zh==" both give "f".
TEST(Base64, DecodesStandardText) {
  struct Case {
    const char* what;
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"no padding needed", "Zm9vYmFy", "foobar"},
      {"one padding", "Zm9vYmE=", "fooba"},
      {"two padding", "Zm9vYg==", "foob"},
      {"both alphabet extras", "+/8=", "\xfb\xff"},
      {"CR LF inside", "Zm9v\r\nYmFy", "foobar"},
      {"line breaks at the ends", "\n\rZm9vYg==\r\n", "foob"},
      {"line break between the padding", "Zm9vYg=\n=", "foob"},
      {"line break in a group", "Zm\n9v", "foo"},
      {"non-zero unused bits, one byte", "Zh==", "f"},
      {"non-zero unused bits, two bytes", "Zm9=", "fo"},
  };
  for (const auto& c : cases) {
    const auto decoded = base64::decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, c.bytes) << c.what;
  }
}

// When the text ends before any padding, the expected offset is the text length minus the digits
// of the open group: "Zm9vYg" gives 6 - 2 = 4, and "Zm9\n" gives 4 - 3 = 1 because the line break
// counts in the length.
TEST(Base64, RejectsWithTheOffendingOffset) {
  struct Case {
    const char* what;
    std::string text;
    int offset;
  };
  const std::vector<Case> cases = {
      {"space inside", "Zm9v YmFy", 4},
      {"tab inside", "Zm9v\tYmFy", 4},
      {"leading space", " Zm9v", 0},
      {"URL alphabet", "Zm-_", 2},
      {"non-ASCII", "Zm9v\xc3\xa9", 4},
      {"missing padding of two", "Zg", 0},
      {"missing padding after a group", "Zm9vYg", 4},
      {"missing second padding", "Zg=", 3},
      {"missing padding of one", "Zm9", 0},
      {"text ends in a group after a line break", "Zm9\n", 1},
      {"43-character key", std::string(40, 'A') + "AAA", 40},
      {"padding too early", "Z===", 1},
      {"padding only", "====", 0},
      {"second padding replaced", "Zg=x", 2},
      {"data after padding", "Zg==Zg==", 4},
      {"data after padding and a line break", "Zm9vYg==\nx", 9},
      {"padding after a full group", "Zm9vYmFy=", 8},
  };
  for (const auto& c : cases) {
    const auto decoded = base64::decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error().message(), "illegal base64 data at input byte " + std::to_string(c.offset)) << c.what;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The lengths leave remainders of 0, 1 and 2 when divided by 3, so each padding form occurs;
  // only the last length covers all 256 values.
  for (std::size_t length : {0u, 1u, 2u, 3u, 31u, 32u, 64u, 256u}) {
    const std::string piece = bytes.substr(0, length);
    const auto decoded = base64::decode(base64::encode(piece));
    ASSERT_TRUE(decoded.has_value()) << length;
    EXPECT_EQ(*decoded, piece) << length;
  }
}

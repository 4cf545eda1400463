// The claim page's QR code: libqrencode's symbol read the right way round.
#include "launcher/qr_code.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tallowmere::launcher {
namespace {

// The 7x7 finder pattern whose top-left module is (x, y): a dark ring, a
// light ring, a dark 3x3 core.
bool finder_at(const QrCode& code, int x, int y) {
  for (int dy = 0; dy < 7; ++dy) {
    for (int dx = 0; dx < 7; ++dx) {
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      if (code.dark(x + dx, y + dy) != (ring != 2)) return false;
    }
  }
  return true;
}

TEST(QrCode, SymbolsOfClaimAddresses) {
  const struct {
    const char* text;
    int size;  // by the capacity of byte mode at level M
  } cases[] = {
      {"https://x.io", 21},                                     // 12 bytes: version 1 (up to 14)
      {"http://127.0.0.1:8787/app", 25},                        // 25 bytes: version 2 (up to 26)
      {"https://tallowmere.example.com/pi/claim/app?x=1", 33},  // 47 bytes: version 4 (up to 62)
  };
  for (const auto& c : cases) {
    auto code = QrCode::encode(c.text);
    ASSERT_TRUE(code) << c.text << ": " << code.error().message();
    const int n = code->size();
    ASSERT_EQ(n, c.size) << c.text;
    // The three finder patterns, the timing pattern between them, and the
    // dark module beside the lower-left finder.
    EXPECT_TRUE(finder_at(*code, 0, 0)) << c.text;
    EXPECT_TRUE(finder_at(*code, n - 7, 0)) << c.text;
    EXPECT_TRUE(finder_at(*code, 0, n - 7)) << c.text;
    EXPECT_FALSE(finder_at(*code, n - 7, n - 7)) << c.text;
    for (int i = 8; i < n - 8; ++i) {
      EXPECT_EQ(code->dark(i, 6), i % 2 == 0) << c.text << " row 6, column " << i;
      EXPECT_EQ(code->dark(6, i), i % 2 == 0) << c.text << " column 6, row " << i;
    }
    EXPECT_TRUE(code->dark(8, n - 8)) << c.text;
  }
}

TEST(QrCode, TextsItCannotEncode) {
  EXPECT_FALSE(QrCode::encode(""));
  const auto too_long = QrCode::encode(std::string(3000, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().message().find("too long"), std::string::npos) << too_long.error().message();
}

}  // namespace
}  // namespace tallowmere::launcher

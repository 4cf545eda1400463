/*
 * Seals and reopens a value through the calls that take no machine id, and checks the refusal of
 * empty input in both directions.
 */
#include "agent/seal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tallowmere::agent::protect;
using tallowmere::agent::unprotect;
using namespace std::string_literals;

TEST(Seal, RoundTripOnThisComputer) {
  // The s suffix keeps the zero byte and what follows it; a plain C string would end there.
  const std::string plain = "agent-token \x00\xff 令牌"s;
  const auto sealed = protect(plain);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  EXPECT_EQ(sealed->find("agent-token"), std::string::npos);
  const auto opened = unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, plain);

  const auto again = protect(plain);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *sealed) << "each seal is randomised";
}

// The two directions have different messages, so a caller can tell which side was handed nothing.
TEST(Seal, EmptyInputIsRefused) {
  const auto sealed = protect("");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().message(), "待加密内容为空");
  const auto opened = unprotect("");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "密文为空");
}

}  // namespace

#include "agent/seal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tallowmere::agent::protect;
using tallowmere::agent::seal_for_machine;
using tallowmere::agent::unprotect;
using tallowmere::agent::unseal_for_machine;
using namespace std::string_literals;

constexpr char kMachineA[] = "3d1219c7c4c5404aaa1f6d2a48adfda4";
constexpr char kMachineB[] = "3d1219c7c4c5404aaa1f6d2a48adfda5";

TEST(Seal, RoundTripOnThisComputer) {
  const std::string plain = "agent-token \x00\xff 令牌"s;
  const auto sealed = protect(plain);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  EXPECT_EQ(sealed->find("agent-token"), std::string::npos);
  const auto opened = unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, plain);

  const auto again = protect(plain);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *sealed) << "each seal takes a fresh nonce";
}

TEST(Seal, EmptyInputIsRefused) {
  const auto sealed = protect("");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().message(), "待加密内容为空");
  const auto opened = unprotect("");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "密文为空");
}

TEST(Seal, OtherMachineCannotUnseal) {
  const auto sealed = seal_for_machine(kMachineA, "tok");
  ASSERT_TRUE(sealed.has_value());
  const auto same = unseal_for_machine(kMachineA, *sealed);
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(*same, "tok");

  const auto other = unseal_for_machine(kMachineB, *sealed);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "unseal: the value was not sealed on this computer or has been altered");
}

TEST(Seal, AnyChangedByteFails) {
  const std::string plain = "token-1234";
  const auto sealed = seal_for_machine(kMachineA, plain);
  ASSERT_TRUE(sealed.has_value());
  // version, nonce, ciphertext and tag
  ASSERT_EQ(sealed->size(), 1 + 12 + plain.size() + 16);
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string tampered = *sealed;
    tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
    EXPECT_FALSE(unseal_for_machine(kMachineA, tampered).has_value()) << "byte " << i;
  }
  EXPECT_FALSE(unseal_for_machine(kMachineA, sealed->substr(0, sealed->size() - 1)).has_value()) << "cut short";
  EXPECT_FALSE(unseal_for_machine(kMachineA, *sealed + "x").has_value()) << "extended";
  EXPECT_FALSE(unseal_for_machine(kMachineA, std::string(28, '\x01')).has_value()) << "shorter than nonce and tag";
  EXPECT_FALSE(unseal_for_machine(kMachineA, std::string(29, '\x01')).has_value()) << "empty text, forged tag";
}

}  // namespace

/*
 * Seals a text under one machine id, then tries to open it with that id, with another id and after
 * damage. The id is passed in as an argument, so one computer can play two machines.
 */
#include "agent/seal_linux.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tallowmere::agent::seal_for_machine;
using tallowmere::agent::unseal_for_machine;

// The ids differ in the last digit alone, so a key drawn from only the front of the id would
// wrongly open on both.
constexpr char kMachineA[] = "3d1219c7c4c5404aaa1f6d2a48adfda4";
constexpr char kMachineB[] = "3d1219c7c4c5404aaa1f6d2a48adfda5";

TEST(MachineSeal, OtherMachineCannotUnseal) {
  const auto sealed = seal_for_machine(kMachineA, "tok");
  ASSERT_TRUE(sealed.has_value());
  const auto same = unseal_for_machine(kMachineA, *sealed);
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(*same, "tok");

  const auto other = unseal_for_machine(kMachineB, *sealed);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "unseal: the value was not sealed on this computer or has been altered");
}

TEST(MachineSeal, AnyChangedByteFails) {
  const std::string plain = "token-1234";
  const auto sealed = seal_for_machine(kMachineA, plain);
  ASSERT_TRUE(sealed.has_value());
  // version, nonce, ciphertext and tag
  ASSERT_EQ(sealed->size(), 1 + 12 + plain.size() + 16);
  // With 10 bytes of text this flips the lowest bit of 1 + 12 + 10 + 16 = 39 bytes in turn,
  // version and nonce included.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string tampered = *sealed;
    tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
    EXPECT_FALSE(unseal_for_machine(kMachineA, tampered).has_value()) << "byte " << i;
  }
  EXPECT_FALSE(unseal_for_machine(kMachineA, sealed->substr(0, sealed->size() - 1)).has_value()) << "cut short";
  EXPECT_FALSE(unseal_for_machine(kMachineA, *sealed + "x").has_value()) << "extended";
  // 28 bytes are one short of version, nonce and tag (1 + 12 + 16 = 29).
  EXPECT_FALSE(unseal_for_machine(kMachineA, std::string(28, '\x01')).has_value()) << "shorter than nonce and tag";
  EXPECT_FALSE(unseal_for_machine(kMachineA, std::string(29, '\x01')).has_value()) << "empty text, forged tag";
}

}  // namespace

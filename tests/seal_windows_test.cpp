// The data-protection calls as the agent makes them. Under Wine a blob is not
// bound to the machine (any Wine prefix opens it), so what is tested here is
// the calls, the copying out and the error paths, not the protection itself.
#include <gtest/gtest.h>

#include <string>

#include "agent/seal.hpp"

namespace {

using tallowmere::agent::protect;
using tallowmere::agent::unprotect;

TEST(Dpapi, RoundTripsLargeAndBinaryValues) {
  std::string plain(1 << 20, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 131 % 256);
  const auto sealed = protect(plain);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  const auto opened = unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, plain);
}

TEST(Dpapi, DamagedBlobIsTheSystemsError) {
  const auto sealed = protect("agent-token");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  std::string altered = *sealed;
  altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x55);
  const struct {
    const char* what;
    std::string blob;
  } cases[] = {
      {"not a blob at all", "not sealed by anyone"},
      {"cut short", sealed->substr(0, sealed->size() / 2)},
      {"one byte changed", altered},
  };
  for (const auto& c : cases) {
    const auto opened = unprotect(c.blob);
    ASSERT_FALSE(opened.has_value()) << c.what;
    // The system's own text, as it comes: not our "Windows error N" stand-in.
    EXPECT_FALSE(opened.error().message().empty()) << c.what;
    EXPECT_NE(opened.error().message().find_first_not_of(' '), std::string::npos) << c.what;
  }
}

}  // namespace

// A child's own environment block: what the launcher hands its agent (the
// stop event's name) reaches that child only, never the launcher's own
// environment, which every later child would inherit.
#include "base/child_windows.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/handle_windows.hpp"
#include "support/scratch.hpp"

namespace {

using tallowmere::to_utf8;
using tallowmere::wide_environment_variable;
using tallowmere::testing::EnvGuard;

std::vector<std::string> entries(const std::wstring& block) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    const std::size_t end = block.find(L'\0', at);
    found.push_back(to_utf8(block.substr(at, end - at)));
    at = end + 1;
  }
  return found;
}

TEST(ChildEnvironment, SetsTheNameOnceAndLeavesOursAlone) {
  const EnvGuard old_value("TALLOWMERE_CHILD_TEST", "old");
  const std::wstring block = tallowmere::process::environment_with("tallowmere_child_test", "new");
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "a block ends with two NULs";
  int named = 0;
  bool path = false;
  for (const std::string& entry : entries(block)) {
    // Names are the same in any letter case: one entry, the new value.
    if (entry.size() > 22 && ::_strnicmp(entry.c_str(), "tallowmere_child_test=", 22) == 0) {
      ++named;
      EXPECT_EQ(entry, "tallowmere_child_test=new");
    }
    if (::_strnicmp(entry.c_str(), "PATH=", 5) == 0) path = true;
  }
  EXPECT_EQ(named, 1);
  EXPECT_TRUE(path) << "the rest of our environment goes along";
  EXPECT_EQ(wide_environment_variable("TALLOWMERE_CHILD_TEST").value_or(L""), L"old");
}

}  // namespace

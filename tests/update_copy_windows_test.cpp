// The copy of the launcher that --update installs from: made beside the
// downloads, byte for byte the running program (so its Authenticode
// signature comes along), under the name the clean-up knows.
#include "launcher/update_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/handle_windows.hpp"
#include "base/paths.hpp"
#include "launcher/tray_updates.hpp"
#include "support/temp_dir.hpp"

namespace tallowmere::launcher {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(UpdateCopyWindows, IsTheRunningProgramByteForByte) {
  const TempDir dir;
  const std::string name = update_copy_name(::GetCurrentProcessId());
  // An earlier copy of that name (a process ID used again) is replaced.
  ASSERT_TRUE(write_text(dir.file(name), "left over"));
  const auto copy = copy_own_program(dir.path());
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(paths::to_utf8(paths::from_utf8(*copy).filename()), name);
  EXPECT_TRUE(is_update_copy(name));
  const std::string own = read_text(to_utf8(own_program_path()));
  ASSERT_NE(own, "<missing>");
  EXPECT_GT(own.size(), 1024U);
  EXPECT_TRUE(read_text(*copy) == own) << "the copy differs from the running program";
}

TEST(UpdateCopyWindows, AFolderThatIsNotThereIsAnError) {
  const TempDir dir;
  const auto copy = copy_own_program(dir.file("missing"));
  ASSERT_FALSE(copy);
  EXPECT_NE(copy.error().message().find("CopyFileW"), std::string::npos) << copy.error().message();
}

}  // namespace
}  // namespace tallowmere::launcher

#include <gtest/gtest.h>

#include <string>

#include "base/handle_windows.hpp"
#include "launcher/rotating_log.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_text.hpp"

namespace {

using tallowmere::to_wide;
using tallowmere::UniqueHandle;
using tallowmere::launcher::RotatingLog;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;

// As another program holds agent.log: opened without sharing, so every
// append fails with a sharing violation until the handle is closed.
UniqueHandle hold(const std::string& path) {
  return UniqueHandle(::CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Held twice and let go each time: every line lands once, in order, none
// lost and none written again by the retries.
TEST(RotatingLogWindows, LinesHeldUpByAnotherProgramLandOnceWhenItLetsGo) {
  TempDir dir;
  auto log = RotatingLog::open(dir.path(), {});
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->write_output("one\n"));
  std::string expected = "one\n";
  for (int round = 0; round < 2; ++round) {
    const std::string n = std::to_string(round);
    {
      const UniqueHandle held = hold(dir.file("agent.log"));
      ASSERT_TRUE(held) << tallowmere::win32_text(::GetLastError());
      const auto blocked = log->write_output("held " + n + "\npart");
      ASSERT_FALSE(blocked);
      EXPECT_NE(blocked.error().message().find("agent.log"), std::string::npos) << blocked.error().message();
      EXPECT_FALSE(log->write_line("ours " + n));
      EXPECT_FALSE(log->write_output(" of a line " + n + "\n"));
      EXPECT_FALSE(log->catch_up());
      EXPECT_TRUE(log->behind());
    }
    EXPECT_TRUE(log->catch_up());
    EXPECT_FALSE(log->behind());
    EXPECT_TRUE(log->catch_up()) << "nothing left to write again";
    expected += "held " + n + "\nours " + n + "\npart of a line " + n + "\n";
  }
  ASSERT_TRUE(log->write_output("last\n"));
  EXPECT_EQ(tallowmere::testing::lf_text(read_text(dir.file("agent.log")), "agent.log"), expected + "last\n");
}

}  // namespace

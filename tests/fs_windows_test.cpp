#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/handle_windows.hpp"
#include "base/paths.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = tallowmere::fs;
using tallowmere::UniqueHandle;
using tallowmere::to_wide;
using tallowmere::paths::from_utf8;
using tallowmere::paths::to_utf8;

// The names in `dir`, read through the UTF-16 calls.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(from_utf8(dir))) {
    names.push_back(to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Opens `path` the way a virus scanner might: nobody may delete or replace
// it while the handle is open.
UniqueHandle hold(const std::string& path) {
  return UniqueHandle(::CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string read(const std::string& path) {
  auto content = fs::read_file_if_exists(path);
  if (!content) return "<error " + content.error().message() + ">";
  return *content ? **content : "<missing>";
}

class FsWindows : public ::testing::Test {
 protected:
  tallowmere::testing::TempDir temp_;
  // A user folder in Chinese with a blank in it, as on a real machine.
  const std::string dir_ = temp_.path() + "\\用户 张三\\Tallowmere";
  const std::string target_ = dir_ + "\\agent.json";
};

TEST_F(FsWindows, SavesAndReplacesUnderAChineseFolderLeavingNoTemporaryFile) {
  ASSERT_TRUE(fs::make_dirs(dir_, 0700).has_value());
  ASSERT_TRUE(fs::make_dirs(dir_, 0700).has_value()) << "an existing folder is fine";
  ASSERT_TRUE(fs::replace_file_synced(target_, "first", 0600).has_value());
  const auto replaced = fs::replace_file_synced(target_, "second {\"名\": 1}", 0600);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(read(target_), "second {\"名\": 1}");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"agent.json"});
  const DWORD attributes = ::GetFileAttributesW(to_wide(target_).c_str());
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u) << "0600 is not read-only";
}

TEST_F(FsWindows, ReplaceWaitsForAShortHoldOnTheTarget) {
  ASSERT_TRUE(fs::make_dirs(dir_, 0700).has_value());
  ASSERT_TRUE(fs::replace_file_synced(target_, "old", 0600).has_value());
  UniqueHandle held = hold(target_);
  ASSERT_TRUE(held);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    held.reset();
  });
  const auto replaced = fs::replace_file_synced(target_, "new", 0600);
  release.join();
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(read(target_), "new");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"agent.json"});
}

TEST_F(FsWindows, ReplaceGivesUpOnALastingHoldAndKeepsTheOldFile) {
  ASSERT_TRUE(fs::make_dirs(dir_, 0700).has_value());
  ASSERT_TRUE(fs::replace_file_synced(target_, "old", 0600).has_value());
  UniqueHandle held = hold(target_);
  ASSERT_TRUE(held);
  const auto replaced = fs::replace_file_synced(target_, "new", 0600);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message().rfind("rename ", 0), 0u) << replaced.error().message();
  held.reset();
  EXPECT_EQ(read(target_), "old");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"agent.json"}) << "the temporary file is removed";
}

TEST_F(FsWindows, NewFileRefusesAnythingAtThePath) {
  ASSERT_TRUE(fs::make_dirs(dir_, 0700).has_value());
  ASSERT_TRUE(fs::write_new_file_synced(target_, "mine", 0600).has_value());
  const auto again = fs::write_new_file_synced(target_, "other", 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message().rfind("open " + target_ + ": ", 0), 0u) << again.error().message();
  EXPECT_EQ(read(target_), "mine") << "the existing file is untouched";
  EXPECT_FALSE(fs::write_new_file_synced(dir_, "x", 0600).has_value()) << "a folder at the path";
}

TEST_F(FsWindows, ReadTellsMissingFromUnreadable) {
  ASSERT_TRUE(fs::make_dirs(dir_, 0700).has_value());
  EXPECT_EQ(read(target_), "<missing>");
  EXPECT_EQ(read(dir_ + "\\no such folder\\agent.json"), "<missing>");
  EXPECT_EQ(read(dir_), "<error read " + dir_ + ": is a directory>");
}

TEST_F(FsWindows, ModeWithoutOwnerWriteIsReadOnlyAndStillRemovable) {
  ASSERT_TRUE(fs::make_dirs(dir_, 0700).has_value());
  ASSERT_TRUE(fs::write_file_synced(target_, "x", 0400).has_value());
  const DWORD attributes = ::GetFileAttributesW(to_wide(target_).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(fs::remove_file(target_).has_value());
  EXPECT_EQ(read(target_), "<missing>");
  EXPECT_FALSE(fs::remove_file(target_).has_value()) << "nothing left to remove";
}

}  // namespace

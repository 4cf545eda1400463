#include "base/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace {

using tallowmere::FileLock;
using tallowmere::lock_holder_pid;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;

// A second take in this same process meets the lock as another process
// would: the lock belongs to the open file, not to the process.
TEST(FileLock, OneHolderAtATimeAndFreeOnceItGoes) {
  TempDir dir;
  const std::string path = dir.file("agent.json.lock");
  std::optional<FileLock> first;
  {
    auto taken = FileLock::take(path);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    first.emplace(std::move(*taken));
  }
  const auto holder = lock_holder_pid(read_text(path));
  ASSERT_TRUE(holder.has_value()) << "the holder writes its process ID: " << read_text(path);

  auto second = FileLock::take(path);
  ASSERT_FALSE(second.has_value());
  const auto* held = second.error().find<FileLock::Held>();
  ASSERT_NE(held, nullptr) << second.error().message();
  EXPECT_EQ(held->pid, holder);

  first.reset();
  auto third = FileLock::take(path);
  EXPECT_TRUE(third.has_value()) << third.error().message();
}

TEST(FileLock, WhatCannotBeLockedIsAPlainError) {
  TempDir dir;
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a folder", dir.path()},
      {"in a folder that does not exist", dir.file("missing/agent.json.lock")},
  };
  for (const auto& c : cases) {
    auto taken = FileLock::take(c.path);
    ASSERT_FALSE(taken.has_value()) << c.what;
    EXPECT_EQ(taken.error().find<FileLock::Held>(), nullptr) << c.what << ": " << taken.error().message();
  }
}

TEST(FileLock, ReadsTheHolderFromTheFile) {
  const struct {
    const char* text;
    std::optional<std::int64_t> pid;
  } cases[] = {
      {"1234\n", 1234},        {"1234", 1234},
      {"1234\r\n", 1234},      {"", std::nullopt},
      {"\n", std::nullopt},    {"0\n", std::nullopt},  // no process has it
      {"-5\n", std::nullopt},  {"12 34\n", std::nullopt},
      {"12x\n", std::nullopt}, {"99999999999999999999\n", std::nullopt},  // past 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(lock_holder_pid(c.text), c.pid) << '"' << c.text << '"';
}

}  // namespace

// File calls whose contract is the same on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = tallowmere::fs;
using tallowmere::paths::from_utf8;
using tallowmere::paths::to_utf8;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(from_utf8(dir)))
    names.push_back(to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Fs, CreateMakesANewFileAndNeverReplacesWhatIsThere) {
  const struct {
    const char* what;
    std::function<void(const std::string& target)> before;
    bool created;
    std::string content;  // at the target afterwards; empty for a folder
  } cases[] = {
      {"nothing there", [](const std::string&) {}, true, "new key"},
      {"a file there",
       [](const std::string& target) { ASSERT_TRUE(tallowmere::testing::write_text(target, "old key")); },
       false, "old key"},
      {"a folder there", [](const std::string& target) { std::filesystem::create_directory(from_utf8(target)); },
       false, ""},
  };
  for (const auto& c : cases) {
    tallowmere::testing::TempDir temp;
    const std::string target = temp.file("key.pem");
    c.before(target);
    const auto created = fs::create_file_synced(target, "new key", 0600);
    ASSERT_TRUE(created) << c.what << ": " << created.error().message();
    EXPECT_EQ(*created, c.created) << c.what;
    if (!c.content.empty()) {
      EXPECT_EQ(tallowmere::testing::read_text(target), c.content) << c.what;
    }
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"key.pem"}) << c.what << ": no temporary file left";
  }
}

TEST(Fs, ReplaceSwapsTheWholeFileWithOrWithoutAFlush) {
  for (const fs::Flush flush : {fs::Flush::to_disk, fs::Flush::left_to_the_system}) {
    const char* what = flush == fs::Flush::to_disk ? "flushed" : "left to the system";
    tallowmere::testing::TempDir temp;
    const std::string target = temp.file("status.json");
    ASSERT_TRUE(tallowmere::testing::write_text(target, "old and longer"));
    ASSERT_TRUE(fs::replace_file(target, "new", 0600, flush)) << what;
    EXPECT_EQ(tallowmere::testing::read_text(target), "new") << what;
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"status.json"}) << what << ": no temporary file left";
    // A folder in the way: the save fails and takes its temporary file away.
    const std::string folder = temp.file("held");
    std::filesystem::create_directory(from_utf8(folder));
    std::filesystem::create_directory(from_utf8(folder + "/inside"));
    EXPECT_FALSE(fs::replace_file(folder, "x", 0600, flush)) << what;
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"held", "status.json"})) << what;
  }
}

TEST(Fs, ReadGivesTheWholeFileUpToItsLimit) {
  // Sizes around the first read (the file's size and a byte) and the chunks after it.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                                 std::size_t{16385}, std::size_t{100000}}) {
    tallowmere::testing::TempDir temp;
    const std::string path = temp.file("agent.json");
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(tallowmere::testing::write_text(path, content));
    const auto whole = fs::read_file_if_exists(path);
    ASSERT_TRUE(whole && *whole) << size;
    EXPECT_EQ(**whole, content) << size;
    const auto at_limit = fs::read_file_if_exists(path, size);
    ASSERT_TRUE(at_limit && *at_limit) << size;
    EXPECT_EQ(at_limit->value().size(), size);
    if (size > 0) {
      EXPECT_FALSE(fs::read_file_if_exists(path, size - 1)) << size << ": past the limit";
    }
  }
  tallowmere::testing::TempDir temp;
  const auto missing = fs::read_file_if_exists(temp.file("none.json"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace

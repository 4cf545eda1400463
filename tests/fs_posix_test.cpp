// Reading files whose size the system does not tell in advance.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.hpp"

namespace {

namespace fs = tallowmere::fs;

TEST(FsPosix, ReadGivesAllOfAFileWhoseStatedSizeIsZero) {
  // /proc files state a size of 0 and hold more: the reads go on to the end.
  const auto maps = fs::read_file_if_exists("/proc/self/maps");
  ASSERT_TRUE(maps && *maps);
  EXPECT_GT(maps->value().size(), 1000u);
  EXPECT_TRUE(maps->value().ends_with('\n'));
  EXPECT_NE(maps->value().find("[stack]"), std::string::npos);
}

}  // namespace

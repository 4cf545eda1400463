/*
 * Checks who releases a handle held by UniqueResource, and how often. The owners are built on
 * traits whose close() appends the handle to one list shared by the tests, so a test lets its
 * owners go out of scope and then compares the list, order included. The fixture empties that list
 * before each test.
 */
#include "base/c_handle.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tallowmere {
namespace {

// A handle whose "none" is -1 and 0 is a real one, as with descriptors;
// every release is recorded.
std::vector<int> released;

struct CountedTraits {
  using type = int;
  static constexpr int invalid() { return -1; }
  static bool valid(int handle) { return handle >= 0; }
  static int close(int handle) {
    released.push_back(handle);
    return handle == 13 ? -1 : 0;  // 13 fails its release, as a delayed write error would
  }
};
using Counted = UniqueResource<CountedTraits>;

class UniqueResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { released.clear(); }
};

TEST_F(UniqueResourceTest, ReleasesEachHandleOnceAndNeverTheInvalidOne) {
  {
    const Counted empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), -1);
    const Counted zero(0);
    EXPECT_TRUE(zero) << "0 is a handle, not \"none\"";
  }
  EXPECT_EQ(released, std::vector<int>{0});

  released.clear();
  {
    Counted a(1);
    Counted b(std::move(a));
    EXPECT_FALSE(a) << "a moved-from owner holds nothing";
    Counted c(2);
    c = std::move(b);  // 2 goes now, 1 moves on
    EXPECT_EQ(released, std::vector<int>{2});
    c.reset(3);
    EXPECT_EQ(released, (std::vector<int>{2, 1}));
  }
  // The end of the scope adds only 3, which c still owns; a and b were emptied by their moves and
  // release nothing.
  EXPECT_EQ(released, (std::vector<int>{2, 1, 3}));
}

TEST_F(UniqueResourceTest, ReleaseGivesUpAndCloseReports) {
  {
    Counted kept(4);
    EXPECT_EQ(kept.release(), 4);
    EXPECT_FALSE(kept);
  }
  EXPECT_TRUE(released.empty()) << "a released handle is the caller's";

  {
    Counted failing(13);
    EXPECT_EQ(failing.close(), -1) << "close() hands on the release's own result";
    // The owner is empty even though the release failed, so its destructor does not try 13 a
    // second time.
    EXPECT_FALSE(failing);
    Counted fine(5);
    EXPECT_EQ(fine.close(), 0);
  }
  EXPECT_EQ(released, (std::vector<int>{13, 5})) << "closed once, not again when the owners go";
}

}  // namespace
}  // namespace tallowmere

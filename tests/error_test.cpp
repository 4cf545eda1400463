/*
 * Checks that an error's identity and typed payload can be found from any wrapper around it, but
 * not from cause to wrapper.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <string>

using tallowmere::Error;

namespace {

// Payloads of a higher layer, unknown to base.
struct Rejection {
  int code = 0;
};
// Same layout as Rejection, so only the type can tell the two apart.
struct OtherRejection {
  int code = 0;
};

}  // namespace

TEST(Error, PayloadsAndIdentityAreFoundThroughWrapping) {
  static const Error gone("gone");
  const Error wrapped = Error::wrap("outer：gone", gone);
  EXPECT_TRUE(wrapped.is(gone));
  EXPECT_TRUE(gone.is(gone));
  EXPECT_FALSE(Error("gone").is(gone)) << "same text is not the same error";
  EXPECT_FALSE(gone.is(wrapped)) << "a cause is not its wrapper";

  const Error rejected = Error::with_payload("rejected", Rejection{7});
  EXPECT_EQ(rejected.message(), "rejected");
  // Two wrappers lie above the payload, so the search must follow the whole chain of causes.
  const Error outer = Error::wrap("x: " + rejected.message(), Error::wrap("y", rejected));
  ASSERT_NE(outer.find<Rejection>(), nullptr);
  EXPECT_EQ(outer.find<Rejection>()->code, 7);
  EXPECT_EQ(outer.find<OtherRejection>(), nullptr) << "a payload is found by its type only";
  EXPECT_EQ(Error("plain").find<Rejection>(), nullptr);

  const Error nearest = Error::wrap("z", Error::with_payload("inner", Rejection{2}));
  const Error both = Error::with_payload("top", Rejection{1});
  // The wrapper "z" has no payload and yields its cause's 2, while "top" yields its own 1.
  EXPECT_EQ(nearest.find<Rejection>()->code, 2);
  EXPECT_EQ(both.find<Rejection>()->code, 1);
}

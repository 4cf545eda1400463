#include "base/error.hpp"

#include <gtest/gtest.h>

using tallowmere::ApiErrorInfo;
using tallowmere::Error;

TEST(Error, MarksAreFoundThroughWrapping) {
  const Error wrapped = Error::wrap("outer：agent unauthorized", Error::unauthorized());
  EXPECT_TRUE(wrapped.is_unauthorized());
  EXPECT_FALSE(Error("agent unauthorized").is_unauthorized()) << "same text is not the same error";

  const Error api = Error::api(ApiErrorInfo{409, "conflict", "already registered"});
  EXPECT_EQ(api.message(), "already registered (conflict)");
  const Error outer = Error::wrap("x: " + api.message(), api);
  ASSERT_NE(outer.api_error(), nullptr);
  EXPECT_EQ(outer.api_error()->status, 409);
  EXPECT_EQ(Error::api(ApiErrorInfo{502, "", "HTTP 502"}).message(), "HTTP 502");
  EXPECT_EQ(Error("plain").api_error(), nullptr);
}

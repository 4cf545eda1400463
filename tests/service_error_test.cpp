/*
 * Checks that an error keeps its kind when it is wrapped in another one, so callers can look for
 * the kind through the layers instead of comparing texts.
 */
#include "agent/service_error.hpp"

#include <gtest/gtest.h>

using tallowmere::Error;
using tallowmere::agent::api_error;
using tallowmere::agent::ApiErrorInfo;
using tallowmere::agent::find_api_error;
using tallowmere::agent::is_unauthorized;
using tallowmere::agent::unauthorized_error;

TEST(ServiceError, MarksAreFoundThroughWrapping) {
  const Error wrapped = Error::wrap("outer：agent unauthorized", unauthorized_error());
  EXPECT_TRUE(is_unauthorized(wrapped));
  EXPECT_FALSE(is_unauthorized(Error("agent unauthorized"))) << "same text is not the same error";

  const Error api = api_error(ApiErrorInfo{409, "conflict", "already registered"});
  EXPECT_EQ(api.message(), "already registered (conflict)");
  const Error outer = Error::wrap("x: " + api.message(), api);
  ASSERT_NE(find_api_error(outer), nullptr);
  EXPECT_EQ(find_api_error(outer)->status, 409);
  // With an empty code the message stands alone, without the brackets seen in "already registered
  // (conflict)".
  EXPECT_EQ(api_error(ApiErrorInfo{502, "", "HTTP 502"}).message(), "HTTP 502");
  // A null pointer means no such error was found, so callers test it before reading the status.
  EXPECT_EQ(find_api_error(Error("plain")), nullptr);
}

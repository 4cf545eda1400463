#include "base/cursor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tallowmere {
namespace {

// One read and what it gives; nothing when it fails.
using Read = std::function<std::optional<std::string_view>(Cursor&)>;

Read until(std::string_view delimiters) {
  return [delimiters](Cursor& c) { return std::optional(c.take_until(delimiters)); };
}
Read field(char separator) {
  return [separator](Cursor& c) { return std::optional(c.take_field(separator)); };
}
Read through(char delimiter) {
  return [delimiter](Cursor& c) { return c.take_through(delimiter); };
}
Read before_last(char delimiter) {
  return [delimiter](Cursor& c) { return c.take_before_last(delimiter); };
}
Read at_most(std::size_t count) {
  return [count](Cursor& c) { return std::optional(c.take_at_most(count)); };
}
Read skip(std::string_view prefix) {
  return [prefix](Cursor& c) { return c.skip(prefix) ? std::optional(prefix) : std::nullopt; };
}

// Each read on `text`: what it gives and what is left after it. A read that
// fails leaves everything unread.
TEST(Cursor, ReadsStopAtTheEnd) {
  const struct {
    const char* what;
    std::string_view text;
    Read read;
    std::optional<std::string_view> want;
    std::string_view left;
  } cases[] = {
      {"take_until stops before the delimiter", "host:80/x", until(":/"), "host", ":80/x"},
      {"take_until without a delimiter takes all", "host", until(":/"), "host", ""},
      {"take_until on empty text", "", until(":"), "", ""},
      {"take_field reads the separator", "a,b", field(','), "a", "b"},
      {"take_field of the last field", "b", field(','), "b", ""},
      {"take_field of a trailing separator", ",", field(','), "", ""},
      {"take_through keeps the delimiter", "[::1]:80", through(']'), "[::1]", ":80"},
      {"take_through as the last byte", "[::1]", through(']'), "[::1]", ""},
      {"take_through without the delimiter fails", "[::1", through(']'), std::nullopt, "[::1"},
      {"take_before_last splits at the last one", "a@b@host", before_last('@'), "a@b", "host"},
      {"take_before_last as the last byte", "user@", before_last('@'), "user", ""},
      {"take_before_last without the delimiter fails", "host", before_last('@'), std::nullopt, "host"},
      {"skip of a prefix", "//host", skip("//"), "//", "host"},
      {"skip longer than the text fails", "/", skip("//"), std::nullopt, "/"},
      {"skip of what is not there fails", "h//", skip("//"), std::nullopt, "h//"},
      {"take_at_most of fewer than are left", "\\u00e9", at_most(2), "\\u", "00e9"},
      {"take_at_most of more than are left takes the rest", "\\", at_most(2), "\\", ""},
      {"take_at_most on empty text", "", at_most(1), "", ""},
  };
  for (const auto& c : cases) {
    Cursor cursor(c.text);
    EXPECT_EQ(c.read(cursor), c.want) << c.what;
    EXPECT_EQ(cursor.rest(), c.left) << c.what;
    EXPECT_EQ(cursor.empty(), c.left.empty()) << c.what;
  }
}

TEST(Cursor, PeekPastTheEndIsNul) {
  const Cursor cursor("ab");
  EXPECT_EQ(cursor.peek(), 'a');
  EXPECT_EQ(cursor.peek(1), 'b');
  EXPECT_EQ(cursor.peek(2), '\0');
  EXPECT_EQ(cursor.peek(100), '\0');
  EXPECT_EQ(Cursor("").peek(), '\0');
}

TEST(Cursor, ListOfFieldsEndsWithTheText) {
  Cursor fields("a,,b,");
  std::vector<std::string_view> seen;
  while (!fields.empty()) seen.push_back(fields.take_field(','));
  EXPECT_EQ(seen, (std::vector<std::string_view>{"a", "", "b"})) << "a trailing separator adds no field";
}

}  // namespace
}  // namespace tallowmere

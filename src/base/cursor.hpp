// A read position in text that no read can move past the end, after
// BoringSSL's CBS: each read takes what it names and moves on, or, where it
// can fail, fails whole and leaves the position where it was. Parsers take
// their pieces through it instead of slicing by hand-checked offsets.
//
//   Cursor in("user@host:80");
//   in.take_before_last('@');  // "user"; in.rest() is "host:80"
//   in.take_until(":");        // "host"
//   in.skip(":");              // true;   in.rest() is "80"
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tallowmere {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  /// What is left to read.
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

  /// The byte `ahead` bytes on, or '\0' past the end: a test of it fails
  /// there instead of reading what is not there.
  char peek(std::size_t ahead = 0) const { return ahead < rest_.size() ? rest_[ahead] : '\0'; }

  /// Reads `count` bytes, or all the rest when fewer are left.
  std::string_view take_at_most(std::size_t count) { return take(std::min(count, rest_.size())); }

  /// Reads `prefix` when the rest starts with it.
  bool skip(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  /// Reads up to the first of `delimiters`, which stays unread; all the rest
  /// when there is none.
  std::string_view take_until(std::string_view delimiters) {
    return take(std::min(rest_.find_first_of(delimiters), rest_.size()));
  }

  /// Reads up to the next `separator` and the separator too; all the rest
  /// when there is none. For lists: "a,b" gives "a", then "b".
  std::string_view take_field(char separator) {
    const std::string_view field = take_until(std::string_view(&separator, 1));
    skip(std::string_view(&separator, 1));
    return field;
  }

  /// Reads up to and including the first `delimiter`; nothing, and nothing
  /// read, when there is none.
  std::optional<std::string_view> take_through(char delimiter) {
    const auto at = rest_.find(delimiter);
    if (at == std::string_view::npos) return std::nullopt;
    return take(at + 1);
  }

  /// The text before the last `delimiter`, with the delimiter read too;
  /// nothing, and nothing read, when there is none.
  std::optional<std::string_view> take_before_last(char delimiter) {
    const auto at = rest_.rfind(delimiter);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view before = take(at);
    rest_.remove_prefix(1);
    return before;
  }

 private:
  // `size` is at most rest_.size(): every caller found it inside rest_.
  std::string_view take(std::size_t size) {
    const std::string_view taken = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return taken;
  }

  std::string_view rest_;
};

}  // namespace tallowmere

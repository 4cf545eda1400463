// Error values: a message, an optional wrapped cause and an optional typed
// payload that a higher layer defines and tests for (its own error kinds);
// base carries payloads without knowing them. Nothing is thrown across
// module boundaries; fallible calls return Result<T>.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tallowmere {

class Error {
 public:
  /// A plain error with the given message and no cause.
  explicit Error(std::string message);

  /// An error whose message already contains the cause's text (a "%w"
  /// format); the cause stays attached so marks are still found through it.
  static Error wrap(std::string message, Error cause);

  /// An error that carries `payload`, found again with find<P>() on it or
  /// on any error that wraps it.
  template <class P>
  static Error with_payload(std::string message, P payload) {
    return Error(std::move(message), std::make_shared<const P>(std::move(payload)), &payload_key<P>);
  }

  const std::string& message() const;
  /// The directly wrapped cause, or null.
  const Error* cause() const;

  /// The payload of type P of this error or of the first cause in its chain
  /// that has one, or null.
  template <class P>
  const P* find() const {
    return static_cast<const P*>(find_payload(&payload_key<P>));
  }
  /// True when this error or any cause in its chain is the very same error
  /// value as `target`: identity, not equal text.
  bool is(const Error& target) const;
  /// True when this is the very same error value as `other` (identity).
  bool same_as(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  // One address per payload type names it, with no need for RTTI.
  template <class P>
  static constexpr char payload_key = 0;

  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  Error(std::string message, std::shared_ptr<const void> payload, const void* key);
  const void* find_payload(const void* key) const;

  std::shared_ptr<const Node> node_;
};

/// The value of a fallible call, or its error. Must be used: a dropped Result
/// is a dropped error, so the compiler flags it; a discard that is meant goes
/// through ignore_error().
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

/// Drops the outcome of a call (a Result, a child process's Completion) on
/// purpose; `why` tells the reader why its error does not matter there:
///   ignore_error(remove_file(temp), "the write's error is the one to report");
template <class Outcome>
constexpr void ignore_error(const Outcome& /*outcome*/, std::string_view /*why*/) {}

/// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace tallowmere

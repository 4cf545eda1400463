// Error values: a message, an optional wrapped cause and the two marks that
// callers act on (the unauthorized error by identity, the API error by kind).
// Nothing is thrown across module boundaries; fallible calls return Result<T>.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tallowmere {

/// Fields of an error reply from the service (status 400 or above, not 401).
struct ApiErrorInfo {
  std::int64_t status = 0;
  std::string code;
  std::string message;
};

class Error {
 public:
  /// A plain error with the given message and no cause.
  explicit Error(std::string message);

  /// An error whose message already contains the cause's text (a "%w"
  /// format); the cause stays attached so marks are still found through it.
  static Error wrap(std::string message, Error cause);

  /// The API error kind; its message is "Message" or "Message (Code)".
  static Error api(ApiErrorInfo info);

  /// The process-wide "agent unauthorized" value, recognised by identity.
  static const Error& unauthorized();

  const std::string& message() const;
  /// The directly wrapped cause, or null.
  const Error* cause() const;

  /// True when this error or any cause in its chain is unauthorized().
  bool is_unauthorized() const;
  /// The first API error in the chain, or null.
  const ApiErrorInfo* api_error() const;
  /// True when this is the very same error value as `other` (identity).
  bool same_as(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

/// The value of a fallible call, or its error. Must be used: a dropped Result
/// is a dropped error, so the compiler flags it; a discard that is meant says
/// so with `(void)` and why.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

/// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace tallowmere

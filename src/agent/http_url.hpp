// Absolute URLs as the HTTP client uses them: parsed, resolved against a
// Location field and written back out, the same on every platform.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tallowmere::agent {

class Url {
 public:
  /// scheme "://" [userinfo "@"] host [":" port] [path] ["?" query], any
  /// scheme, a non-empty host; a fragment is dropped. The path loses its dot
  /// segments and is "/" when empty. Fails on spaces and control characters.
  static Result<Url> parse(std::string_view text);

  /// `reference` (a Location field) taken relative to this URL.
  Result<Url> resolve(std::string_view reference) const;

  std::string text() const;
  /// The URL for messages: a password is replaced by "xxxxx".
  std::string redacted() const;
  /// True when the userinfo holds a non-empty password.
  bool has_password() const;

  /// Lower case.
  const std::string& scheme() const { return scheme_; }
  /// Lower case, an IPv6 address without brackets.
  std::string host() const;
  /// The port as written, else the scheme's default (80, 443), else 0.
  std::uint16_t port() const;
  /// The port as written, if any.
  std::optional<std::uint16_t> explicit_port() const { return port_; }
  /// "user:password" as written (percent-encoded), or nothing.
  const std::optional<std::string>& userinfo() const { return userinfo_; }
  /// The user name and password of the userinfo, percent-decoded.
  std::optional<std::pair<std::string, std::string>> credentials() const;
  /// Path and query: what a request line names.
  std::string target() const;

 private:
  Url() = default;
  // The URL, or why it does not parse.
  [[nodiscard]] static std::expected<Url, std::string> parse_parts(std::string_view text);

  std::string scheme_;
  std::optional<std::string> userinfo_;
  std::string host_;  // as written, an IPv6 address in brackets
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
};

/// `url` as messages and the log show it: a password replaced by "xxxxx"
/// (Url::redacted), other text exactly as given. Text that is no URL is shown
/// as "(address)" when it may hold one.
std::string RedactedURL(const std::string& url);

}  // namespace tallowmere::agent

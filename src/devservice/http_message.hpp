// HTTP/1.1 messages as the devservice reads and writes them, apart from any
// socket: the request head with its limits, and the reply bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowmere::devservice {

struct HttpLimits {
  std::size_t max_head_bytes = 32 * 1024;  // request line and header fields
  std::size_t max_header_count = 100;
  std::size_t max_body_bytes = 1 << 20;
  // Whole-request deadlines, however the bytes trickle in.
  std::chrono::milliseconds idle_timeout{5'000};  // a kept-alive connection awaiting its next request
  std::chrono::milliseconds head_timeout{10'000};  // from a request's first byte to the end of its head
  std::chrono::milliseconds body_timeout{30'000};  // from the end of the head to the end of the body
  std::chrono::milliseconds write_timeout{10'000};
};

struct RequestHead {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::size_t content_length = 0;
  bool keep_alive = true;

  /// The first field named `lower_name`, empty when absent.
  std::string_view header(std::string_view lower_name) const;
};

/// Why a request cannot be served; answered with `status` and the connection closed.
struct HttpFailure {
  int status = 400;
  std::string code;
  std::string message;
};

/// Where the head in `received` ends (just past its blank line), or nullopt
/// while it is incomplete. Fails with 431 when the head outgrows the limits.
[[nodiscard]] std::expected<std::optional<std::size_t>, HttpFailure> find_head_end(std::string_view received,
                                                                     const HttpLimits& limits);

/// Parses a complete head (as delimited by find_head_end).
[[nodiscard]] std::expected<RequestHead, HttpFailure> parse_head(std::string_view head, const HttpLimits& limits);

/// The bytes of a reply; a reply to HEAD carries the length but no body.
std::string format_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body, bool head_only, bool keep_alive);

}  // namespace tallowmere::devservice

/*
 * Turns received bytes into a request head and a reply into bytes, keeping no state between calls.
 * A caller first passes its buffer to find_head_end() until that gives a length, then hands
 * exactly that many bytes to parse_head(), which applies the limits on field count and body size.
 * Failures come back as an HttpFailure with the status to answer; format_reply() builds the bytes
 * of a reply.
 */
#include "devservice/http_message.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.hpp"
#include "base/strings.hpp"

namespace tallowmere::devservice {
namespace {

constexpr std::string_view head_terminator = "\r\n\r\n";

std::unexpected<HttpFailure> bad(std::string message) {
  return std::unexpected(HttpFailure{400, "bad_request", std::move(message)});
}

std::unexpected<HttpFailure> too_large_head() {
  return std::unexpected(HttpFailure{431, "headers_too_large", "request header fields too large"});
}

bool is_token_char(char c) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         extra.find(c) != std::string_view::npos;
}

// A status missing from this list still gets a well-formed status line, with the placeholder
// "Status" as its phrase.
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::string_view RequestHead::header(std::string_view lower_name) const {
  // An exact comparison is enough because parse_head() stores names in lower case; a `lower_name`
  // with capitals finds nothing.
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return {};
}

std::expected<std::optional<std::size_t>, HttpFailure> find_head_end(std::string_view received,
                                                                     const HttpLimits& limits) {
  auto end = received.find(head_terminator);
  // A buffer of exactly max_head_bytes without a terminator still counts as incomplete, though any
  // further byte puts the head over the limit.
  if (end == std::string_view::npos) {
    if (received.size() > limits.max_head_bytes) return too_large_head();
    return std::nullopt;
  }
  if (end + head_terminator.size() > limits.max_head_bytes) return too_large_head();
  // The length includes the blank line: "GET / HTTP/1.1" is 14 characters, so the result is 18.
  // Bytes after that, such as the start of a body, are not counted.
  return end + head_terminator.size();
}

std::expected<RequestHead, HttpFailure> parse_head(std::string_view head, const HttpLimits& limits) {
  static constexpr std::array<std::string_view, 7> methods{"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  RequestHead out;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  head.remove_prefix(std::min(head.size(), line_end + 2));

  auto first_space = line.find(' ');
  auto last_space = line.rfind(' ');
  // Equal positions mean the line has a single space, as in "GET /", so a part is missing.
  if (first_space == std::string_view::npos || first_space == last_space) return bad("malformed request line");
  out.method = std::string(line.substr(0, first_space));
  std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  std::string_view version = line.substr(last_space + 1);
  if (std::find(methods.begin(), methods.end(), out.method) == methods.end())
    return bad("unsupported method");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad("unsupported HTTP version");
  if (!target.starts_with('/')) return bad("malformed request target");
  // The query is cut off before decoding, so an encoded question mark stays in the path:
  // "/a%3Fb?x=1" gives "/a?b".
  out.path = ascii::percent_decode(target.substr(0, target.find('?')));
  // The version sets the default, on for 1.1 and off for 1.0; a Connection field below can change
  // it.
  out.keep_alive = version == "HTTP/1.1";

  bool has_length = false;
  while (!head.empty()) {
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    head.remove_prefix(std::min(head.size(), line_end + 2));
    if (line.empty()) break;
    // Checked before the field is added, so with a limit of 100 the hundredth is accepted and the
    // next one gets 431.
    if (out.headers.size() == limits.max_header_count) return too_large_head();
    auto colon = line.find(':');
    // The name must be non-empty and made of token characters right up to the colon. That refuses
    // "Host : x", and also a folded continuation line, which starts with a space.
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), is_token_char))
      return bad("malformed header field");
    std::string name = ascii::to_lower(line.substr(0, colon));
    std::string_view value = strings::trim_space(line.substr(colon + 1));
    if (name == "content-length") {
      std::size_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // The whole value must be digits that fit a size_t, so "+5", "5, 5" and an overflowing
      // number fail. Repeats are compared as numbers, so "5" and "05" agree. has_length is needed
      // because content_length starts at 0: without it a first value of 5 would look like a
      // conflict.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          (has_length && length != out.content_length))
        return bad("invalid Content-Length");
      has_length = true;
      out.content_length = length;
    } else if (name == "transfer-encoding") {
      // Refused outright because a transfer-coded body marks its own end, while this parser
      // describes a body by content_length alone.
      return std::unexpected(HttpFailure{501, "not_implemented", "transfer codings are not supported"});
    } else if (name == "connection") {
      std::string lower = ascii::to_lower(value);
      if (lower.find("close") != std::string::npos) out.keep_alive = false;
      if (lower.find("keep-alive") != std::string::npos) out.keep_alive = true;
    }
    out.headers.emplace_back(std::move(name), std::string(value));
  }
  // Tested after the loop, so a malformed field anywhere in the head is reported ahead of the
  // size. A body of exactly max_body_bytes is accepted.
  if (out.content_length > limits.max_body_bytes)
    return std::unexpected(HttpFailure{413, "too_large", "request body too large"});
  return out;
}

// Content-Length and Connection are added after the caller's headers, so `headers` should not
// contain them. For a HEAD reply the caller still passes the full body, because its size gives the
// length.
std::string format_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body, bool head_only, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(reason(status)) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head_only) out += body;
  return out;
}

}  // namespace tallowmere::devservice

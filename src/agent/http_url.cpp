#include "agent/http_url.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/cursor.hpp"

namespace tallowmere::agent {

namespace {

using ascii::is_alpha;
using ascii::is_digit;
using ascii::is_hex_digit;

// The length of a leading scheme and its ":", or 0.
std::size_t scheme_length(std::string_view s) {
  // A scheme starts with a letter, so "1a:" gives 0. In "a/b:c" the scan stops at "/", which is no
  // colon, and the text counts as relative.
  if (s.empty() || !is_alpha(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return i < s.size() && s[i] == ':' ? i + 1 : 0;
}

bool has_junk(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as <= 0x20; the cast
    // keeps UTF-8 text from being refused.
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f;
  });
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string remove_dot_segments(std::string_view in) {
  // Moves one segment at a time from `in` to `out`. For "/a/b/../c", `out` grows to "/a/b", "/../"
  // shrinks it to "/a" and leaves "/c", and the result is "/a/c".
  std::string out;
  const auto drop_last = [&out] {
    const auto slash = out.rfind('/');
    // With nothing left to drop, the erase does nothing, so surplus ".." segments stop at the
    // root: "/../x" gives "/x".
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Two characters, not three: the second slash stays to open the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last();
    } else if (in == "/..") {
      in = "/";
      drop_last();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts after the first character, so a leading slash travels with its segment
      // and every pass consumes something.
      const auto end = in.find('/', 1);
      out.append(in.substr(0, end));
      in = end == std::string_view::npos ? std::string_view{} : in.substr(end);
    }
  }
  return out;
}

// Splits "path?query" (the fragment already gone).
std::pair<std::string_view, std::optional<std::string>> split_query(std::string_view s) {
  Cursor in(s);
  const std::string_view path = in.take_until("?");
  // No "?" and an empty query are different results: "/p" has no query, "/p?" has an empty one,
  // and target() writes its "?" back.
  if (!in.skip("?")) return {path, std::nullopt};
  return {path, std::string(in.rest())};
}

std::string_view without_fragment(std::string_view s) { return s.substr(0, s.find('#')); }

}  // namespace

std::expected<Url, std::string> Url::parse_parts(std::string_view text) {
  if (has_junk(text)) return std::unexpected("malformed input (space or control character)");
  const std::size_t scheme_end = scheme_length(text);
  if (scheme_end == 0) return std::unexpected("no scheme");
  Url url;
  url.scheme_ = ascii::to_lower(text.substr(0, scheme_end - 1));
  Cursor rest(without_fragment(text.substr(scheme_end)));
  if (!rest.skip("//")) return std::unexpected("no \"//\" after the scheme");

  Cursor authority(rest.take_until("/?"));
  if (const auto userinfo = authority.take_before_last('@')) url.userinfo_ = std::string(*userinfo);

  std::string_view host;
  if (authority.rest().starts_with('[')) {
    const auto bracketed = authority.take_through(']');
    if (!bracketed) return std::unexpected("bad IPv6 address");
    host = *bracketed;
    const std::string_view address = host.substr(1, host.size() - 2);
    if (address.find(':') == std::string_view::npos ||
        !std::all_of(address.begin(), address.end(), [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; })) {
      return std::unexpected("bad IPv6 address");
    }
    if (!authority.empty() && !authority.rest().starts_with(':')) return std::unexpected("bad IPv6 address");
  } else {
    host = authority.take_until(":");
    if (host.find_first_of("!{}[]\\$'\"^`*<>=;,+&()%") != std::string_view::npos) {
      return std::unexpected("bad host name");
    }
  }
  if (host.empty()) return std::unexpected("no host");
  url.host_ = std::string(host);
  // "host:" names no port.
  if (authority.skip(":") && !authority.empty()) {
    const auto port = ascii::parse_decimal<std::uint16_t>(authority.rest());
    if (!port) return std::unexpected("port is not a number from 0 to 65535");
    url.port_ = *port;
  }

  auto [path, query] = split_query(rest.rest());
  url.path_ = path.empty() ? "/" : remove_dot_segments(path);
  if (url.path_.empty()) url.path_ = "/";
  url.query_ = std::move(query);
  return url;
}

Result<Url> Url::parse(std::string_view text) {
  auto url = parse_parts(text);
  if (!url) return fail("parse \"" + std::string(text) + "\": " + url.error());
  return std::move(*url);
}

Result<Url> Url::resolve(std::string_view reference) const {
  const auto failed = [reference](const std::string& reason) {
    return fail("failed to parse Location header \"" + std::string(reference) + "\": " + reason);
  };
  if (has_junk(reference)) return failed("malformed input (space or control character)");
  const std::string_view ref = without_fragment(reference);
  // Starts as a copy, so a relative reference inherits scheme, userinfo, host and port; the two
  // parse_parts branches replace it whole.
  std::expected<Url, std::string> next = *this;
  if (scheme_length(ref) != 0) {
    next = parse_parts(ref);
  } else if (ref.starts_with("//")) {
    next = parse_parts(scheme_ + ":" + std::string(ref));
  } else {
    auto [path, query] = split_query(ref);
    // A reference without a path keeps the current one. "?b" replaces just the query, and "" or
    // "#x" changes nothing.
    if (path.empty()) {
      if (query) next->query_ = std::move(query);
    } else {
      // Everything after the last slash of the current path gives way: "/a/b" with "c" becomes
      // "/a/c".
      const std::string merged =
          path.starts_with('/') ? std::string(path) : path_.substr(0, path_.rfind('/') + 1) + std::string(path);
      next->path_ = remove_dot_segments(merged);
      if (next->path_.empty()) next->path_ = "/";
      // Assigned even when absent, so the old query does not carry over to a new path.
      next->query_ = std::move(query);
    }
  }
  if (!next) return failed(next.error());
  return std::move(*next);
}

std::string Url::text() const {
  std::string out = scheme_ + "://";
  if (userinfo_) out += *userinfo_ + "@";
  out += host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out + target();
}

bool Url::has_password() const {
  const auto colon = userinfo_ ? userinfo_->find(':') : std::string::npos;
  // "user:" has a colon but nothing after it, and counts as having no password.
  return colon != std::string::npos && colon + 1 < userinfo_->size();
}

std::string Url::redacted() const {
  if (!has_password()) return text();
  Url copy = *this;
  // Cutting at the first colon hides all of a password that itself contains colons: "u:p:q"
  // becomes "u:xxxxx".
  copy.userinfo_ = userinfo_->substr(0, userinfo_->find(':')) + ":xxxxx";
  return copy.text();
}

std::string RedactedURL(const std::string& url) {
  const auto parsed = Url::parse(url);
  if (!parsed) return url.find('@') == std::string::npos ? url : "(address)";
  // Without a password the text stays exactly as given.
  return parsed->has_password() ? parsed->redacted() : url;
}

std::string Url::host() const {
  std::string host = ascii::to_lower(host_);
  // Parsing accepts a leading "[" only with its closing "]" as the last character of the host, so
  // "[::1]" safely becomes "::1".
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  return host;
}

std::uint16_t Url::port() const {
  if (port_) return *port_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  return 0;
}

std::optional<std::pair<std::string, std::string>> Url::credentials() const {
  if (!userinfo_) return std::nullopt;
  const auto colon = userinfo_->find(':');
  // Split before decoding, so an encoded colon (%3A) in the user name does not end it. Without a
  // colon the whole userinfo is the user name and the password is empty.
  const std::string_view user = std::string_view(*userinfo_).substr(0, colon);
  const std::string_view password =
      colon == std::string::npos ? std::string_view{} : std::string_view(*userinfo_).substr(colon + 1);
  return std::pair{ascii::percent_decode(user), ascii::percent_decode(password)};
}

std::string Url::target() const { return query_ ? path_ + "?" + *query_ : path_; }

}  // namespace tallowmere::agent

// ASCII helpers for protocol text (schemes, host and header names, numbers,
// hex escapes, dotted quads). Bytes outside ASCII are never letters or digits.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere::ascii {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// The value of the hex digit `c` (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
/// `s` with its ASCII letters lower-cased.
std::string to_lower(std::string_view s);
/// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

/// `s` without HTTP's optional white space (spaces and horizontal tabs) at
/// both ends; other white space, ASCII or not, is kept.
std::string_view trim_http_space(std::string_view s);

/// `s` with each "%XX" (two hex digits) replaced by that byte; any other
/// "%" stays as it is.
std::string percent_decode(std::string_view s);

/// `s` read whole as a decimal number of type `T` (a leading '-' only for a
/// signed `T`); nothing when it is empty, holds anything else or does not
/// fit.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  T value{};
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

/// A dotted quad, each part 0-255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s);

}  // namespace tallowmere::ascii

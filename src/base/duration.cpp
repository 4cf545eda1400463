/*
 * Converts between text such as "1h30m" and a signed count of nanoseconds. Parsing reads number
 * and unit pairs from the front, each helper cutting what it read off the view it is given, and
 * sums them as an unsigned magnitude; the sign is applied at the end. Formatting runs the other
 * way, from the last character to the first, peeling digits off the magnitude. Both directions
 * work unsigned because the lowest count, -2^63, has a magnitude that no signed 64-bit value
 * holds.
 */
#include "base/duration.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/ascii.hpp"

namespace tallowmere {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  std::uint64_t nanoseconds;
};

// "µs" is U+00B5 MICRO SIGN, "μs" U+03BC GREEK SMALL LETTER MU.
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},
    {"\u03bcs", 1'000},
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

using ascii::is_digit;

Error invalid(std::string_view text) { return Error("invalid duration \"" + std::string(text) + "\""); }

// Leading [0-9]*; nullopt when it exceeds 2^63.
std::optional<std::uint64_t> leading_int(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    // Tested before multiplying so that x * 10 + 9 cannot wrap; a last digit that lands just past
    // 2^63 is caught by the second test.
    if (x > kSignBit / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kSignBit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Leading [0-9]* after a decimal point as value / scale. Digits beyond what
// 63 bits hold are consumed but dropped: they cannot change the result.
struct Fraction {
  std::uint64_t value = 0;
  double scale = 1;
};
Fraction leading_fraction(std::string_view& s) {
  Fraction f;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    // Digits after an overflow still advance i, so that the view ends up at the unit.
    if (overflow) continue;
    if (f.value > (kSignBit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = f.value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kSignBit) {
      overflow = true;
      continue;
    }
    f.value = y;
    f.scale *= 10;
  }
  s.remove_prefix(i);
  return f;
}

}  // namespace

Result<std::chrono::nanoseconds> parse_duration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is gone by now, so "-0" and "+0" pass too; "00" goes on and fails for want of a unit.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return fail(invalid(text));

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || is_digit(s[0]))) return fail(invalid(text));

    const std::size_t before_int = s.size();
    const auto whole = leading_int(s);
    if (!whole) return fail(invalid(text));
    std::uint64_t v = *whole;
    const bool has_int = s.size() != before_int;

    Fraction frac;
    bool has_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t before_frac = s.size();
      frac = leading_fraction(s);
      has_frac = s.size() != before_frac;
    }
    // One side of the point may be absent, as in "1.s" or ".5s", but not both.
    if (!has_int && !has_frac) return fail(invalid(text));

    // The unit runs to the next digit or point: "1ms" is looked up as "ms", not "m", and a blank
    // or inner minus sign ends up in an unknown unit name.
    std::size_t unit_end = 0;
    while (unit_end < s.size() && s[unit_end] != '.' && !is_digit(s[unit_end])) ++unit_end;
    if (unit_end == 0) return fail(Error("missing unit in duration \"" + std::string(text) + "\""));
    const std::string_view unit_name = s.substr(0, unit_end);
    s.remove_prefix(unit_end);

    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) {
      return fail(Error("unknown unit \"" + std::string(unit_name) + "\" in duration \"" + std::string(text) + "\""));
    }

    // Dividing the limit avoids a wrapping product; for hours, whole numbers above 2562047 are
    // refused.
    if (v > kSignBit / unit->nanoseconds) return fail(invalid(text));
    v *= unit->nanoseconds;
    // For "1.5h", value 5 and scale 10 add 5 * 360'000'000'000 to the 3'600'000'000'000 already in
    // v. The cast drops parts of a nanosecond, so "0.5ns" is zero.
    if (frac.value > 0) {
      // A double is exact enough here: the fraction of one hour is below 2^42 ns.
      v += static_cast<std::uint64_t>(static_cast<double>(frac.value) *
                                      (static_cast<double>(unit->nanoseconds) / frac.scale));
      if (v > kSignBit) return fail(invalid(text));
    }
    total += v;
    if (total > kSignBit) return fail(invalid(text));
  }
  // Wraps on purpose: 5s becomes 2^64 - 5'000'000'000, which converts to -5'000'000'000, and 2^63
  // becomes the lowest count.
  if (negative) return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
  if (total > kSignBit - 1) return fail(invalid(text));
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

namespace {

// Writes backwards into the tail of a buffer, like the digits of a number.
class Backwards {
 public:
  void put(char c) { buf_[--pos_] = c; }
  // Copies bytes last to first, so a multi-byte character such as "µ" comes out intact.
  void put(std::string_view s) {
    for (auto it = s.rbegin(); it != s.rend(); ++it) put(*it);
  }
  void integer(std::uint64_t v) {
    // The body runs at least once, so zero is written as "0".
    do {
      put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v > 0);
  }
  // Writes the last `precision` digits of v as a fraction without trailing
  // zeros (and without the point when all are zero); returns v / 10^precision.
  std::uint64_t fraction(std::uint64_t v, int precision) {
    bool printing = false;
    for (int i = 0; i < precision; ++i) {
      const std::uint64_t digit = v % 10;
      printing = printing || digit != 0;
      if (printing) put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (printing) put('.');
    return v;
  }
  std::string text() const { return std::string(buf_.data() + pos_, buf_.size() - pos_); }

 private:
  // put() checks no bounds; the longest text, "-2562047h47m16.854775808s", takes 25 characters.
  std::array<char, 40> buf_{};
  std::size_t pos_ = buf_.size();
};

}  // namespace

std::string format_duration(std::chrono::nanoseconds value) {
  const std::int64_t count = value.count();
  const bool negative = count < 0;
  std::uint64_t u = static_cast<std::uint64_t>(count);
  // Negated after the conversion to unsigned, since negating the lowest count as a signed value
  // would overflow.
  if (negative) u = 0 - u;

  Backwards out;
  out.put('s');
  if (u < 1'000'000'000) {
    // Below one second the unit shrinks instead: "1.2ms", "7µs", "3ns".
    int precision = 0;
    if (u == 0) return "0s";
    if (u < 1'000) {
      out.put('n');
    } else if (u < 1'000'000) {
      precision = 3;
      out.put("\u00b5");
    } else {
      precision = 6;
      out.put('m');
    }
    u = out.fraction(u, precision);
    out.integer(u);
  } else {
    // For 90'000'000'000 this leaves 90 and writes no fraction; then come "30", "m" and "1",
    // giving "1m30s".
    u = out.fraction(u, 9);
    out.integer(u % 60);
    u /= 60;
    if (u > 0) {
      out.put('m');
      out.integer(u % 60);
      u /= 60;
      if (u > 0) {
        out.put('h');
        out.integer(u);
      }
    }
  }
  if (negative) out.put('-');
  return out.text();
}

}  // namespace tallowmere

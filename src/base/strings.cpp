#include "base/strings.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/unicode_tables.hpp"

namespace tallowmere::strings {

namespace {

constexpr char lower_hex[] = "0123456789abcdef";
constexpr char32_t replacement = 0xFFFD;

bool is_control(char32_t c) { return c < U' ' || (c >= 0x7F && c <= 0x9F); }

// Fixed width, highest digit first: 0x1F with 4 digits gives "001f". Bits above the requested
// digits are dropped.
void append_hex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += lower_hex[(value >> shift) & 0xF];
}

}  // namespace

// Requires a non-empty `s`, since the first byte is read unchecked. Lead bytes 0x80 to 0xC1 and
// 0xF5 upwards match no branch and end as invalid; 0xC0 and 0xC1 could only begin overlong forms.
Rune decode_rune(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const Rune invalid{replacement, 1};
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1)) return invalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return invalid;
    const auto c = static_cast<char32_t>((b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
    // Well-formed continuation bytes are not enough: E0 80 80 would decode to 0, an overlong form,
    // and ED A0 80 to the surrogate 0xD800.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
    return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return invalid;
    const auto c =
        static_cast<char32_t>((b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F));
    // The lead byte alone does not bound the value: F4 90 80 80 would give 0x110000.
    if (c < 0x10000 || c > 0x10FFFF) return invalid;
    return {c, 4};
  }
  return invalid;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past the last code point have no UTF-8 form, so U+FFFD is written for
  // them.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_print(char32_t c) {
  const auto ranges = tables::printable();
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const tables::CodeRange& r) { return value < r.first; });
  // `it` is the first range that starts after `c`, so only the range before it can hold `c`. This
  // relies on the table being sorted and its ranges not overlapping.
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool is_space(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decode_rune(s);
    // An invalid byte decodes as U+FFFD, which is not space.
    if (!is_space(r.code)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Rune r = decode_rune(s.substr(start));
    // The sequence must reach exactly to the end. For a space followed by a stray 0x80, the step
    // back lands on the space, whose size 1 leaves a byte over; the stray byte then counts as
    // invalid and trimming stops.
    if (start + r.size != s.size()) r = Rune{replacement, 1};
    if (!is_space(r.code)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

bool is_blank(std::string_view s) { return trim_space(s).empty(); }

// Cuts only between decoded sequences, so a valid character is never split; an invalid byte counts
// as one code point.
std::string truncate_code_points(std::string_view s, std::size_t max_code_points) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < max_code_points && end < s.size(); ++count) end += decode_rune(s.substr(end)).size;
  return std::string(s.substr(0, end));
}

namespace {

// The escaped form of one decoded sequence that is not shown as it is: an
// invalid byte as \xNN, control characters in their short forms or \xNN,
// anything else as \uNNNN or \UNNNNNNNN.
void append_escaped(std::string& out, Rune r, std::string_view bytes) {
  if (r.code == replacement && r.size == 1) {
    out += "\\x";
    append_hex(out, static_cast<unsigned char>(bytes[0]), 2);
    return;
  }
  switch (r.code) {
    case U'\a': out += "\\a"; break;
    case U'\b': out += "\\b"; break;
    case U'\f': out += "\\f"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\t': out += "\\t"; break;
    case U'\v': out += "\\v"; break;
    default:
      if (r.code < U' ' || r.code == 0x7F) {
        out += "\\x";
        append_hex(out, r.code, 2);
      } else if (r.code < 0x10000) {
        out += "\\u";
        append_hex(out, r.code, 4);
      } else {
        out += "\\U";
        append_hex(out, r.code, 8);
      }
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune r = decode_rune(s);
    const std::string_view bytes = s.substr(0, r.size);
    s.remove_prefix(r.size);
    // Without this test a bad byte would be judged as the character U+FFFD, and its real value
    // would not appear in the output.
    const bool invalid = r.code == replacement && r.size == 1;
    if (!invalid && (r.code == U'"' || r.code == U'\\')) {
      out += '\\';
      out += bytes;
    } else if (!invalid && is_print(r.code)) {
      out += bytes;
    } else {
      append_escaped(out, r, bytes);
    }
  }
  out += '"';
  return out;
}

bool has_control(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decode_rune(s);
    if (is_control(r.code)) return true;
    s.remove_prefix(r.size);
  }
  return false;
}

std::string escape_controls(std::string_view s) {
  return escape_controls_prefix(s, std::numeric_limits<std::size_t>::max()).text;
}

EscapedPrefix escape_controls_prefix(std::string_view s, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(s.size(), max_bytes));
  while (!s.empty()) {
    const Rune r = decode_rune(s);
    const std::string_view bytes = s.substr(0, r.size);
    const bool invalid = r.code == replacement && r.size == 1;
    // Some viewers end a line at the two separators.
    const bool separator = r.code == 0x2028 || r.code == 0x2029;
    // The characters with Unicode's Bidi_Control property: they reorder
    // what follows them on the reader's screen.
    const bool bidi_control = r.code == 0x061C || r.code == 0x200E || r.code == 0x200F ||
                              (r.code >= 0x202A && r.code <= 0x202E) || (r.code >= 0x2066 && r.code <= 0x2069);
    const std::size_t before = out.size();
    if (invalid || is_control(r.code) || separator || bidi_control) {
      append_escaped(out, r, bytes);
    } else {
      out += bytes;
    }
    if (out.size() > max_bytes) {
      out.resize(before);
      break;
    }
    s.remove_prefix(r.size);
  }
  return {std::move(out), s.size()};
}

// Besides A to Z, only the two non-ASCII letters mapped here to ASCII change; other sequences,
// invalid bytes included, are copied as they are. Those two shrink to one byte, so offsets into
// the result may not match the input.
std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Rune r = decode_rune(s);
    if (r.code >= U'A' && r.code <= U'Z') {
      out += static_cast<char>(r.code - U'A' + U'a');
    } else if (r.code == 0x130) {
      out += 'i';
    } else if (r.code == 0x212A) {
      out += 'k';
    } else {
      out += s.substr(0, r.size);
    }
    s.remove_prefix(r.size);
  }
  return out;
}

}  // namespace tallowmere::strings

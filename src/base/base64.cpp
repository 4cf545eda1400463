/*
 * Converts between bytes and Base64 text, three bytes to four characters, by packing each group
 * into a 24-bit number. Encoding cuts that number into 6-bit indexes into the alphabet, and
 * decoding maps characters back through a table built from the same alphabet.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace tallowmere::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;

// Built at compile time; the entries that stay `invalid` include "=" and the line breaks, which
// decode() handles apart.
constexpr std::array<std::uint8_t, 256> decode_table = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(invalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}();

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

Error illegal_at(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Goes through unsigned char so that bytes from 0x80 up are not sign-extended into the
  // neighbouring bits.
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 0x3F];
    out += alphabet[(v >> 6) & 0x3F];
    out += alphabet[v & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: a lone "M" gives 19 and 16, then padding, so "TQ==".
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 0x3F];
    out += rest == 2 ? alphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// Decodes a group of four data characters at a time. An error names the
// offending byte; when the text ends inside a group it names the length less
// the data characters of that group.
Result<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint32_t group[4] = {};
    std::size_t have = 0;  // data characters in this group
    bool padded = false;
    while (have < 4) {
      if (pos == text.size()) {
        // The text ended between groups, possibly after trailing line breaks, which is the normal
        // end for unpadded data.
        if (have == 0) return out;
        return std::unexpected(illegal_at(pos - have));
      }
      const char c = text[pos++];
      const std::uint8_t value = decode_table[static_cast<unsigned char>(c)];
      if (value != invalid) {
        group[have++] = value;
        continue;
      }
      if (is_line_break(c)) continue;
      // Padding needs two data characters before it, since one carries six bits, less than a byte.
      if (c != '=' || have < 2) return std::unexpected(illegal_at(pos - 1));
      if (have == 2) {
        // "xx=" needs a second "=" after any line breaks.
        while (pos < text.size() && is_line_break(text[pos])) ++pos;
        if (pos == text.size()) return std::unexpected(illegal_at(text.size()));
        if (text[pos] != '=') return std::unexpected(illegal_at(pos - 1));
        ++pos;
      }
      while (pos < text.size() && is_line_break(text[pos])) ++pos;
      // Nothing but line breaks may follow the padding.
      if (pos < text.size()) return std::unexpected(illegal_at(pos));
      padded = true;
      break;
    }
    // Characters not read are still zero in `group`, and `have` decides how many bytes are real:
    // two give one, three give two. Leftover low bits are dropped, so "TR==" decodes to "M" just
    // as "TQ==" does.
    const std::uint32_t v = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
    out += static_cast<char>(v >> 16);
    if (have >= 3) out += static_cast<char>((v >> 8) & 0xFF);
    if (have == 4) out += static_cast<char>(v & 0xFF);
    if (padded) break;
  }
  return out;
}

}  // namespace tallowmere::base64

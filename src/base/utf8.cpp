#include "base/utf8.hpp"

#include "base/strings.hpp"

namespace tallowmere::utf8 {

std::size_t whole_prefix(std::string_view s) {
  // A sequence is at most four bytes: look back no further.
  const std::size_t look = s.size() < 4 ? s.size() : 4;
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(s[s.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? s.size() - back : s.size();
  }
  return s.size();
}

std::string_view cut(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  s = s.substr(0, limit);
  return s.substr(0, whole_prefix(s));
}

std::string from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    strings::append_utf8(out, c);  // a surrogate left alone here becomes U+FFFD
  }
  return out;
}

}  // namespace tallowmere::utf8

// UTF-8 text cut into pieces without splitting a character (for output that
// arrives or leaves in chunks of bytes), and made from UTF-16 (what the W
// calls of Windows return, and what some Windows tools print).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowmere::utf8 {

/// The length of `s` without a sequence at its end that lacks bytes: where
/// that sequence starts, else s.size(). Bytes that are not UTF-8 at all are
/// whole as they are.
std::size_t whole_prefix(std::string_view s);

/// At most `limit` bytes of `s`, never ending inside a character.
std::string_view cut(std::string_view s, std::size_t limit);

/// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string from_utf16(std::u16string_view units);

}  // namespace tallowmere::utf8

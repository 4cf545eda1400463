// Text helpers over UTF-8: Unicode white space, code points, quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowmere::strings {

/// One decoded UTF-8 sequence. Bytes that do not start a valid sequence
/// (overlong forms, surrogates, values above U+10FFFF, truncated sequences)
/// decode one at a time as U+FFFD with size 1.
struct Rune {
  char32_t code;
  std::size_t size;
};

/// Decodes the first code point of the non-empty `s`.
Rune decode_rune(std::string_view s);

/// Appends `c` as UTF-8; surrogates and values above U+10FFFF as U+FFFD.
void append_utf8(std::string& out, char32_t c);

/// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool is_print(char32_t c);

/// White space as Unicode classes it: \t \n \v \f \r, space, U+0085, U+00A0
/// and the other characters with the White_Space property.
bool is_space(char32_t c);

/// `s` without white space at both ends. Bytes that are not valid UTF-8
/// are not white space.
std::string_view trim_space(std::string_view s);

/// True when `s` is empty after trimming.
bool is_blank(std::string_view s);

/// The first `max_code_points` code points of `s` (invalid bytes count one each).
std::string truncate_code_points(std::string_view s, std::size_t max_code_points);

/// `s` in double quotes with backslash escapes: printable Unicode is kept,
/// \a \b \f \n \r \t \v and \\ \" have short forms, other control and
/// non-printable characters become \xNN, \uNNNN or \UNNNNNNNN, and each byte
/// that is not valid UTF-8 becomes \xNN.
std::string quote(std::string_view s);

/// True when `s` holds a control character (U+0000 to U+001F, U+007F to
/// U+009F).
bool has_control(std::string_view s);

/// `s` with its control characters, the line and paragraph separators
/// (U+2028, U+2029) and bidirectional controls (U+061C, U+200E, U+200F,
/// U+202A to U+202E, U+2066 to U+2069) in the escaped forms of quote() and
/// each byte that is not valid UTF-8 as \xNN; everything else, quotes and
/// backslashes included, as it is. For text from elsewhere in a line of
/// ours: it can neither break the line, drive the terminal nor reorder what
/// the reader sees.
std::string escape_controls(std::string_view s);

struct EscapedPrefix {
  std::string text;
  std::size_t cut;  // bytes of the input left out
};

/// escape_controls(s) ended before it would pass `max_bytes`: only whole
/// characters and whole escapes, so text from elsewhere cannot make a line
/// of ours as long as it likes.
EscapedPrefix escape_controls_prefix(std::string_view s, std::size_t max_bytes);

/// Lower-cases as Unicode does for the letters whose lower case is ASCII:
/// A-Z, U+0130 to "i" and U+212A to "k"; other characters are kept. Enough to
/// compare text against ASCII names the way a full Unicode lower-casing
/// would. Protocol text (HTTP field names) uses ascii::to_lower instead.
std::string to_lower_unicode(std::string_view s);

}  // namespace tallowmere::strings

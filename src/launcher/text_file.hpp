// Text files the owner opens in any Windows editor (the diagnostics report,
// agent.log): UTF-8 with a byte order mark at the start and CRLF line ends,
// without which older editors show one long line in the ANSI code page.
#pragma once

#include <string>
#include <string_view>

namespace tallowmere::launcher {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

/// `text` with every line feed that no carriage return precedes as CRLF: a
/// line already ended with CRLF is not ended twice, a lone CR is kept.
std::string crlf_lines(std::string_view text);

/// `text` without the byte order mark it starts with, if any.
std::string_view without_bom(std::string_view text);

/// `line` (one line as read by splitting at line feeds) without the carriage
/// return of its CRLF end.
std::string_view without_cr(std::string_view line);

}  // namespace tallowmere::launcher

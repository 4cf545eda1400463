// The launcher's text files as a test reads them: agent.log and the
// diagnostics report start with a UTF-8 byte order mark and end every line
// with CRLF, for Windows editors.
#pragma once

#include <string>
#include <string_view>

namespace tallowmere::testing {

/// `text` with line feeds only: its byte order mark and its CRLF ends
/// checked (a failure names `what`), then taken off. An empty text is a file
/// not written yet, and stays empty.
std::string lf_text(std::string_view text, std::string_view what = "the file");

}  // namespace tallowmere::testing

// Standard Base64 (A-Z a-z 0-9 + /, "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::base64 {

std::string encode(std::string_view bytes);

/// Decodes padded standard Base64. Carriage returns and line feeds are
/// skipped anywhere; unused low bits of the last character may be non-zero.
/// Any other character, missing padding or data after the padding fails
/// with "illegal base64 data at input byte N".
Result<std::string> decode(std::string_view text);

}  // namespace tallowmere::base64

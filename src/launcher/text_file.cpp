/*
 * Converts between plain LF text in memory and the BOM and CRLF form that Windows editors expect;
 * the two `without_` functions return views into the caller's buffer.
 */
#include "launcher/text_file.hpp"

namespace tallowmere::launcher {

std::string crlf_lines(std::string_view text) {
  std::string out;
  // Room for one added CR per 32 bytes; shorter lines only cost a reallocation.
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace tallowmere::launcher

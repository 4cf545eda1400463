#include "support/windows_text.hpp"

#include <gtest/gtest.h>

namespace tallowmere::testing {

std::string lf_text(std::string_view text, std::string_view what) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // A file just made, its first lines not yet written (a test polling
  // agent.log while the launcher makes it anew).
  if (text.empty()) return {};
  EXPECT_TRUE(text.starts_with(kBom)) << what << " starts without a byte order mark: " << text.substr(0, 40);
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::string lines;
  for (const char c : text) {
    if (c == '\n') {
      const bool crlf = !lines.empty() && lines.back() == '\r';
      EXPECT_TRUE(crlf) << what << ": a line ends without CRLF: " << lines.substr(lines.rfind('\n') + 1);
      if (crlf) lines.pop_back();
    }
    lines += c;
  }
  return lines;
}

}  // namespace tallowmere::testing

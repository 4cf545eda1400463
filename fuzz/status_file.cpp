// status.json as --status and other programs read it: any text that reads
// writes back to a text that reads to the same, and every answer of
// --status can be given (in JSON, one valid value).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "check.hpp"
#include "launcher/status_file.hpp"
#include "launcher/status_view.hpp"

using namespace tallowmere;
using namespace tallowmere::launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kNow = 1765890000;
  std::int64_t written = 0;
  if (const auto status = read_status_json(text, written)) {
    const std::string again = status_json(*status, written);
    std::int64_t written_again = 0;
    const auto reread = read_status_json(again, written_again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(written_again == written);
    FUZZ_CHECK(status_json(*reread, written_again) == again);
    details(*status, kNow);
    menu_items(*status);
  }
  for (const bool runs : {false, true}) {
    const StatusAnswer plain = status_answer(text, runs, kNow, false);
    FUZZ_CHECK(plain.text.ends_with('\n'));
    const StatusAnswer json = status_answer(text, runs, kNow, true);
    FUZZ_CHECK(json.text.ends_with('\n'));
    FUZZ_CHECK(json::valid(std::string_view(json.text).substr(0, json.text.size() - 1)));
    FUZZ_CHECK(json.exit_status == plain.exit_status);
  }
  return 0;
}

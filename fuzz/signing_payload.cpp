// The compaction of received `args` into the signed bytes of a command.
// Input: the action, a NUL byte, then the args text (no NUL: args absent).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/protocol.hpp"
#include "base/json.hpp"
#include "check.hpp"

using namespace tallowmere;

namespace {

// Follows the quotes through the text. A backslash shields the next character, so in "a\" b" the
// escaped quote does not end the string and the space still counts as inside. Only the four white
// space characters of JSON are looked for.
bool has_white_space_outside_strings(std::string_view text) {
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  agent::Command command{.ID = -7, .DeviceID = 3};
  // Without a NUL, `split` is npos and the whole input becomes the action.
  command.Action = std::string(input.substr(0, split));
  // Only the first NUL separates. One at the very end gives args that are present but empty, which
  // is not valid JSON, unlike args that are absent.
  if (split != std::string_view::npos) command.Args = std::string(input.substr(split + 1));

  if (command.Args) {
    json::Writer writer;
    const auto written = writer.raw(*command.Args);
    FUZZ_CHECK(written.has_value() == json::valid(*command.Args));
    if (written) {
      const std::string compact = writer.text();
      FUZZ_CHECK(json::valid(compact));
      FUZZ_CHECK(!has_white_space_outside_strings(compact));
      // These three may not appear literally even inside strings; the writer has to escape them.
      FUZZ_CHECK(compact.find_first_of("<>&") == std::string::npos);
      json::Writer again;
      // Compacting a second time must change nothing, so the signed bytes don't depend on whether
      // the args arrived compact already.
      FUZZ_CHECK(again.raw(compact).has_value());
      FUZZ_CHECK(again.text() == compact);
    }
  }

  const auto payload = agent::commandSigningPayload(command);
  // Absent args must sign too; the only permitted reason to fail is invalid args.
  FUZZ_CHECK(payload.has_value() == (!command.Args || json::valid(*command.Args)));
  if (payload) FUZZ_CHECK(json::valid(*payload));
  return 0;
}

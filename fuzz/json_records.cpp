// The wire JSON reader on every record the service sends: the registration
// reply, the command list and the error body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/protocol.hpp"
#include "base/json.hpp"
#include "check.hpp"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = json::valid(text);

  agent::RegisterResult registered;
  const auto reg = json::decode(text, [&](json::Fields& f) { agent::bind(f, registered); });
  if (!valid) FUZZ_CHECK(!reg);

  agent::CommandList list;
  const auto listed = json::decode(text, [&](json::Fields& f) { agent::bind(f, list); });
  if (!valid) FUZZ_CHECK(!listed && list.commands.empty());
  for (const agent::Command& command : list.commands) {
    // Args hold the bytes of one received value, so they always sign.
    if (!command.Args) continue;
    FUZZ_CHECK(json::valid(*command.Args));
    const auto payload = agent::commandSigningPayload(command);
    FUZZ_CHECK(payload.has_value());
    FUZZ_CHECK(json::valid(*payload));
  }

  std::string code;
  std::string message;
  ignore_error(json::decode(text,
                            [&](json::Fields& f) {
                              f.string("code", code);
                              f.string("error", message);
                            }),
               "read as the client reads an error body: leniently, whatever it holds");
  // Read strings are valid UTF-8, so the writer keeps them byte for byte.
  for (const std::string* s : {&code, &message, &registered.DeviceUID, &registered.AgentToken}) {
    std::string quoted;
    json::append_string(quoted, *s);
    std::string back;
    FUZZ_CHECK(json::decode("{\"v\":" + quoted + "}", [&](json::Fields& f) { f.string("v", back); }).has_value());
    FUZZ_CHECK(back == *s);
  }
  return 0;
}

// The launcher's status model on any output of its agent, with the
// launcher's events between the lines. Lines of the input go to the model as
// output, except these: "@+N" lets N seconds pass, "@start", "@claim",
// "@end", "@pause" are the launcher's events, "@tick" looks at next_change(),
// "@finish" ends the output. Whatever the lines say, time alone moves the
// state on (a deadline that has come is never offered again, so the
// launcher cannot spin on it), and status.json reads back as it was written.
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "launcher/status.hpp"
#include "launcher/status_file.hpp"
#include "launcher/status_view.hpp"

using namespace tallowmere;
using namespace tallowmere::launcher;

namespace {

void check(const StatusModel& model, WallTime now, Notifier& notifier) {
  if (const auto next = model.next_change()) {
    StatusModel later = model;
    later.tick(*next);
    const auto after = later.next_change();
    FUZZ_CHECK(!after || *after > *next);
  }
  const Status& status = model.status();
  const std::int64_t at = unix_seconds(now);
  const std::string text = status_json(status, at);
  std::int64_t written = 0;
  const auto read = read_status_json(text, written);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(written == at);
  // status.json bounds port counts to what a port range can hold; the model
  // keeps whatever a heartbeat line says, which the agent never prints.
  const auto in_range = [](int count) { return count >= 0 && count <= 1 << 16; };
  if (!status.heartbeat || (in_range(status.heartbeat->ports_listening) && in_range(status.heartbeat->ports_total))) {
    FUZZ_CHECK(status_json(*read, written) == text);
  }
  // Every face of the state can be shown.
  details(status, at);
  tooltip(status);
  menu_items(status);
  notifier.after(status);
  if (status.claim) time_left(status.claim->expires_at, at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  WallTime now{std::chrono::seconds(1765890000)};
  StatusModel model(std::chrono::seconds(60), now);
  Notifier notifier;
  model.agent_started(now, false);
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.starts_with("@+")) {
      std::int64_t seconds = 0;
      const std::string_view digits = line.substr(2);
      std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      // Up to about a century at once, so that the clock itself stays in range.
      now += std::chrono::seconds(seconds % (std::int64_t{100} * 366 * 86400));
    } else if (line == "@start" || line == "@claim") {
      model.agent_started(now, line == "@claim");
    } else if (line == "@end") {
      model.agent_ended(now, "exit status 1", now + std::chrono::seconds(5));
    } else if (line == "@pause") {
      model.paused(now);
    } else if (line == "@tick") {
      if (const auto next = model.next_change(); next && *next > now) now = *next;
      model.tick(now);
    } else if (line == "@finish") {
      model.output_ended(now);
    } else {
      model.output(now, line);
      if (end != std::string_view::npos) model.output(now, "\n");
    }
    check(model, now, notifier);
  }
  return 0;
}

#include "launcher/status_file.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "launcher/node_checks.hpp"
#include "launcher/status_view.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

// 0 is "none" (no restart scheduled, no error yet): it has no local text,
// which would read as a time in 1970.
void time_field(json::Writer& w, std::string_view name, std::int64_t at) {
  w.key(name);
  w.integer(at);
  if (at == 0) return;
  w.key(std::string(name) + "_local");
  w.string(local_date_time(at));
}

void string_field(json::Writer& w, std::string_view name, std::string_view value) {
  w.key(name);
  w.string(value);
}

void bool_field(json::Writer& w, std::string_view name, bool value) {
  w.key(name);
  w.boolean(value);
}

// null for "not known".
void optional_bool_field(json::Writer& w, std::string_view name, const std::optional<bool>& value) {
  w.key(name);
  if (value) {
    w.boolean(*value);
  } else {
    w.null();
  }
}

void integer_field(json::Writer& w, std::string_view name, std::int64_t value) {
  w.key(name);
  w.integer(value);
}

// The ids in a JSON array of them, such as ["ports_bound","sleep"]. An id is
// a word of small letters and underscores; anything else is no id of ours.
std::vector<std::string> check_ids(std::string_view array) {
  std::vector<std::string> ids;
  std::size_t quote = array.find('"');
  while (quote != std::string_view::npos) {
    const std::size_t end = array.find('"', quote + 1);
    if (end == std::string_view::npos) break;
    const std::string_view id = array.substr(quote + 1, end - quote - 1);
    if (!id.empty() && std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) {
      ids.emplace_back(id);
    }
    quote = array.find('"', end + 1);
  }
  return ids;
}

}  // namespace

std::string status_json(const Status& status, std::int64_t written) {
  json::Writer w(json::Style::indented);
  w.begin_object();
  time_field(w, "written", written);
  string_field(w, "state", state_name(status.state));
  time_field(w, "since", status.since);
  string_field(w, "summary", summary(status));
  string_field(w, "device", status.device);
  string_field(w, "agent_version", status.agent_version);
  optional_bool_field(w, "claimed", status.claimed);
  if (status.claim) {
    const Claim& claim = *status.claim;
    w.key("claim");
    w.begin_object();
    string_field(w, "code", claim.code);
    string_field(w, "address", claim.address);
    time_field(w, "expires", claim.expires_at);
    bool_field(w, "expired", claim.expired);
    string_field(w, "note", claim_note_name(claim.note));
    w.end_object();
  }
  if (status.heartbeat) {
    const Heartbeat& beat = *status.heartbeat;
    w.key("heartbeat");
    w.begin_object();
    time_field(w, "at", beat.at);
    bool_field(w, "node", beat.node);
    bool_field(w, "docker", beat.docker);
    integer_field(w, "ports_listening", beat.ports_listening);
    integer_field(w, "ports_total", beat.ports_total);
    integer_field(w, "lag", beat.lag);
    string_field(w, "ports_not_listening", node_ports_text(beat.silent_ports));
    w.end_object();
  }
  w.key("attention");
  w.begin_array();
  for (const std::string& item : status.attention) w.string(item);
  w.end_array();
  // The checks' ids: their words are the owner's language, these are for scripts.
  w.key("problems");
  w.begin_array();
  for (const Check& problem : status.problems) w.string(problem.id);
  w.end_array();
  string_field(w, "last_error", status.last_error);
  time_field(w, "last_error_at", status.last_error_at);
  string_field(w, "last_command", status.last_command);
  string_field(w, "exit", status.exit_text);
  time_field(w, "restart_at", status.restart_at);
  bool_field(w, "ended_at_once", status.ended_at_once);
  string_field(w, "last_line", status.last_line);
  w.end_object();
  return w.take() + "\n";
}

Result<Status> read_status_json(std::string_view text, std::int64_t& written) {
  Status status;
  std::string state;
  bool has_claim = false;
  bool has_heartbeat = false;
  Claim claim;
  Heartbeat beat;
  std::int64_t ports_listening = 0;
  std::int64_t ports_total = 0;
  std::optional<std::string> claimed;
  std::string note;
  std::string silent_ports;
  std::optional<std::string> problems;
  auto read = json::decode(text, [&](json::Fields& f) {
    f.integer("written", written);
    f.string("state", state);
    f.integer("since", status.since);
    f.string("device", status.device);
    f.string("agent_version", status.agent_version);
    f.raw("claimed", claimed);
    f.object("claim", [&](json::Fields& c) {
      has_claim = true;
      c.string("code", claim.code);
      c.string("address", claim.address);
      c.integer("expires", claim.expires_at);
      c.boolean("expired", claim.expired);
      c.string("note", note);
    });
    f.object("heartbeat", [&](json::Fields& h) {
      has_heartbeat = true;
      h.integer("at", beat.at);
      h.boolean("node", beat.node);
      h.boolean("docker", beat.docker);
      h.integer("ports_listening", ports_listening);
      h.integer("ports_total", ports_total);
      h.integer("lag", beat.lag);
      h.string("ports_not_listening", silent_ports);
    });
    f.raw("problems", problems);
    f.string("last_error", status.last_error);
    f.integer("last_error_at", status.last_error_at);
    f.string("last_command", status.last_command);
    f.string("exit", status.exit_text);
    f.integer("restart_at", status.restart_at);
    f.boolean("ended_at_once", status.ended_at_once);
    f.string("last_line", status.last_line);
  });
  if (!read) return std::unexpected(read.error());
  const auto known = state_from_name(state);
  if (!known) return fail("unknown state " + strings::quote(state));
  status.state = *known;
  if (claimed && *claimed != "null") status.claimed = *claimed == "true";
  for (const ClaimNote n : {ClaimNote::not_taken_yet, ClaimNote::forgotten}) {
    if (note == claim_note_name(n)) claim.note = n;
  }
  if (has_claim) status.claim = claim;
  if (problems) {
    for (std::string& id : check_ids(*problems)) {
      status.problems.push_back({.id = std::move(id), .verdict = Verdict::problem, .summary = {}, .fix = {}});
    }
  }
  if (has_heartbeat) {
    beat.ports_listening = static_cast<int>(std::clamp<std::int64_t>(ports_listening, 0, 1 << 16));
    beat.ports_total = static_cast<int>(std::clamp<std::int64_t>(ports_total, 0, 1 << 16));
    // Blank names every port in a firewall's syntax; here it is none.
    if (!strings::is_blank(silent_ports)) beat.silent_ports = node_ports_named(silent_ports);
    status.heartbeat = beat;
    if (status.state == State::needs_attention) status.attention = attention_items(beat, status.problems);
  }
  // summary() relies on what each state brings along.
  if ((status.state == State::healthy || status.state == State::needs_attention) && !status.heartbeat) {
    return fail("state " + state + " without its details");
  }
  return status;
}

namespace {

Result<> replace_launcher_file(const std::string& path, std::string_view text, fs::Flush flush) {
  if (auto made = fs::make_dirs(fs::parent_dir(path), 0700); !made) return made;
  return fs::replace_file(path, text, 0600, flush);
}

}  // namespace

Result<> save_status(const std::string& path, const Status& status, std::int64_t now, fs::Flush flush) {
  return replace_launcher_file(path, status_json(status, now), flush);
}

bool worth_flushing(const std::optional<Status>& flushed, std::int64_t flushed_at, const Status& status,
                    std::int64_t now) {
  const auto ids = [](const Status& s) {
    std::vector<std::string> out;
    for (const Check& problem : s.problems) out.push_back(problem.id);
    return out;
  };
  if (!flushed || flushed->state != status.state || flushed->claim != status.claim ||
      flushed->claimed != status.claimed || ids(*flushed) != ids(status)) {
    return true;
  }
  return now - flushed_at >= std::chrono::duration_cast<std::chrono::seconds>(kStatusRefresh).count();
}

std::string claim_record_json(const ClaimRecord& record) {
  json::Writer w(json::Style::indented);
  w.begin_object();
  string_field(w, "device", record.device);
  optional_bool_field(w, "claimed", record.claimed);
  w.end_object();
  return w.take() + "\n";
}

std::optional<bool> recorded_claim(std::string_view text, std::string_view device) {
  std::string recorded_device;
  std::optional<std::string> claimed;
  auto read = json::decode(text, [&](json::Fields& f) {
    f.string("device", recorded_device);
    f.raw("claimed", claimed);
  });
  if (!read || recorded_device.empty() || recorded_device != device || !claimed) return std::nullopt;
  if (*claimed == "true") return true;
  if (*claimed == "false") return false;
  return std::nullopt;
}

Result<> save_claim_record(const std::string& path, const ClaimRecord& record) {
  return replace_launcher_file(path, claim_record_json(record), fs::Flush::to_disk);
}

StatusAnswer status_answer(const std::optional<std::string>& file, bool launcher_runs, std::int64_t now, bool json) {
  std::optional<Status> status;
  std::int64_t written = 0;
  std::string unreadable;
  if (file) {
    if (auto read = read_status_json(*file, written)) {
      status = std::move(*read);
    } else {
      unreadable = read.error().message();
    }
  }
  const bool stale =
      launcher_runs && status && now - written > std::chrono::duration_cast<std::chrono::seconds>(kStatusStale).count();
  const bool healthy = launcher_runs && status && !stale && status->state == State::healthy;
  StatusAnswer answer{.text = {}, .exit_status = healthy ? 0 : 1};

  if (json) {
    json::Writer w;
    w.begin_object();
    bool_field(w, "launcher_running", launcher_runs);
    bool_field(w, "stale", stale);
    bool_field(w, "healthy", healthy);
    w.key("status");
    // The file as the launcher wrote it; one that does not read is left out.
    if (!status || !w.raw(*file)) w.null();
    w.end_object();
    answer.text = w.take() + "\n";
    return answer;
  }

  std::string& out = answer.text;
  if (!launcher_runs) out += std::string(text(Text::no_launcher)) + "\n";
  if (!status) {
    out += file ? say(Text::state_file_unreadable, {unreadable}) + "\n" : std::string(text(Text::no_state_yet)) + "\n";
    return answer;
  }
  if (!launcher_runs) {
    out += say(Text::last_state_written, {local_date_time(written)}) + "\n";
  } else if (stale) {
    out += say(Text::state_stale, {local_date_time(written)}) + "\n";
  }
  out += summary(*status) + "\n";
  for (const std::string& line : details(*status, now)) out += "  " + line + "\n";
  return answer;
}

}  // namespace tallowmere::launcher

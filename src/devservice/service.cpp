#include "devservice/service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <openssl/crypto.h>

#include "agent/http_client.hpp"
#include "agent/protocol.hpp"
#include "base/ascii.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "devservice/app_page.hpp"
#include "devservice/release_files.hpp"

namespace tallowmere::devservice {
std::string error_body(std::string_view code, std::string_view message) {
  json::Writer out;
  out.begin_object();
  out.key("code");
  out.string(code);
  out.key("error");
  out.string(message);
  out.end_object();
  return out.take();
}

namespace {

Reply error_reply(int status, std::string_view code, std::string_view message) {
  return Reply{status, error_body(code, message), {}};
}

std::string_view origin_host(std::string_view origin) {
  constexpr std::string_view scheme = "http://";
  return origin.starts_with(scheme) ? origin.substr(scheme.size()) : std::string_view{};
}

/// A browser names where a request comes from; anything but the page's own
/// origin (or the user typing an address) is another site. Programs such as
/// curl and the agent send neither field.
bool is_cross_site(const Request& request) {
  // "same-site" is refused along with "cross-site", since another port or subdomain is still not
  // this page.
  if (!request.fetch_site.empty() && request.fetch_site != "same-origin" && request.fetch_site != "none") return true;
  if (request.origin.empty()) return false;
  // An empty host has to be ruled out first: it would equal the empty view that origin_host()
  // returns for an origin it does not accept.
  return request.host.empty() || !ascii::iequals(origin_host(request.origin), request.host);
}

Reply unauthorized() { return error_reply(401, "unauthorized", "missing or unknown agent token"); }
Reply bad_request(std::string_view message) { return error_reply(400, "bad_request", message); }
Reply internal_error(std::string_view message) { return error_reply(500, "internal", message); }
Reply ok_reply() { return Reply{200, R"({"ok":true})", {}}; }

/// The id in `segment` when it is a decimal signed 64-bit integer.
std::optional<std::int64_t> parse_id(std::string_view segment) {
  return ascii::parse_decimal<std::int64_t>(segment);
}

/// Matches `path` against `pattern`, where a segment "{id}" stands for an
/// integer; gives the integer (0 when the pattern has none).
std::optional<std::int64_t> match_path(std::string_view pattern, std::string_view path) {
  std::int64_t id = 0;
  // Each round compares one segment with its leading slash; searching from 1 skips that slash. For
  // "/dev/devices/{id}/bind" and "/dev/devices/7/bind" the rounds see "/dev", "/devices", "/7" and
  // "/bind", and the result is 7.
  for (;;) {
    auto pattern_end = pattern.find('/', 1);
    auto path_end = path.find('/', 1);
    auto want = pattern.substr(0, pattern_end);
    auto have = path.substr(0, path_end);
    if (want == "/{id}") {
      auto parsed = have.starts_with('/') ? parse_id(have.substr(1)) : std::nullopt;
      if (!parsed) return std::nullopt;
      id = *parsed;
    } else if (want != have) {
      return std::nullopt;
    }
    // Both must run out of segments together. "/app/" against "/app" matches in the first round,
    // but only the path has more to come, so it fails.
    if (pattern_end == std::string_view::npos || path_end == std::string_view::npos)
      return pattern_end == path_end ? std::optional(id) : std::nullopt;
    pattern.remove_prefix(pattern_end);
    path.remove_prefix(path_end);
  }
}

// The scheme is matched in any letter case, as HTTP asks. A missing scheme, or "Bearer" with
// nothing after it, gives an empty view, which callers must treat as no token.
std::string_view bearer_token(std::string_view authorization) {
  constexpr std::string_view scheme = "bearer ";
  auto value = strings::trim_space(authorization);
  if (value.size() <= scheme.size() || !ascii::iequals(value.substr(0, scheme.size()), scheme)) return {};
  return strings::trim_space(value.substr(scheme.size()));
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, but needs equal lengths,
// so those are compared first. Two empty strings count as equal, which is why authenticate() turns
// away an empty token beforehand.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

/// Eight characters without look-alikes (no 0/O, 1/I); 32 symbols, so a byte
/// masked to 5 bits picks one without bias.
Result<std::string> new_claim_code() {
  static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  static_assert(alphabet.size() == 32);
  auto bytes = random::bytes(8);
  if (!bytes) return bytes;
  std::string code;
  // The mask keeps the low five bits: 0x41 becomes 1 and picks 'B', 0x9f becomes 31 and picks '9'.
  for (const char byte : *bytes) code += alphabet[static_cast<unsigned char>(byte) & 0x1f];
  return code;
}

/// Received JSON in the compact form the service keeps; fails when `text`
/// is not one JSON value or nests deeper than a page should have to draw.
Result<std::string> compact(std::string_view text) {
  json::Writer out;
  if (auto written = out.raw(text, Service::max_json_depth); !written) return fail(written.error());
  return out.take();
}

bool add_checked(std::int64_t a, std::int64_t b, std::int64_t& sum) {
  using limits = std::numeric_limits<std::int64_t>;
  // Tested before adding, because signed overflow is undefined behaviour. With a = max - 5 and b =
  // 10, a is greater than max - 10 and the sum is refused. On failure sum keeps its old value.
  if ((b > 0 && a > limits::max() - b) || (b < 0 && a < limits::min() - b)) return false;
  sum = a + b;
  return true;
}

/// JSON `text` with each byte that is not UTF-8 written as the text \xNN, as
/// the request log writes it, so that strict JSON readers can read it. Such
/// bytes stand only inside strings, where a backslash needs escaping.
std::string escape_bytes_not_utf8(std::string text) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const strings::Rune rune = strings::decode_rune(std::string_view(text).substr(at));
    if (rune.code != U'\uFFFD' || rune.size != 1) {
      at += rune.size;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    out.append(text, copied, at - copied);
    out += "\\\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
    copied = ++at;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

/// Whether `text`, if it is JSON at all, is an object.
bool starts_an_object(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && text[start] == '{';
}

}  // namespace

static_assert(Service::max_command_listing_bytes < agent::kReplyBodyLimit);

// The handlers are lambdas without captures, which convert to plain function pointers, so the
// table can be constexpr. A pattern without "{id}" passes 0 as id.
struct Service::Route {
  std::string_view method;
  std::string_view pattern;
  Reply (*handler)(Service&, const Request&, std::int64_t id);
};

// Uses the reply up: the body is moved out and the piece function is called until it returns
// false. The last call may still append text, so its output counts as well.
std::string whole_body(Reply& reply) {
  std::string body = std::move(reply.body);
  if (reply.body_pieces)
    while (reply.body_pieces(body)) {
    }
  return body;
}

Service::Service(CommandKey key, UnixNow clock, std::int64_t claim_lifetime_seconds, std::size_t max_devices)
    : key_(std::move(key)),
      clock_(std::move(clock)),
      claim_lifetime_(claim_lifetime_seconds),
      max_devices_(max_devices) {}

Reply Service::handle(const Request& request) {
  static constexpr std::array<Route, 10> routes{{
      {"POST", "/api/v1/agents/register",
       [](Service& s, const Request& r, std::int64_t) { return s.register_device(r); }},
      {"POST", "/api/v1/agent/heartbeat", [](Service& s, const Request& r, std::int64_t) { return s.heartbeat(r); }},
      {"GET", "/api/v1/agent/commands", [](Service& s, const Request& r, std::int64_t) { return s.list_commands(r); }},
      {"POST", "/api/v1/agent/commands/{id}/result",
       [](Service& s, const Request& r, std::int64_t id) { return s.report_result(r, id); }},
      {"GET", "/dev/devices", [](Service& s, const Request& r, std::int64_t) { return s.list_devices(r); }},
      {"POST", "/dev/devices/{id}/bind",
       [](Service& s, const Request& r, std::int64_t id) { return s.bind_device(r, id); }},
      {"POST", "/dev/devices/{id}/commands",
       [](Service& s, const Request& r, std::int64_t id) { return s.queue_command(r, id); }},
      {"POST", "/dev/claim", [](Service& s, const Request& r, std::int64_t) { return s.claim(r); }},
      {"GET", "/app", [](Service&, const Request&, std::int64_t) { return app_page(); }},
      {"GET", "/app/app.js", [](Service&, const Request&, std::int64_t) { return app_script(); }},
  }};
  // HEAD is answered like GET; the HTTP layer drops the body.
  std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
  if (method != "GET" && is_cross_site(request))
    return error_reply(403, "cross_site", "requests from other sites are refused");
  if (request.body.size() > max_body_bytes)
    return error_reply(413, "too_large",
                       "request bodies are limited to " + std::to_string(max_body_bytes / 1024) + " KiB");
  if (!release_dir_.empty() && method == "GET" && request.path.starts_with(kReleasePrefix)) {
    return release_file_reply(release_dir_, request.path);
  }
  std::string allow;
  for (const auto& route : routes) {
    auto id = match_path(route.pattern, request.path);
    if (!id) continue;
    if (route.method == method) return route.handler(*this, request, *id);
    if (!allow.empty()) allow += ", ";
    allow += route.method;
  }
  if (allow.empty()) return error_reply(404, "not_found", "no such endpoint: " + request.path);
  Reply reply = error_reply(405, "method_not_allowed", request.method + " is not allowed on " + request.path);
  reply.headers.emplace_back("Allow", std::move(allow));
  return reply;
}

// The caller must hold mu_ for as long as it uses the returned pointer. Null covers a missing as
// well as an unknown token, and the agent handlers answer both with 401.
Service::Device* Service::authenticate(const Request& request) {
  std::string token(bearer_token(request.authorization));
  if (token.empty()) return nullptr;
  auto found = by_token_.find(token);
  if (found == by_token_.end()) return nullptr;
  Device& device = devices_.at(found->second);
  return same_secret(token, device.token) ? &device : nullptr;
}

Result<> Service::issue_claim_code(Device& device) {
  auto code = new_claim_code();
  // Nothing has been changed up to here, so a failed draw leaves the device with its earlier code.
  if (!code) return fail(code.error());
  // Codes are 40 random bits; one already in use is drawn again.
  if (by_claim_code_.contains(*code)) return issue_claim_code(device);
  // The old code has to leave the index before claim_code is overwritten, or it would go on
  // leading to this device.
  by_claim_code_.erase(device.claim_code);
  by_claim_code_[*code] = device.id;
  device.claim_code = std::move(*code);
  // The end is exclusive, as claim() refuses at this very second. Issued at 1000 with a lifetime
  // of 600, a code works through 1599.
  device.claim_expires_at = clock_() + claim_lifetime_;
  return {};
}

Reply Service::register_device(const Request& request) {
  std::string uid, name, platform, agent_version;
  auto decoded = json::decode(request.body, [&](json::Fields& f) {
    f.string("device_uid", uid);
    f.string("name", name);
    f.string("platform", platform);
    f.string("agent_version", agent_version);
  });
  if (!decoded) return bad_request("invalid registration: " + decoded.error().message());
  uid = std::string(strings::trim_space(uid));
  if (uid.empty()) return bad_request("device_uid is required");

  std::lock_guard lock(mu_);
  Device* device = nullptr;
  if (auto known = by_uid_.find(uid); known != by_uid_.end()) device = &devices_.at(known->second);
  int status = 200;
  if (device) {
    // A known uid is not enough to register again. Without the device's own token, a second
    // machine with the same uid could take over its entry and be handed its token.
    if (!same_secret(bearer_token(request.authorization), device->token))
      return error_reply(409, "device_exists", "device already registered; register with its agent token");
  } else {
    // Only new devices count against the limit; a known one can register again even when the
    // service is full.
    if (devices_.size() >= max_devices_)
      return error_reply(503, "too_many_devices",
                         "the devservice holds its maximum of " + std::to_string(max_devices_) +
                             " devices; restart it, or raise --max-devices");
    // Drawn before any map is touched, so a failure here leaves no half-made device and uses up no
    // id.
    auto token = random::hex(32);
    if (!token) return internal_error(token.error().message());
    std::int64_t id = next_device_id_++;
    device = &devices_[id];
    device->id = id;
    device->uid = uid;
    device->token = std::move(*token);
    device->registered_at = clock_();
    by_uid_[uid] = id;
    by_token_[device->token] = id;
    status = 201;
  }
  device->name = name;
  device->platform = platform;
  device->agent_version = agent_version;
  // Each registration of an unbound device replaces its claim code and restarts the lifetime. A
  // bound device has no need of one.
  if (!device->bound) {
    if (auto issued = issue_claim_code(*device); !issued) return internal_error(issued.error().message());
  }

  json::Writer out;
  out.begin_object();
  agent::write_fields(out, agent::RegisterResult{
                               .DeviceID = device->id,
                               .DeviceUID = device->uid,
                               .Status = device->bound ? "bound" : "pending",
                               .ClaimCode = device->claim_code,
                               .ClaimExpiresAt = device->claim_expires_at,
                               .AgentToken = device->token,
                               .CommandPublicKey = command_public_key(),
                           });
  out.end_object();
  return Reply{status, out.take(), {}};
}

Reply Service::heartbeat(const Request& request) {
  std::lock_guard lock(mu_);
  Device* device = authenticate(request);
  if (!device) return unauthorized();
  if (!starts_an_object(request.body)) return bad_request("the heartbeat body must be a JSON object");
  auto body = compact(request.body);
  if (!body) return bad_request("the heartbeat body must be a JSON object: " + body.error().message());
  device->last_heartbeat = Heartbeat{clock_(), std::move(*body)};
  drop_old_commands(*device, clock_());
  return ok_reply();
}

// Agents and the reply to a new command get the plain command; the device listing passes
// with_outcome as true to add what was reported.
void Service::write_command(json::Writer& out, const QueuedCommand& command, bool with_outcome) {
  out.begin_object();
  agent::write_fields(out, agent::Command{
                               .ID = command.id,
                               .DeviceID = command.device_id,
                               .Action = command.action,
                               .Args = command.args,
                               .Status = command.status,
                               .CreatedAt = command.created_at,
                               .ExpiresAt = command.expires_at,
                               .Signature = command.signature,
                           });
  if (with_outcome && command.outcome) {
    out.key("reported_at");
    out.integer(command.outcome->at);
    if (command.outcome->result) {
      out.key("result");
      // Written without quoting, which is right only because report_result() has passed the text
      // through compact().
      out.encoded(json::Encoded{*command.outcome->result});
    }
    if (command.outcome->error) {
      out.key("error");
      out.string(*command.outcome->error);
    }
  }
  out.end_object();
}

Reply Service::list_commands(const Request& request) {
  std::lock_guard lock(mu_);
  Device* device = authenticate(request);
  if (!device) return unauthorized();
  drop_old_commands(*device, clock_());
  // Oldest first, as many as the agent can read; the rest once it has
  // reported these.
  constexpr std::string_view begin = R"({"commands":[)", end = "]}";
  std::string body(begin);
  for (std::int64_t id : device->command_ids) {
    const auto& command = commands_.at(id);
    if (command.status != "pending") continue;
    json::Writer one;
    write_command(one, command, false);
    const bool first = body.size() == begin.size();
    if (body.size() + (first ? 0 : 1) + one.text().size() + end.size() > max_command_listing_bytes) break;
    if (!first) body += ',';
    body += one.text();
  }
  body += end;
  return Reply{200, std::move(body), {}};
}

void Service::drop_old_commands(Device& device, std::int64_t now) {
  // When a command stopped waiting for its agent: reported, or expired.
  const auto finished_at = [&](const QueuedCommand& command) -> std::optional<std::int64_t> {
    if (command.outcome) return command.outcome->at;
    if (command.expires_at < now) return command.expires_at;
    return std::nullopt;
  };
  const std::size_t finished = static_cast<std::size_t>(std::ranges::count_if(
      device.command_ids, [&](std::int64_t id) { return finished_at(commands_.at(id)).has_value(); }));
  std::size_t over_cap = finished > max_finished_commands ? finished - max_finished_commands : 0;
  std::erase_if(device.command_ids, [&](std::int64_t id) {
    const auto at = finished_at(commands_.at(id));
    if (!at) return false;
    const bool drop = over_cap > 0 || *at <= now - finished_command_lifetime_seconds;
    if (!drop) return false;
    if (over_cap > 0) --over_cap;
    commands_.erase(id);
    return true;
  });
}

Reply Service::report_result(const Request& request, std::int64_t command_id) {
  std::lock_guard lock(mu_);
  Device* device = authenticate(request);
  if (!device) return unauthorized();
  auto found = commands_.find(command_id);
  if (found == commands_.end() || found->second.device_id != device->id)
    return error_reply(404, "not_found", "no such command for this device");

  std::string status, error_text;
  std::optional<std::string> result;
  auto decoded = json::decode(request.body, [&](json::Fields& f) {
    f.string("status", status);
    f.raw("result", result);
    f.string("error", error_text);
  });
  if (!decoded) return bad_request("invalid result report: " + decoded.error().message());
  if (status != "done" && status != "failed") return bad_request(R"(status must be "done" or "failed")");
  Outcome outcome{clock_(), std::nullopt, std::nullopt};
  if (result) {
    auto compacted = compact(*result);
    if (!compacted) return bad_request(compacted.error().message());
    outcome.result = std::move(*compacted);
  }
  if (!error_text.empty()) outcome.error = std::move(error_text);
  found->second.status = status;
  found->second.outcome = std::move(outcome);
  drop_old_commands(*device, clock_());
  return ok_reply();
}

std::string Service::device_json(const Device& device) const {
  json::Writer out;
  out.begin_object();
  out.key("id");
  out.integer(device.id);
  out.key("device_uid");
  out.string(device.uid);
  out.key("name");
  out.string(device.name);
  out.key("platform");
  out.string(device.platform);
  out.key("agent_version");
  out.string(device.agent_version);
  out.key("bound");
  out.boolean(device.bound);
  out.key("claim_code");
  out.string(device.claim_code);
  out.key("claim_expires_at");
  out.integer(device.claim_expires_at);
  out.key("registered_at");
  out.integer(device.registered_at);
  out.key("last_heartbeat");
  if (device.last_heartbeat) {
    out.begin_object();
    out.key("at");
    out.integer(device.last_heartbeat->at);
    out.key("body");
    out.encoded(json::Encoded{device.last_heartbeat->body});
    out.end_object();
  } else {
    out.null();
  }
  out.key("commands");
  out.begin_array();
  for (std::int64_t id : device.command_ids) write_command(out, commands_.at(id), true);
  out.end_array();
  out.end_object();
  // Heartbeats, results and args are kept as the JSON they came in.
  return escape_bytes_not_utf8(out.take());
}

Reply Service::list_devices(const Request&) {
  // Written a few devices at a time as the reader takes them: a slow reader
  // holds a piece, not a copy of every device.
  constexpr std::size_t piece_bytes = 16 * 1024;
  Reply reply{200, "", {}};
  // next_id and begun live in the function object and carry the position from call to call. With
  // no devices, the first call appends the whole {"devices":[]} and returns false. It captures
  // this, so the Service must outlive the reply.
  reply.body_pieces = [this, next_id = std::int64_t{0}, begun = false](std::string& out) mutable {
    if (!begun) out += R"({"devices":[)";
    begun = true;
    if (write_devices(next_id, piece_bytes, out)) return true;
    out += "]}";
    return false;
  };
  return reply;
}

bool Service::write_devices(std::int64_t& next_id, std::size_t budget, std::string& out) {
  std::lock_guard lock(mu_);
  const std::size_t start = out.size();
  const std::int64_t now = clock_();
  for (auto it = devices_.lower_bound(next_id); it != devices_.end(); ++it) {
    if (out.size() - start >= budget) return true;
    drop_old_commands(it->second, now);
    // Device ids start at 1: before the first device written, next_id is 0.
    if (next_id != 0) out += ',';
    out += device_json(it->second);
    next_id = it->first + 1;
  }
  return false;
}

Reply Service::bind_device(const Request&, std::int64_t device_id) {
  std::lock_guard lock(mu_);
  auto found = devices_.find(device_id);
  if (found == devices_.end()) return error_reply(404, "not_found", "no such device");
  return bind_locked(found->second);
}

Reply Service::bind_locked(Device& device) {
  device.bound = true;
  device.claim_code.clear();
  device.claim_expires_at = 0;
  return Reply{200, device_json(device), {}};
}

Reply Service::claim(const Request& request) {
  std::string code;
  auto decoded = json::decode(request.body, [&](json::Fields& f) { f.string("claim_code", code); });
  if (!decoded) return bad_request("invalid claim: " + decoded.error().message());
  // Codes are printed in upper case; people type them in either.
  code = std::string(strings::trim_space(code));
  for (char& c : code) c = ascii::to_upper(c);
  if (code.empty()) return bad_request("enter the claim code the agent printed");

  std::lock_guard lock(mu_);
  auto found = by_claim_code_.find(code);
  if (found == by_claim_code_.end())
    return error_reply(404, "unknown_claim_code", "no device has this claim code; check it against the agent's output");
  Device& device = devices_.at(found->second);
  // Must come before the expiry test: binding sets claim_expires_at to 0, which would make each
  // bound device look expired.
  if (device.bound) return error_reply(409, "already_bound", "this device is already bound");
  if (clock_() >= device.claim_expires_at)
    return error_reply(410, "claim_code_expired",
                       "this claim code has expired; restart the agent to get a new one");
  return bind_locked(device);
}

Reply Service::queue_command(const Request& request, std::int64_t device_id) {
  std::string action;
  std::optional<std::string> args;
  std::int64_t ttl = default_command_ttl_seconds;
  auto decoded = json::decode(request.body, [&](json::Fields& f) {
    f.string("action", action);
    f.raw("args", args);
    f.integer("ttl_seconds", ttl);
  });
  if (!decoded) return bad_request("invalid command: " + decoded.error().message());
  if (strings::is_blank(action)) return bad_request("action is required");
  if (args) {
    auto compacted = compact(*args);
    if (!compacted) return bad_request(compacted.error().message());
    if (compacted->size() > max_args_bytes)
      return error_reply(413, "too_large",
                         "command args are limited to " + std::to_string(max_args_bytes / 1024) + " KiB");
    args = std::move(*compacted);
  }

  std::lock_guard lock(mu_);
  auto device = devices_.find(device_id);
  if (device == devices_.end()) return error_reply(404, "not_found", "no such device");
  const std::int64_t now = clock_();
  drop_old_commands(device->second, now);
  const auto pending = std::ranges::count_if(device->second.command_ids, [&](std::int64_t id) {
    const QueuedCommand& queued = commands_.at(id);
    return !queued.outcome && queued.expires_at >= now;
  });
  if (static_cast<std::size_t>(pending) >= max_pending_commands)
    return error_reply(429, "too_many_commands",
                       "the device has " + std::to_string(max_pending_commands) +
                           " commands waiting for its agent; queue more once it has taken some");
  agent::Command command;
  command.ID = next_command_id_;
  command.DeviceID = device_id;
  command.Action = action;
  command.Args = args;
  command.CreatedAt = now;
  if (!add_checked(command.CreatedAt, ttl, command.ExpiresAt)) return bad_request("ttl_seconds is out of range");
  auto payload = agent::commandSigningPayload(command);
  if (!payload) return internal_error(payload.error().message());
  auto signature = key_.sign(*payload);
  if (!signature) return internal_error(signature.error().message());

  device->second.command_ids.push_back(command.ID);
  QueuedCommand& queued = commands_[next_command_id_++];
  queued = QueuedCommand{command.ID,        command.DeviceID,  command.Action,        command.Args, "pending",
                         command.CreatedAt, command.ExpiresAt, std::move(*signature), std::nullopt};
  json::Writer out;
  write_command(out, queued, false);
  return Reply{201, out.take(), {}};
}

}  // namespace tallowmere::devservice

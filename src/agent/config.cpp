/*
 * Turns the agent's JSON file into a Config and back, and keeps the token in it sealed. LoadConfig
 * gives the stored record, Ensure then completes it for the server in use, and SetToken and Token
 * convert between the clear token and its stored form. These change or read only the record in
 * memory; nothing reaches the disk until SaveConfig writes the text that encodeConfig makes.
 */
#include "agent/config.hpp"

#include <filesystem>

#include "agent/seal.hpp"
#include "base/base64.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "base/system.hpp"

namespace tallowmere::agent {

namespace {

// The JSON text of the file: one leading UTF-8 byte-order mark, as Windows
// editors save one, is skipped; UTF-16 is named rather than read as bytes.
Result<std::string_view> json_text(const std::string& path, std::string_view content) {
  // The result is a view into `content`, which must outlive it.
  if (content.starts_with("\xEF\xBB\xBF")) return content.substr(3);
  if (content.starts_with("\xFF\xFE")) return fail(path + " is UTF-16 (little-endian) text, not UTF-8");
  if (content.starts_with("\xFE\xFF")) return fail(path + " is UTF-16 (big-endian) text, not UTF-8");
  return content;
}

std::string normalise_server(std::string_view server) {
  std::string_view s = strings::trim_space(server);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string DefaultConfigPath() {
  std::string dir = ".";
  if (auto found = sys::user_config_dir(); found && !strings::is_blank(*found)) dir = *found;
  return paths::to_utf8((paths::from_utf8(dir) / "Tallowmere" / "agent.json").lexically_normal());
}

Result<Config> LoadConfig(const std::string& path) {
  auto content = fs::read_file_if_exists(path);
  if (!content) return fail(content.error());
  Config config;
  // A missing file is no error: the defaults (no server, DeviceID 0, interval 0) are what Ensure
  // fills in.
  if (!*content) return config;
  const auto text = json_text(path, **content);
  if (!text) return fail(text.error());
  auto decoded = json::decode(*text, [&config](json::Fields& f) {
    f.string("server", config.Server);
    f.string("device_uid", config.DeviceUID);
    f.integer("device_id", config.DeviceID);
    f.string("agent_token_sealed", config.AgentTokenSealed);
    f.string("command_public_key", config.CommandPublicKey);
    f.string("name", config.Name);
    f.integer("interval_seconds", config.IntervalSeconds);
  });
  // A record filled in part before the failure is dropped with it.
  if (!decoded) return fail(decoded.error());
  return config;
}

std::string encodeConfig(const Config& config) {
  json::Writer w(json::Style::indented);
  w.begin_object();
  w.key("server");
  w.string(config.Server);
  w.key("device_uid");
  w.string(config.DeviceUID);
  w.key("device_id");
  w.integer(config.DeviceID);
  // An empty value leaves its key out, while server, device_uid and device_id are written even
  // when empty or 0.
  const auto optional_string = [&w](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.key(key);
    w.string(value);
  };
  optional_string("agent_token_sealed", config.AgentTokenSealed);
  optional_string("command_public_key", config.CommandPublicKey);
  optional_string("name", config.Name);
  if (config.IntervalSeconds != 0) {
    w.key("interval_seconds");
    w.integer(config.IntervalSeconds);
  }
  w.end_object();
  return w.take();
}

Result<> SaveConfig(const std::string& path, const Config& config) {
  if (auto made = fs::make_dirs(fs::parent_dir(path), 0700); !made) return made;
  return fs::replace_file_synced(path, encodeConfig(config), 0600);
}

Result<std::string> NewDeviceUID() {
  auto digits = random::hex(16);
  if (!digits) return fail(digits.error());
  return "tm-" + *digits;
}

Result<> Config::Ensure(std::string_view server, std::string_view name) {
  const std::string given = normalise_server(server);
  if (!Server.empty() && normalise_server(Server) != given) {
    DeviceID = 0;
    AgentTokenSealed.clear();
    CommandPublicKey.clear();
  }
  Server = given;
  if (strings::is_blank(DeviceUID)) {
    // On failure the new server is already stored and any old registration cleared.
    auto uid = NewDeviceUID();
    if (!uid) return fail(uid.error());
    DeviceUID = std::move(*uid);
  }
  // A stored name wins over the argument.
  if (strings::is_blank(Name)) Name = std::string(name);
  if (IntervalSeconds <= 0) IntervalSeconds = 60;
  return {};
}

Result<> Config::SetToken(std::string_view token) {
  const std::string_view trimmed = strings::trim_space(token);
  if (trimmed.empty()) {
    AgentTokenSealed.clear();
    return {};
  }
  // The old sealed token stays in place if sealing fails.
  auto sealed = protect(trimmed);
  if (!sealed) return fail(sealed.error());
  AgentTokenSealed = base64::encode(*sealed);
  return {};
}

Result<std::string> Config::Token() const {
  // No stored token is a success with an empty string, so callers must test for that as well as
  // for an error.
  if (strings::is_blank(AgentTokenSealed)) return std::string();
  auto sealed = base64::decode(AgentTokenSealed);
  if (!sealed) return fail(sealed.error());
  return unprotect(*sealed);
}

}  // namespace tallowmere::agent

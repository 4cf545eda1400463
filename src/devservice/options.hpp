// Command line of tallowmere-devservice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "devservice/http_server.hpp"
#include "devservice/service.hpp"

namespace tallowmere::devservice {

/// In the working folder.
inline constexpr std::string_view default_key_file = "tallowmere-devservice-key.pem";

struct Options {
  ListenAddress listen{"127.0.0.1", 8787};
  /// Kept across restarts, so that registered agents trust the service again.
  std::string key_file = std::string(default_key_file);
  std::int64_t claim_lifetime_seconds = 15 * 60;
  std::size_t max_devices = Service::default_max_devices;
  bool allow_remote = false;
  std::string updates_dir;  // empty: no release files served
  bool help = false;
};

/// Parses the arguments after the program name. A listen address that is not
/// loopback is refused unless --allow-remote is given.
Result<Options> parse_options(std::span<const std::string_view> args);

/// "HOST:PORT" or "[IPV6]:PORT"; the port may be 0.
Result<ListenAddress> parse_listen_address(std::string_view text);

std::string usage();

}  // namespace tallowmere::devservice

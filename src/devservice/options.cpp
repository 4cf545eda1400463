#include "devservice/options.hpp"

#include <charconv>
#include <optional>

#include "base/ascii.hpp"

namespace tallowmere::devservice {
namespace {

std::optional<unsigned> parse_decimal(std::string_view text, unsigned max) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  const auto ipv4 = ascii::parse_ipv4(host);
  return ipv4 && (*ipv4)[0] == 127;
}

Result<ListenAddress> parse_listen_address(std::string_view text) {
  auto invalid = [&] { return fail("invalid listen address \"" + std::string(text) + "\" (want HOST:PORT)"); };
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid();
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return invalid();
  }
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (host.empty() || !port) return invalid();
  return ListenAddress{std::string(host), static_cast<int>(*port)};
}

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg.substr(0, arg.find('='));
    std::optional<std::string_view> inline_value;
    if (name.size() < arg.size()) inline_value = arg.substr(name.size() + 1);
    auto value = [&]() -> Result<std::string_view> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return fail("flag needs a value: " + std::string(name));
      return args[++i];
    };
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--allow-remote" && !inline_value) {
      options.allow_remote = true;
    } else if (name == "--listen") {
      auto text = value();
      if (!text) return fail(text.error());
      auto address = parse_listen_address(*text);
      if (!address) return fail(address.error());
      options.listen = std::move(*address);
    } else if (name == "--claim-lifetime") {
      auto text = value();
      if (!text) return fail(text.error());
      auto seconds = parse_decimal(*text, 365 * 24 * 3600);
      if (!seconds || *seconds == 0) return fail("--claim-lifetime needs a number of seconds, at least 1");
      options.claim_lifetime_seconds = *seconds;
    } else if (name == "--key") {
      auto text = value();
      if (!text) return fail(text.error());
      if (text->empty()) return fail("--key needs a file name");
      options.key_file = std::string(*text);
    } else {
      return fail("unknown argument: " + std::string(arg));
    }
  }
  if (!options.allow_remote && !is_loopback(options.listen.host))
    return fail("refusing to listen on " + options.listen.host +
                ", which is not a loopback address: the operator endpoints have no authentication "
                "(pass --allow-remote to do it anyway)");
  return options;
}

std::string usage() {
  return R"(usage: tallowmere-devservice [--listen HOST:PORT] [--key FILE] [--claim-lifetime SECONDS]
                             [--allow-remote]

A local stand-in for the Tallowmere service, for trying tallowmere-agent on one
computer. This is a development tool, never a production service: it keeps
everything in memory, speaks plain HTTP and its operator endpoints have no
authentication.

  --listen HOST:PORT  address to listen on (default 127.0.0.1:8787; port 0 picks
                      a free port). Only loopback addresses are accepted
                      unless --allow-remote is given.
  --key FILE          Ed25519 command key as a PEM private key (PKCS#8); made
                      and written with mode 0600 when FILE does not exist.
                      Without it a new key is made for this run only.
  --claim-lifetime SECONDS
                      how long a claim code stays valid (default 900)
  --allow-remote      allow a --listen address that is not loopback; anyone who
                      reaches it can queue commands and read device data
  -h, --help          show this text

Web page: /app claims a device by its code, shows heartbeats and queues
commands. Browsers' cross-site requests to anything but GET are refused.

Agent API under /api/v1:
  POST /agents/register   POST /agent/heartbeat
  GET  /agent/commands    POST /agent/commands/{id}/result
Operator endpoints:
  GET  /dev/devices                  devices, last heartbeats, command results
  POST /dev/devices/{id}/bind        mark a device as bound to an account
  POST /dev/claim                    bind the device with {"claim_code":...}
  POST /dev/devices/{id}/commands    queue a signed command:
       {"action":"recheck","args":{...},"ttl_seconds":300}
)";
}

}  // namespace tallowmere::devservice

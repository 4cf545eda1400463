/*
 * Turns the command line into an Options value, or into a one-line error. The flag set first sorts
 * the arguments into strings and switches; the numbers and the listen address arrive as text and
 * are then parsed and range-checked here, one after another, so the first bad value decides the
 * message. The loopback rule comes last because it needs both the parsed host and the remote
 * switch. The help text is a separate fixed string that nothing here derives from the flags.
 */
#include "devservice/options.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "base/flags.hpp"
#include "base/net.hpp"

namespace tallowmere::devservice {
namespace {

// Gives nothing both for text that is no number and for one above `max`, so callers have a single
// failure to report: with a `max` of 65535, "8787" gives 8787 and "70000" gives nothing. Zero
// passes; callers that cannot use it check for it themselves.
std::optional<unsigned> parse_decimal(std::string_view text, unsigned max) {
  const auto value = ascii::parse_decimal<unsigned>(text);
  if (!value || *value > max) return std::nullopt;
  return value;
}

}  // namespace

Result<ListenAddress> parse_listen_address(std::string_view text) {
  auto invalid = [&] { return fail("invalid listen address \"" + std::string(text) + "\" (want HOST:PORT)"); };
  const auto split = net::split_host_port(text);
  // A missing port is an error, not a cue to use the default one.
  if (!split || !split->port) return invalid();
  // The host is kept without its brackets, "[::1]:8787" becoming "::1" and 8787, since the
  // server's bind() hands it to getaddrinfo(), which takes bare addresses. The emptiness check
  // below therefore also sees what was inside the brackets.
  const std::string_view host = net::unbracket(split->host);
  const auto port = parse_decimal(*split->port, 65535);
  if (host.empty() || !port) return invalid();
  return ListenAddress{std::string(host), static_cast<int>(*port)};
}

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  std::string listen;
  std::string claim_lifetime;
  std::string max_devices;
  flags::FlagSet set("tallowmere-devservice");
  // This default overwrites the initial value of `options.listen` in every successful parse, so
  // the two must be changed together.
  set.string("listen", listen, "127.0.0.1:8787", "address to listen on");
  set.string("key", options.key_file, options.key_file, "Ed25519 command key file");
  set.string("claim-lifetime", claim_lifetime, std::to_string(options.claim_lifetime_seconds),
             "how long a claim code stays valid, in seconds");
  set.string("max-devices", max_devices, std::to_string(options.max_devices), "how many devices it keeps at most");
  set.boolean("allow-remote", options.allow_remote, false, "allow a listen address that is not loopback");
  set.string("updates", options.updates_dir, "", "folder of release files served at /updates/");
  const flags::Parsed parsed = set.parse(std::vector<std::string>(args.begin(), args.end()));
  switch (parsed.outcome) {
    // Help returns before any value is checked, so it works beside a bad --listen; the caller must
    // look at `help` before using the other fields.
    case flags::Outcome::help:
      options.help = true;
      return options;
    case flags::Outcome::failed:
      // Its first line is the error; the usage text after it is the flag set's, not ours.
      return fail(parsed.diagnostics.substr(0, parsed.diagnostics.find('\n')));
    case flags::Outcome::parsed:
      break;
  }
  if (!parsed.rest.empty()) return fail("unknown argument: " + parsed.rest.front());

  auto address = parse_listen_address(listen);
  if (!address) return fail(address.error());
  options.listen = std::move(*address);
  // At most a year: 365 * 24 * 3600 is 31,536,000, which fits an int. Zero is refused along with
  // unreadable text.
  const auto seconds = parse_decimal(claim_lifetime, 365 * 24 * 3600);
  if (!seconds || *seconds == 0) return fail("--claim-lifetime needs a number of seconds, at least 1");
  options.claim_lifetime_seconds = *seconds;
  const auto devices = parse_decimal(max_devices, 100'000'000);
  if (!devices || *devices == 0) return fail("--max-devices needs a number of devices, at least 1");
  options.max_devices = *devices;
  // The default name is not empty, so an empty one can only come from the command line; asking
  // which flags were set ties the message to a --key that was really given.
  const std::vector<std::string> given = set.set_names();
  if (options.key_file.empty() && std::ranges::find(given, "key") != given.end()) {
    return fail("--key needs a file name");
  }
  if (!options.allow_remote && options.listen.host != "localhost" && !net::is_loopback(options.listen.host))
    return fail("refusing to listen on " + options.listen.host +
                ", which is not a loopback address: the operator endpoints have no authentication "
                "(pass --allow-remote to do it anyway)");
  return options;
}

// The defaults below are typed by hand: 900 seconds stands for the 15 * 60 in Options, so a
// changed default must be changed here too.
std::string usage() {
  return R"(usage: tallowmere-devservice [--listen HOST:PORT] [--key FILE] [--claim-lifetime SECONDS]
                             [--max-devices N] [--allow-remote] [--updates DIR]

A local stand-in for the Tallowmere service, for trying tallowmere-agent on one
computer. This is a development tool, never a production service: it keeps
its state in memory (a restart forgets every device and token; only the
command key is kept, in a file), speaks plain HTTP and its operator
endpoints have no authentication.

  --listen HOST:PORT  address to listen on (default 127.0.0.1:8787; port 0 picks
                      a free port). Only loopback addresses are accepted
                      unless --allow-remote is given. Requests must name
                      this address, localhost, 127.0.0.1 or [::1], with the
                      port, in their Host field (421 otherwise): a page on
                      another name that resolves here reads nothing.
  --key FILE          Ed25519 command key as a PEM private key (PKCS#8); made
                      and written with mode 0600 when FILE does not exist
                      (default tallowmere-devservice-key.pem in the working
                      folder). Agents refuse a service whose key changed, so
                      a restart with the same file is the same service.
  --claim-lifetime SECONDS
                      how long a claim code stays valid (default 900)
  --max-devices N     how many devices it keeps at most (default 100000); a
                      new device beyond gets 503
  --allow-remote      allow a --listen address that is not loopback; anyone who
                      reaches it can queue commands and read device data.
                      Remote clients must name that address in their Host
                      field, so listen on it rather than on 0.0.0.0
  --updates DIR       serve the files of DIR (a signed release manifest, its
                      .sig, the MSIs) at /updates/NAME, for trying updates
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

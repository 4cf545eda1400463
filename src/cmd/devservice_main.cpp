// tallowmere-devservice: a local stand-in for the Tallowmere service.
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/signals.hpp"
#include "devservice/command_key.hpp"
#include "devservice/options.hpp"
#include "devservice/http_server.hpp"
#include "devservice/service.hpp"

namespace ds = tallowmere::devservice;

namespace {

int fatal(std::string_view message) {
  std::cerr << "tallowmere-devservice: " << message << '\n';
  return 1;
}

/// `path` made absolute, so that the banner says where the key is whatever
/// folder the reader is in.
std::string shown_path(const std::string& path) {
  std::error_code failed;
  const auto absolute = std::filesystem::absolute(path, failed);
  return failed ? path : absolute.string();
}

}  // namespace

int main(int argc, char** argv) {
  tallowmere::block_stop_signals();  // before any thread starts
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = ds::parse_options(args);
  if (!options) {
    std::cerr << "tallowmere-devservice: " << options.error().message() << "\n\n" << ds::usage();
    return 2;
  }
  if (options->help) {
    std::cout << ds::usage();
    return 0;
  }

  auto key_file = ds::load_or_create_key(options->key_file);
  if (!key_file) return fatal(key_file.error().message());
  const bool key_made = key_file->made;
  ds::Service service(std::move(key_file->key), tallowmere::unix_now, options->claim_lifetime_seconds,
                      options->max_devices);
  ds::HttpServer server(service, std::cout);
  auto port = server.bind(options->listen);
  if (!port) return fatal(port.error().message());

  const auto& host = options->listen.host;
  bool ipv6 = host.find(':') != std::string::npos;
  const std::string base = "http://" + (ipv6 ? "[" + host + "]" : host) + ':' + std::to_string(*port);
  std::cout << "tallowmere-devservice (development tool, not a production service) listening on " << base
            << "/api/v1\n"
            << "web page: " << base << "/app\n"
            << "command public key: " << service.command_public_key() << '\n'
            << "command key " << (key_made ? "made and kept in " : "read from ") << shown_path(options->key_file)
            << std::endl;

  tallowmere::StopSignals signals(tallowmere::Context::background());
  auto on_stop = signals.context().on_cancel([&server] { server.stop(); });
  auto served = server.serve();
  signals.stop();
  if (!served) return fatal(served.error().message());
  std::cout << "stopped" << std::endl;
  return 0;
}

// tallowmere-devservice: a local stand-in for the Tallowmere service.
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/context.hpp"
#include "base/log_writer.hpp"
#include "base/signals.hpp"
#include "devservice/command_key.hpp"
#include "devservice/options.hpp"
#include "devservice/http_server.hpp"
#include "devservice/request_log.hpp"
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
  if (!options->updates_dir.empty()) service.serve_release_files(options->updates_dir);
  // Everything it says goes through one writer that never blocks, so a stop
  // is honoured whatever its output does.
  tallowmere::LogWriter output(tallowmere::console::write_standard_output, ds::RequestLog::dropped_note);
  ds::HttpServer server(service, output);
  auto port = server.bind(options->listen);
  if (!port) return fatal(port.error().message());

  const auto& host = options->listen.host;
  bool ipv6 = host.find(':') != std::string::npos;
  const std::string base = "http://" + (ipv6 ? "[" + host + "]" : host) + ':' + std::to_string(*port);
  output.write("tallowmere-devservice (development tool, not a production service) listening on " + base +
               "/api/v1\nweb page: " + base + "/app\ncommand public key: " + service.command_public_key() +
               "\ncommand key " + (key_made ? "made and kept in " : "read from ") + shown_path(options->key_file) +
               "\n");

  tallowmere::StopSignals signals(tallowmere::Context::background());
  auto on_stop = signals.context().on_cancel([&server] { server.stop(); });
  auto served = server.serve();
  signals.stop();
  if (!served) return fatal(served.error().message());
  output.write("stopped\n");
  return 0;
}

#include "devservice/server.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <httplib.h>

#include "base/clock.hpp"

namespace tallowmere::devservice {
namespace {

constexpr std::size_t max_request_body = 1 << 20;

/// Request paths come from the network; keep them to one printable line.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string error_for_status(int status) {
  switch (status) {
    case 400:
      return error_body("bad_request", "malformed HTTP request");
    case 413:
      return error_body("too_large", "request body too large");
    default:
      return error_body("http_error", "HTTP " + std::to_string(status));
  }
}

}  // namespace

struct HttpServer::Impl {
  Service& service;
  std::ostream& log;
  std::mutex log_mu;
  httplib::Server http;

  std::mutex mu;
  std::condition_variable serve_ended;
  bool serving = false;
  bool stopping = false;

  Impl(Service& s, std::ostream& l) : service(s), log(l) {}

  void answer(const httplib::Request& request, httplib::Response& response) {
    Reply reply =
        service.handle(Request{request.method, request.path, request.get_header_value("Authorization"), request.body});
    response.status = reply.status;
    if (!reply.allow.empty()) response.set_header("Allow", reply.allow);
    response.set_content(std::move(reply.body), "application/json");
  }

  void write_log(const httplib::Request& request, const httplib::Response& response) {
    const std::string clock = local_clock_time(unix_seconds(std::chrono::system_clock::now()));
    std::lock_guard lock(log_mu);
    log << clock << "  " << printable(request.method) << ' ' << printable(request.path) << ' ' << response.status
        << std::endl;
  }
};

HttpServer::HttpServer(Service& service, std::ostream& log) : impl_(std::make_unique<Impl>(service, log)) {
  auto& http = impl_->http;
  auto answer = [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    impl->answer(request, response);
  };
  const std::string any = ".*";
  http.Get(any, answer).Post(any, answer).Put(any, answer).Patch(any, answer).Delete(any, answer).Options(any, answer);
  http.set_payload_max_length(max_request_body);
  // stop() waits for idle kept-alive connections; agents poll every 15 s and
  // gain nothing from a longer wait.
  http.set_keep_alive_timeout(1);
  // Replies go out in two writes; without this each one waits for a delayed ACK.
  http.set_tcp_nodelay(true);
  // Fills a JSON body into the library's own error replies (bad request line, body too large).
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    response.set_content(error_for_status(response.status), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    response.status = 500;
    response.set_content(error_body("internal", "internal error"), "application/json");
  });
  http.set_logger([impl = impl_.get()](const httplib::Request& request, const httplib::Response& response) {
    impl->write_log(request, response);
  });
}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::bind(const ListenAddress& address) {
  auto& http = impl_->http;
  if (address.port == 0) {
    int port = http.bind_to_any_port(address.host);
    if (port < 0) return fail("cannot listen on " + address.host);
    return port;
  }
  if (!http.bind_to_port(address.host, address.port))
    return fail("cannot listen on " + address.host + ":" + std::to_string(address.port));
  return address.port;
}

Result<> HttpServer::serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return {};
    impl_->serving = true;
  }
  bool ok = impl_->http.listen_after_bind();
  bool stopped = false;
  {
    std::lock_guard lock(impl_->mu);
    impl_->serving = false;
    stopped = impl_->stopping;
  }
  impl_->serve_ended.notify_all();
  if (!ok && !stopped) return fail("the server stopped accepting connections");
  return {};
}

void HttpServer::stop() {
  std::unique_lock lock(impl_->mu);
  impl_->stopping = true;
  // A stop that lands between serve() starting and the listener taking
  // connections is lost by the library, so it is repeated until serve() ends.
  while (impl_->serving) {
    impl_->http.stop();
    impl_->serve_ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return !impl_->serving; });
  }
}

}  // namespace tallowmere::devservice

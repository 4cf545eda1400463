// Serves a Service over plain HTTP/1.1 and writes one log line per request
// (time, method, path, status; never a header or a body). Requests outside
// the limits get 431, 413 or 408 and their connection is closed.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "base/error.hpp"
#include "devservice/http_message.hpp"
#include "devservice/service.hpp"

namespace tallowmere::devservice {

struct ListenAddress {
  std::string host;  // an IPv6 address without brackets
  int port = 0;      // 0: any free port
};

class HttpServer {
 public:
  HttpServer(Service& service, std::ostream& log, HttpLimits limits = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  /// Opens the listening socket and gives the port it is bound to.
  Result<int> bind(const ListenAddress& address);
  /// Answers requests until stop(); call after bind().
  Result<> serve();
  /// Makes serve() return; callable from any thread, also before serve() runs.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere::devservice

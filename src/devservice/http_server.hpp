// Serves a Service over HTTP/1.1 (libmicrohttpd) and writes one log line per
// request (time, method, path as sent, status; never a header or a body).
//
// Before the service sees a request, the HTTP layer refuses what http_edge
// describes (a Host that does not name this server gets 421, whatever the
// path), answers 413 to a body announced over max_body_bytes and closes a
// connection whose body grows past it; a head larger than connection_memory
// allows gets 431 from the library. A slow or idle client costs a descriptor
// and a buffer, never a worker. A connection is closed, without a reply,
// when its request (head and body) is not whole within request_timeout,
// when nothing moves for idle_timeout, or when its reply is not taken
// within reply_timeout. At the connection cap the connection that has
// waited longest for a whole request is closed (an idle kept-alive one
// first), so that a new client is served; out of descriptors, the server
// waits for connections to close instead of spinning.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/log_writer.hpp"
#include "devservice/service.hpp"

namespace tallowmere::devservice {

struct ListenAddress {
  std::string host;  // an IPv6 address without brackets
  int port = 0;      // 0: any free port
};

struct HttpLimits {
  std::size_t max_body_bytes = 1 << 20;
  /// Per connection: the request head, the read and write buffers.
  std::size_t connection_memory = 32 * 1024;
  /// Nothing received or sent; counted in whole seconds, rounded up.
  std::chrono::milliseconds idle_timeout{5'000};
  /// From a connection being ready for a request to the end of its body.
  std::chrono::milliseconds request_timeout{10'000};
  /// From a reply being ready to its last byte sent.
  std::chrono::milliseconds reply_timeout{10'000};
  /// 0: as many as the open-file limit leaves room for.
  std::size_t max_connections = 0;
};

class HttpServer {
 public:
  HttpServer(Service& service, LogWriter& log, HttpLimits limits = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  /// Opens the listening socket and gives the port it is bound to. Raises
  /// the process's soft open-file limit to its hard limit, which sets the
  /// connection cap.
  Result<int> bind(const ListenAddress& address);
  /// Answers requests until stop(); call after bind(). Returns once the
  /// log has written every request answered, or, while its output is
  /// blocked, once LogWriter::default_close_limit has passed.
  Result<> serve();
  /// Makes serve() return; callable from any thread, also before serve() runs.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere::devservice

// A loopback HTTP server for client tests: it records each request's exact
// bytes and answers with the raw bytes a handler returns, one request per
// connection. With a TLS identity it speaks HTTPS.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::testing {

struct RecordedRequest {
  std::string head;  // request line and header lines, through the blank line
  std::string body;

  /// The first line, without its line end.
  std::string request_line() const;
  /// The header lines without line ends, sorted (their order has no meaning),
  /// less "Connection": managing connections is the transport's own business
  /// (WinHTTP announces Keep-Alive, libcurl leaves it to HTTP/1.1's default).
  std::vector<std::string> header_lines() const;
};

struct CannedReply {
  std::string bytes;   // written as they are
  bool stall = false;  // then keep the connection open, silent, until the client leaves
  /// Written after `bytes`, one at a time with a pause before each, so
  /// that each reaches the client in a read of its own.
  std::vector<std::string> pieces{};
};

using Handler = std::function<CannedReply(const RecordedRequest&)>;

/// A certificate and its key, PEM encoded.
struct TlsIdentity {
  std::string certificate;
  std::string private_key;
};

/// A self-signed certificate for "localhost" and 127.0.0.1.
TlsIdentity self_signed_identity();

class TestServer {
 public:
  explicit TestServer(Handler handler);
  TestServer(Handler handler, TlsIdentity identity);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  /// "http://<host>:<port>" ("https" with TLS).
  std::string url(std::string_view host = "127.0.0.1") const;
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A complete HTTP/1.1 reply: status line, `extra_headers` (each line ending
/// in CRLF), Content-Length and Connection: close, then `body`.
std::string http_reply(std::string_view status, std::string_view body, std::string_view extra_headers = "");

}  // namespace tallowmere::testing

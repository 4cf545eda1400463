// A loopback service for the transport benchmarks: answers every request at
// once with a small JSON reply, head and body in one write on a socket with
// TCP_NODELAY (so no delayed ACK hides the client's own cost), keeps
// connections open or closes each after a given number of replies, as a
// service that drops idle connections between heartbeats does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tallowmere::bench {

struct ServiceOptions {
  bool tls = false;
  int replies_per_connection = 0;  // 0: keep connections open
};

class LoopbackService {
 public:
  explicit LoopbackService(ServiceOptions options);
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  std::uint16_t port() const;
  /// "http://127.0.0.1:<port>" ("https" with TLS).
  std::string url() const;
  /// A PEM file holding the service's self-signed certificate, for the
  /// clients to trust; empty without TLS.
  const std::string& ca_file() const;
  /// Connections accepted so far.
  int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere::bench

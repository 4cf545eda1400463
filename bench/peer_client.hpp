// The peer the agent's cycle is set beside: a bare client on OpenSSL and
// sockets that sends fixed request bytes like the agent's and reads each
// reply by its Content-Length, with its CA store loaded once. It is the
// floor: no JSON, no redirects, no proxy rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallowmere::bench {

class PeerClient {
 public:
  /// `ca_file` empty: plain HTTP.
  PeerClient(std::uint16_t port, const std::string& ca_file);
  ~PeerClient();
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  /// Sends each request and reads its reply, on the kept connection when it
  /// is still open; false on any failure.
  bool exchange(const std::vector<std::string>& requests);
  /// Closes the kept connection, so the next exchange connects anew.
  void disconnect();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere::bench

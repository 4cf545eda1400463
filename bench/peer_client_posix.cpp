#include "peer_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/c_handle.hpp"
#include "base/fd_posix.hpp"

namespace tallowmere::bench {

using SslCtx = CHandle<SSL_CTX, SSL_CTX_free>;
using Ssl = CHandle<SSL, SSL_free>;

struct PeerClient::Impl {
  std::uint16_t port = 0;
  SslCtx ctx;
  UniqueFd fd;
  Ssl ssl;
  std::string pending;
  bool closing = false;  // the service said it closes the connection

  bool connect() {
    disconnect();
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!ctx) return true;
    ssl.reset(SSL_new(ctx.get()));
    return ssl && SSL_set_fd(ssl.get(), fd.get()) == 1 && SSL_set1_host(ssl.get(), "127.0.0.1") == 1 &&
           SSL_connect(ssl.get()) == 1;
  }

  void disconnect() {
    ssl.reset();
    fd.reset();
    pending.clear();
    closing = false;
  }

  // A kept connection the service has closed reads as readable with no data.
  bool still_open() const {
    if (!fd || closing) return false;
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  bool write(std::string_view bytes) {
    if (ssl) return SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
    return ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  bool read_more() {
    char buffer[16384];
    const long n = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer) : ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  bool read_reply() {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) return false;
    }
    std::size_t length = 0;
    if (const auto at = pending.find("Content-Length: "); at != std::string::npos && at < end) {
      length = std::strtoul(pending.data() + at + 16, nullptr, 10);
    }
    while (pending.size() < end + 4 + length) {
      if (!read_more()) return false;
    }
    const bool ok = pending.starts_with("HTTP/1.1 200 ");
    if (std::string_view(pending.data(), end).find("\r\nConnection: close") != std::string_view::npos) closing = true;
    pending.erase(0, end + 4 + length);
    return ok;
  }
};

PeerClient::PeerClient(std::uint16_t port, const std::string& ca_file) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  if (!ca_file.empty()) {
    impl_->ctx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_min_proto_version(impl_->ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(impl_->ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(impl_->ctx.get(), ca_file.c_str(), nullptr);
  }
}

PeerClient::~PeerClient() = default;

bool PeerClient::exchange(const std::vector<std::string>& requests) {
  if (!impl_->still_open() && !impl_->connect()) return false;
  for (const auto& request : requests) {
    if (!impl_->write(request) || !impl_->read_reply()) return false;
  }
  return true;
}

void PeerClient::disconnect() { impl_->disconnect(); }

}  // namespace tallowmere::bench

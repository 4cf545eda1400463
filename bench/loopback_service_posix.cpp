#include "loopback_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "base/c_handle.hpp"
#include "base/fd_posix.hpp"
#include "support/http_test_server.hpp"

namespace tallowmere::bench {

namespace {

using SslCtx = CHandle<SSL_CTX, SSL_CTX_free>;
using Ssl = CHandle<SSL, SSL_free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("loopback service: ") + what);
}

// Waits until `fd` is readable or `stop` is set; false once stopped.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

// The last reply on a connection says so, so that no client races the close.
std::string reply_for(std::string_view head, bool last) {
  const std::string_view body = head.find(" /api/v1/agent/commands ") != std::string_view::npos
                                    ? std::string_view(R"({"commands":[]})")
                                    : std::string_view(R"({"ok":true})");
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += last ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

struct LoopbackService::Impl {
  ServiceOptions options;
  UniqueFd listener;
  std::uint16_t port = 0;
  std::string ca_file;
  SslCtx ssl_ctx;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread acceptor;
  std::vector<std::thread> workers;

  void serve(int fd) {
    const UniqueFd owned(fd);
    Ssl ssl;
    if (ssl_ctx) {
      ssl.reset(SSL_new(ssl_ctx.get()));
      SSL_set_fd(ssl.get(), fd);
      if (!wait_readable(fd, stop) || SSL_accept(ssl.get()) != 1) return;
    }
    const auto read = [&](char* data, std::size_t size) -> long {
      if (ssl) {
        const int n = SSL_read(ssl.get(), data, static_cast<int>(size));
        return n > 0 ? n : 0;
      }
      return ::read(fd, data, size);
    };
    const auto write = [&](std::string_view bytes) {
      if (ssl) return SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
      return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    std::string pending;
    char buffer[16384];
    for (int replies = 0; options.replies_per_connection == 0 || replies < options.replies_per_connection;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        if ((!ssl || SSL_pending(ssl.get()) == 0) && !wait_readable(fd, stop)) return;
        const long n = read(buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const std::string_view head(pending.data(), end + 4);
      std::size_t length = 0;
      if (const auto at = head.find("Content-Length: "); at != std::string_view::npos) {
        length = std::strtoul(head.data() + at + 16, nullptr, 10);
      }
      if (pending.size() < end + 4 + length) {
        if ((!ssl || SSL_pending(ssl.get()) == 0) && !wait_readable(fd, stop)) return;
        const long n = read(buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ++replies;
      if (!write(reply_for(head, replies == options.replies_per_connection))) return;
      pending.erase(0, end + 4 + length);
    }
  }

  void accept_loop() {
    while (wait_readable(listener.get(), stop)) {
      const int fd = ::accept(listener.get(), nullptr, nullptr);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++accepted;
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

LoopbackService::LoopbackService(ServiceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  check(bool(impl_->listener), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  check(::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(impl_->listener.get(), 64) == 0 &&
            ::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0,
        "listen");
  impl_->port = ntohs(address.sin_port);
  if (options.tls) {
    const testing::TlsIdentity identity = testing::self_signed_identity();
    char path[] = "/tmp/tallowmere-bench-ca-XXXXXX";
    const int fd = ::mkstemp(path);
    check(fd >= 0, "CA file");
    ::close(fd);
    impl_->ca_file = path;
    // The system's roots too, so that loading the store costs what it costs
    // the agent in the field.
    std::ofstream file(impl_->ca_file, std::ios::binary);
    if (std::ifstream system_roots("/etc/ssl/certs/ca-certificates.crt", std::ios::binary); system_roots) {
      file << system_roots.rdbuf();
    }
    file << identity.certificate;
    impl_->ssl_ctx.reset(SSL_CTX_new(TLS_server_method()));
    CHandle<BIO, BIO_free> cert_bio(BIO_new_mem_buf(identity.certificate.data(), -1));
    CHandle<BIO, BIO_free> key_bio(BIO_new_mem_buf(identity.private_key.data(), -1));
    CHandle<X509, X509_free> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    CHandle<EVP_PKEY, EVP_PKEY_free> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    check(impl_->ssl_ctx && cert && key && SSL_CTX_use_certificate(impl_->ssl_ctx.get(), cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(impl_->ssl_ctx.get(), key.get()) == 1,
          "TLS identity");
  }
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

LoopbackService::~LoopbackService() {
  impl_->stop = true;
  impl_->acceptor.join();
  for (auto& worker : impl_->workers) worker.join();
  if (!impl_->ca_file.empty()) std::remove(impl_->ca_file.c_str());
}

std::uint16_t LoopbackService::port() const { return impl_->port; }

std::string LoopbackService::url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& LoopbackService::ca_file() const { return impl_->ca_file; }

int LoopbackService::connections() const { return impl_->accepted.load(); }

}  // namespace tallowmere::bench

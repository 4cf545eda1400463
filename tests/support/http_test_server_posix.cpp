// Sockets and threads of the loopback test server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/http_test_server.hpp"
#include "base/openssl_handles.hpp"

namespace tallowmere::testing {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};


// One connection's byte stream, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Up to `size` bytes; 0 at the end or on failure.
  std::size_t read(char* data, std::size_t size) {
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, data, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, data, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t n = 0;
      if (ssl_ != nullptr) {
        const int r = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (r <= 0) return false;
        n = static_cast<std::size_t>(r);
      } else {
        const ssize_t r = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        n = static_cast<std::size_t>(r);
      }
      bytes.remove_prefix(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::size_t content_length(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::stoull(head.substr(at + 17)));
}

}  // namespace

struct TestServer::Impl {
  Handler handler;
  CHandle<SSL_CTX, SSL_CTX_free> tls;
  Fd listener;
  Fd stop_read, stop_write;  // a byte on this pipe tells every thread to finish
  std::uint16_t port = 0;

  mutable std::mutex mu;
  std::vector<RecordedRequest> requests;
  std::vector<std::thread> connections;
  std::thread acceptor;

  // True when `fd` is readable; false once the server stops.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && fds[1].revents == 0;
    }
  }

  void start() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    stop_read = Fd(pipe_fds[0]);
    stop_write = Fd(pipe_fds[1]);
    listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("bind/listen");
    }
    port = ntohs(addr.sin_port);
    acceptor = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    while (wait_readable(listener.get())) {
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) continue;
      std::lock_guard lock(mu);
      connections.emplace_back([this, c = std::move(conn)]() mutable { serve(std::move(c)); });
    }
  }

  void serve(Fd conn) {
    CHandle<SSL, SSL_free> ssl;
    if (tls) {
      ssl.reset(SSL_new(tls.get()));
      SSL_set_fd(ssl.get(), conn.get());
      if (SSL_accept(ssl.get()) != 1) return;
    }
    Stream stream(conn.get(), ssl.get());
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ssl && !wait_readable(conn.get())) return;
      const std::size_t n = stream.read(buffer, sizeof buffer);
      if (n == 0) return;
      data.append(buffer, n);
    }
    RecordedRequest request;
    request.head = data.substr(0, head_end + 4);
    request.body = data.substr(head_end + 4);
    const std::size_t length = content_length(request.head);
    while (request.body.size() < length) {
      if (!ssl && !wait_readable(conn.get())) return;
      const std::size_t n = stream.read(buffer, sizeof buffer);
      if (n == 0) break;
      request.body.append(buffer, n);
    }
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
    }
    const CannedReply reply = handler(request);
    if (!stream.write(reply.bytes)) return;
    if (reply.stall) {
      // Silent until the client gives up or the server stops.
      while (wait_readable(conn.get()) && stream.read(buffer, sizeof buffer) > 0) {
      }
      return;
    }
    if (ssl) SSL_shutdown(ssl.get());
    ::shutdown(conn.get(), SHUT_WR);
  }

  void stop() {
    const char byte = 0;
    (void)!::write(stop_write.get(), &byte, 1);
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu);
      threads.swap(connections);
    }
    for (auto& t : threads) t.join();
  }
};

TestServer::TestServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->start();
}

TestServer::TestServer(Handler handler, TlsIdentity identity) : impl_(std::make_unique<Impl>()) {
  // A client that drops the connection must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->handler = std::move(handler);
  impl_->tls.reset(SSL_CTX_new(TLS_server_method()));
  ossl::BioPtr cert_bio(BIO_new_mem_buf(identity.certificate.data(),
                                                         static_cast<int>(identity.certificate.size())));
  ossl::BioPtr key_bio(BIO_new_mem_buf(identity.private_key.data(),
                                                        static_cast<int>(identity.private_key.size())));
  ossl::X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  ossl::PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!impl_->tls || !cert || !key || SSL_CTX_use_certificate(impl_->tls.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->tls.get(), key.get()) != 1) {
    throw std::runtime_error("TLS server setup");
  }
  impl_->start();
}

TestServer::~TestServer() { impl_->stop(); }

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::url(std::string_view host) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace tallowmere::testing

/*
 * Serves canned HTTP replies on a loopback port, plain or over TLS, with one accepting thread and
 * a thread for each connection. A connection thread reads one whole request, records it under the
 * mutex, then calls the handler and writes its reply, so handlers can run at the same time as one
 * another. The handler and the TLS context have to be in place before start(), because the threads
 * read them without a lock. Destruction raises the stop flag, joins the acceptor and then joins
 * the connections.
 */
#include "support/http_test_server.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/c_handle.hpp"
#include "base/openssl_handles.hpp"
#include "support/loopback_socket.hpp"

namespace tallowmere::testing {

std::string RecordedRequest::request_line() const { return head.substr(0, head.find("\r\n")); }

// Walks from one CRLF to the next, starting at the end of the request line. In "GET /
// HTTP/1.1\r\nHost: x\r\n\r\n" the first CRLF is at 14, so the line runs from 16 to 23; the next
// search starts at 25 and finds a CRLF right there, which is the blank line that ends the loop.
std::vector<std::string> RecordedRequest::header_lines() const {
  std::vector<std::string> lines;
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    std::string line = head.substr(start, end - start);
    if (!line.starts_with("Connection:")) lines.push_back(std::move(line));
    start = end;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string http_reply(std::string_view status, std::string_view body, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\n";
  out += extra_headers;
  // Connection: close matches serve(), which ends the connection after one reply.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The data pointer refers to the BIO's own buffer, so the text is copied out while the BIO is
// still alive.
std::string pem_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TlsIdentity self_signed_identity() {
  ossl::PkeyCtxPtr kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  check(kctx && EVP_PKEY_keygen_init(kctx.get()) == 1, "keygen init");
  check(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(kctx.get(), NID_X9_62_prime256v1) == 1, "curve");
  EVP_PKEY* raw_key = nullptr;
  check(EVP_PKEY_keygen(kctx.get(), &raw_key) == 1, "keygen");
  ossl::PkeyPtr key(raw_key);

  ossl::X509Ptr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version numbers count from zero: 2 means X.509 v3, which the subjectAltName extension needs.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts an hour in the past, so a small clock difference does not make the certificate
  // look not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                             0);
  // Issuer equal to subject, together with signing by its own key below, is what makes it
  // self-signed.
  X509_set_issuer_name(cert.get(), name);
  ossl::X509ExtensionPtr san(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"));
  check(san && X509_add_ext(cert.get(), san.get(), -1) == 1, "subjectAltName");
  // Signing comes after every field and extension is set, since the signature covers them all.
  // Success is the signature's size, hence the test for more than 0 and not for 1.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  ossl::BioPtr cert_bio(BIO_new(BIO_s_mem()));
  ossl::BioPtr key_bio(BIO_new(BIO_s_mem()));
  check(cert_bio && PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "write certificate");
  check(key_bio && PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  return TlsIdentity{pem_text(cert_bio.get()), pem_text(key_bio.get())};
}

namespace {

// One connection's byte stream, plain or TLS.
class Stream {
 public:
  // Keeps a reference and a plain pointer, so the socket and the SSL object must outlive the
  // stream. A null ssl selects the plain socket.
  Stream(const Socket& socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}

  // Up to `size` bytes; 0 at the end or on failure.
  std::size_t read(char* data, std::size_t size) {
    if (ssl_ == nullptr) return socket_.receive(data, size);
    const int n = SSL_read(ssl_, data, static_cast<int>(size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  bool write(std::string_view bytes) {
    if (ssl_ == nullptr) return socket_.send_all(bytes);
    // An empty string skips the loop, which keeps SSL_write from being called with a length of 0.
    while (!bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  const Socket& socket_;
  SSL* ssl_;
};

std::size_t content_length(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lowered copy serves the search alone. The leading CRLF ties the match to the start of a
  // line, so "X-Content-Length:" does not count; the pattern is 2 + 15 = 17 characters long, and
  // stoull skips the blank after it and stops at the CR.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::stoull(head.substr(at + 17)));
}

}  // namespace

struct TestServer::Impl {
  Handler handler;
  CHandle<SSL_CTX, SSL_CTX_free> tls;
  Socket listener;
  std::atomic<bool> stopping{false};  // tells every thread to finish
  std::uint16_t port = 0;

  // Guards requests and connections. The port and the listener are set before the acceptor thread
  // exists.
  mutable std::mutex mu;
  std::vector<RecordedRequest> requests;
  std::vector<std::thread> connections;
  std::thread acceptor;

  void start() {
    // The socket is already listening and the port known before the thread starts, so a client may
    // connect as soon as the constructor returns.
    listener = listen_loopback(port);
    acceptor = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    while (wait_readable(listener, stopping)) {
      Socket conn = accept_connection(listener);
      if (!conn) continue;
      std::lock_guard lock(mu);
      connections.emplace_back([this, c = std::move(conn)]() mutable { serve(std::move(c)); });
    }
  }

  void serve(Socket conn) {
    // As a local, ssl is freed before the parameter conn closes the descriptor that it uses;
    // SSL_set_fd does not take ownership of it.
    CHandle<SSL, SSL_free> ssl;
    if (tls) {
      ssl.reset(SSL_new(tls.get()));
      SSL_set_fd(ssl.get(), static_cast<int>(conn.native()));
      if (SSL_accept(ssl.get()) != 1) return;
    }
    Stream stream(conn, ssl.get());
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      // The wait is for plain sockets: under TLS, OpenSSL may already hold decrypted bytes that
      // polling the socket would not show.
      if (!ssl && !wait_readable(conn, stopping)) return;
      const std::size_t n = stream.read(buffer, sizeof buffer);
      if (n == 0) return;
      data.append(buffer, n);
    }
    RecordedRequest request;
    request.head = data.substr(0, head_end + 4);
    // The last read may have gone past the blank line, and those bytes begin the body. With
    // Content-Length 5 and "ab" already here, the loop below reads on until at least 5 bytes are
    // present.
    request.body = data.substr(head_end + 4);
    const std::size_t length = content_length(request.head);
    while (request.body.size() < length) {
      if (!ssl && !wait_readable(conn, stopping)) return;
      const std::size_t n = stream.read(buffer, sizeof buffer);
      // A client that stops early still has its short body recorded, whereas an unfinished head
      // above is dropped.
      if (n == 0) break;
      request.body.append(buffer, n);
    }
    {
      // Recording comes before the reply, so a test that has received its reply finds the request
      // in requests().
      std::lock_guard lock(mu);
      requests.push_back(request);
    }
    const CannedReply reply = handler(request);
    if (!stream.write(reply.bytes)) return;
    for (const std::string& piece : reply.pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stopping || !stream.write(piece)) return;
    }
    if (reply.stall) {
      // Silent until the client gives up or the server stops.
      while (wait_readable(conn, stopping) && stream.read(buffer, sizeof buffer) > 0) {
      }
      return;
    }
    // The TLS closing alert has to go out before the sending side of the socket is shut.
    if (ssl) SSL_shutdown(ssl.get());
    conn.shutdown_send();
  }

  void stop() {
    // The flag comes first, because it is what ends the waits in the threads. The acceptor is
    // joined next, so no connection can be added after the swap below.
    stopping = true;
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu);
      threads.swap(connections);
    }
    // Joined without the lock: serve() takes mu to record its request, and holding it here would
    // deadlock.
    for (auto& t : threads) t.join();
  }
};

TestServer::TestServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->start();
}

TestServer::TestServer(Handler handler, TlsIdentity identity) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.reset(SSL_CTX_new(TLS_server_method()));
  // This BIO reads the PEM text in place, so identity must live until the parsing is done.
  ossl::BioPtr cert_bio(BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size())));
  ossl::BioPtr key_bio(BIO_new_mem_buf(identity.private_key.data(), static_cast<int>(identity.private_key.size())));
  ossl::X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  ossl::PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // The context takes its own references to certificate and key, so the local handles may go. A
  // throw here leaves no thread behind, as start() has not run yet.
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

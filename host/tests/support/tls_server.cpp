/*
 * Serves HTTPS on a loopback port from one background thread, which finishes with a connection
 * before it accepts the next. The constructor makes the certificate, writes its PEM file and
 * listens before the thread starts, so a client may connect as soon as the object exists. Each
 * request that parses is recorded under the mutex, given to the handler and answered; tests read
 * the record as a copy taken under the same lock. The handler runs on the server's thread, so
 * state it shares with a test needs its own synchronisation.
 */
#include "support/tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vno::testing {

namespace {

bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A key and a certificate for 127.0.0.1, valid for a day.
void make_certificate(SSL_CTX* ctx, const std::filesystem::path& pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("test server: no key");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
  // Validity starts a minute in the past, so the certificate is already valid when a client checks
  // it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer is the subject itself, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // The address has to be an IP entry in the alternative names for a client to match it against
  // the URL's host; CA:TRUE lets the same certificate act as the trusted root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the names, dates, key and extensions, so it comes after all of them.
  X509_sign(cert, key, EVP_sha256());
  // The context takes its own references to both, so the frees at the end don't take them away
  // from it.
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  FILE* f = std::fopen(pem.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// Loops until everything is sent; empty data succeeds without touching the connection, and a
// failed write gives false with part of the data possibly sent.
bool write_all(SSL* ssl, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Gives the first header whose name matches in any letter case; a header present with an empty
// value is still distinct from nullopt.
std::optional<std::string> ServerRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

TlsServer::TlsServer(Handler handler, std::chrono::seconds lifetime)
    : handler_(std::move(handler)), deadline_(std::chrono::steady_clock::now() + lifetime) {
  // A client that stops reading mid-body (a download past its cap) closes
  // the socket under a write; that is an answer cut short, not the end of
  // the test program.
  std::signal(SIGPIPE, SIG_IGN);
  ca_file_ = dir_.path() / "ca.pem";

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  make_certificate(ctx, ca_file_);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname below finds out which, for url().
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("test server: can't listen on 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the listener and the context straight away.
  thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
  // The thread is joined before the socket and the context it uses are released. An idle server
  // notices the flag within one 50 ms poll; a connection in progress is finished first.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ServerRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsServer::serve() {
  while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A blocked receive or send gives up after five seconds, so a silent client can't hold the
    // only thread for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

// Answers one request on `fd` and leaves closing it to serve(). A failed handshake, or a
// connection that ends before the blank line, leaves no record and never reaches the handler.
void TlsServer::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) <= 0) {
    SSL_free(ssl);
    return;
  }
  std::string data;
  char buf[16384];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (header_end == std::string::npos) {
    SSL_free(ssl);
    return;
  }
  ServerRequest request;
  std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  request.method = first.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4, "/a".
  request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  // Reads aren't aligned to the header's end, so the start of the body may already be in `data`.
  // Without a Content-Length, that part is all the body recorded.
  request.body = data.substr(header_end + 4);
  if (auto cl = request.header("Content-Length")) {
    std::size_t want = std::stoul(*cl);
    while (request.body.size() < want) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.body.append(buf, static_cast<std::size_t>(n));
    }
  }
  {
    // Recorded before the answer is sent, so a client that has its answer can count on the request
    // being listed. The lock ends before the handler runs, which may therefore call requests()
    // itself.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  ServerResponse response = handler_(request);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
  // With Length::none neither branch applies and the close marks the body's end; a custom value is
  // sent as given, even if it contradicts the body.
  if (response.length == ServerResponse::Length::exact)
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  else if (response.length == ServerResponse::Length::custom)
    out += "Content-Length: " + response.custom_length + "\r\n";
  out += "Connection: close\r\n\r\n";
  bool ok = write_all(ssl, out);
  if (ok && response.status != 204) {
    if (response.piece == 0) {
      ok = write_all(ssl, response.body);
    } else {
      // substr clips the last piece: 10 bytes in pieces of 4 go out as 4, 4 and 2. The pause makes
      // it likelier that the client sees them separately.
      for (std::size_t at = 0; ok && at < response.body.size(); at += response.piece) {
        ok = write_all(ssl, response.body.substr(at, response.piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace vno::testing

#pragma once
// A small HTTPS server on 127.0.0.1 for tests of the program's HTTP client:
// a self-signed certificate made when it starts (its PEM file is what the
// client is told to trust), one connection at a time, every answer closes
// the connection. It stops when destroyed, or by itself after `lifetime`.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace vno::testing {

struct ServerRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

struct ServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How the length is announced: the body's size, none at all (the body
  // ends with the connection), or this exact header value.
  enum class Length { exact, none, custom } length = Length::exact;
  std::string custom_length;
  // The body is written in pieces of this size, each sent on its own.
  std::size_t piece = 0;
};

class TlsServer {
 public:
  using Handler = std::function<ServerResponse(const ServerRequest&)>;
  explicit TlsServer(Handler handler, std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::vector<ServerRequest> requests() const;

 private:
  void serve();
  void handle(int fd);

  Handler handler_;
  std::chrono::steady_clock::time_point deadline_;
  TempDir dir_;
  std::filesystem::path ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ServerRequest> requests_;
  std::thread thread_;
};

}  // namespace vno::testing

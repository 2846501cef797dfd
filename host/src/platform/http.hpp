#pragma once
// HTTPS requests for the updater and the usage ping, over libcurl. Only the
// https scheme is allowed, redirects included; the system's proxy settings
// (the proxy environment variables, else the desktop's proxy resolver) are
// used unless the caller turns them off.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vno::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  long timeout_seconds = 0;  // 0: no limit on the whole exchange
};

struct Head {
  long status = 0;
  Headers headers;
  // The first value under the name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  Head head;
  std::string body;
};

// Called once the status and headers are known, then once per received
// piece of the body. Returning false from either stops the transfer; the
// request then still answers with the head it got.
struct Sink {
  std::function<bool(const Head&)> on_head;
  std::function<bool(std::string_view)> on_data;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Fails with the client's message when no answer came (connection, TLS,
  // time limit, a failed piece).
  virtual std::expected<Head, std::string> send(const Request& request, const Sink& sink) = 0;

  // The whole answer in memory.
  std::expected<Response, std::string> fetch(const Request& request);
};

struct Options {
  std::string ca_file;           // empty: the system's certificate store
  bool system_proxy = true;
  // Plain http to 127.0.0.1, localhost or ::1 besides https (test builds only).
  bool loopback_http = false;
};

std::shared_ptr<Transport> curl_transport(Options options = {});

struct UrlParts {
  std::string scheme;  // lower case
  std::string origin;  // scheme://host[:port], without a path
};
// Parses an absolute URL; fails with the URL parser's message.
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// True for http://127.0.0.1, http://localhost and http://[::1], any port.
bool is_loopback_http(std::string_view origin);

// The standard reason phrase of a status, or empty text when it has none.
std::string_view reason_phrase(long status);

}  // namespace vno::platform

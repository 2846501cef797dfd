/*
 * Sends HTTP requests through libcurl and hands the answer to callbacks as it arrives, with URL
 * helpers and status texts alongside. A send sets up a fresh curl handle and runs it to its end on
 * the calling thread; the header callback gathers headers into a Transfer, and the first body
 * piece releases the head before any data goes out. Fetching a whole answer is the same send with
 * a sink that appends to a string. The URL parser also serves the send itself, which picks the
 * allowed scheme and refuses reserved host names from its result.
 */
#include "platform/http.hpp"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <gio/gio.h>

#include "text.hpp"

namespace vno::platform {

namespace {

// Line ends are cut at the back only, since libcurl passes each header line with its CR LF: "
// text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  // Transports may send from several threads, and libcurl's global set-up must not be run twice at
  // once; later callers wait here until the first has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool proxy_env_set() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as not set, so the desktop's proxy is still asked.
    if (v && *v) return true;
  }
  return false;
}

// The desktop's proxy for this URL, when it names one; libcurl already reads
// the environment variables itself, so this is asked only without them.
std::string desktop_proxy(const std::string& url) {
  // The default resolver belongs to GIO and is not released here; the list and the error below are
  // ours to free.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver) return {};
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  std::string result;
  if (proxies && proxies[0] && std::string_view(proxies[0]) != "direct://")
    result = proxies[0];
  g_strfreev(proxies);
  if (error) g_error_free(error);
  return result;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state both callbacks share through their user pointer. It lives on the stack of send(),
// which is enough because the transfer ends before send() returns.
struct Transfer {
  CURL* curl = nullptr;
  const Sink* sink = nullptr;
  Head head;
  bool head_sent = false;
  bool stopped = false;

  // Gives the head to the sink at most once. It waits for the first body piece, or the end of the
  // transfer, because only then are the headers those of the final response and not of a redirect
  // on the way. False means the sink refused it.
  bool deliver_head() {
    if (head_sent) return true;
    // Set before the callback runs, so a refused head is not offered again after the transfer.
    head_sent = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (sink->on_head && !sink->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx) starts over.
    t->head.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->deliver_head()) return 0;
  if (t->sink->on_data && !t->sink->on_data(std::string_view(data, size * count))) {
    // Returning a count other than the one received makes libcurl end with CURLE_WRITE_ERROR; this
    // flag lets send() tell a stop the sink asked for from a real failure.
    t->stopped = true;
    return 0;
  }
  return size * count;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(Options options) : options_(std::move(options)) {}

  std::expected<Head, std::string> send(const Request& request, const Sink& sink) override {
    global_init();
    // The reserved name a build without the maker's site is configured with
    // is never looked up, so no such copy sends even a name query.
    if (auto parts = parse_url(request.url)) {
      auto host = parts->origin.substr(parts->origin.find("://") + 3);
      // A bracketed IPv6 host such as "[::1]" has colons of its own, so a host with "]" is left
      // whole.
      if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host.resize(colon);
      for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (host == "invalid" || host.ends_with(".invalid"))
        return std::unexpected("Could not resolve host: " + host);
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("couldn't start the HTTP client");
    CURL* c = curl.get();
    char error[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.curl = c;
    transfer.sink = &sink;

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its time limits, which would disturb the other threads
    // of the program.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const auto parts = parse_url(request.url);
    // Both the option and a loopback URL are needed for plain http. The choice holds for the whole
    // transfer: a request that starts on http can't be redirected to https, nor the other way
    // round.
    const bool plain = options_.loopback_http && parts && is_loopback_http(parts->origin);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http" : "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes libcurl check that the certificate names the host asked for.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (request.timeout_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
    // Even without a time limit a transfer that has stalled for two minutes
    // ends: an update download that hangs would otherwise hold the one
    // install slot until the program is closed.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Works with the limit of 1 above: under one byte a second for 120 seconds ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    if (options_.system_proxy) {
      if (!proxy_env_set()) {
        auto proxy = desktop_proxy(request.url);
        if (!proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
      }
    } else {
      // An empty proxy name, unlike an unset one, also stops libcurl from reading the proxy
      // environment variables.
      curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // libcurl keeps this pointer and doesn't copy the body, so the request must stay unchanged
      // until the transfer is over. The explicit size lets the body hold NUL bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      // Changes only the method word; the transfer otherwise runs as a GET.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    std::unique_ptr<curl_slist, SlistDeleter> list;
    bool has_accept = false;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      has_accept |= text::ascii_iequal(name, "Accept");
      has_content_type |= text::ascii_iequal(name, "Content-Type");
      // The append returns the head of the same list, so ownership is released first; a plain
      // reset would free the list just extended.
      list.reset(curl_slist_append(list.release(), (name + ": " + value).c_str()));
    }
    // libcurl adds these on its own; a header the caller didn't ask for is
    // not sent.
    if (!has_accept) list.reset(curl_slist_append(list.release(), "Accept:"));
    if (request.method == "POST" && !has_content_type)
      list.reset(curl_slist_append(list.release(), "Content-Type:"));
    // The list is not copied either and has to outlive the transfer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode rc = curl_easy_perform(c);
    // A write error counts as success only when the sink caused it; the caller then gets the head
    // received so far.
    if (rc != CURLE_OK && !(transfer.stopped && rc == CURLE_WRITE_ERROR)) {
      // The buffer starts zeroed, so a first character means libcurl wrote a detailed message;
      // otherwise the general text for the code is used.
      return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    }
    // An answer without a body, such as a 204, never reaches on_body, so its head is delivered
    // here. This also fills in the status, so it must come before the return.
    if (!transfer.head_sent) transfer.deliver_head();
    return transfer.head;
  }

 private:
  Options options_;
};

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::ascii_iequal(n, name)) return v;
  return std::nullopt;
}

std::expected<Response, std::string> Transport::fetch(const Request& request) {
  Response response;
  // No head callback is needed, as send() returns the head; the lambda never stops the transfer.
  Sink sink{nullptr, [&](std::string_view piece) {
              response.body.append(piece);
              return true;
            }};
  auto head = send(request, sink);
  if (!head) return std::unexpected(head.error());
  response.head = std::move(*head);
  return response;
}

std::shared_ptr<Transport> curl_transport(Options options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

bool is_loopback_http(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
    if (origin == host || (origin.starts_with(host) && origin[host.size()] == ':')) return true;
  return false;
}

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::unexpected("couldn't start the URL parser");
  std::string text(url);
  // The parser takes a C string and would see only the part before a NUL.
  if (text.find('\0') != std::string::npos) return std::unexpected("the URL holds a NUL character");
  // Without flags no scheme is guessed, so "host/path" fails.
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)) + ": " + text);
  // A part the URL lacks comes back as empty text. The value is libcurl's allocation and goes back
  // through curl_free.
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
  };
  UrlParts parts;
  parts.scheme = part(CURLUPART_SCHEME);
  for (auto& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string host = part(CURLUPART_HOST);
  std::string port = part(CURLUPART_PORT);
  parts.origin = parts.scheme + "://" + host + (port.empty() ? "" : ":" + port);
  return parts;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace vno::platform

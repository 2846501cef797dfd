// The two schemes of the page: `vno` serves the front end from the asset
// table, `vno-ipc` carries every command call and its reply.
#include <libsoup/soup.h>

#include <cctype>

#include "assets.hpp"
#include "dispatch.hpp"
#include "gtk_app.hpp"
#include "permissions.hpp"
#include "platform/trace.hpp"

namespace vno::shell {

namespace {

constexpr const char* ipc_scheme = "vno-ipc";
// Each command call must carry the app's invoke key in this header; on_ipc_request compares the
// two before it reads the body.
constexpr std::string_view key_header = "X-Vno-Key";

// What both schemes hand to finish(). An empty content_type leaves the Content-Type header out, as
// the preflight's 204 does.
struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<Header> headers;
};

// Finishes a request on the main thread; the request is held until then.
void finish(WebKitURISchemeRequest* request, Answer answer) {
  // The body moves to the heap so GBytes can wrap it without a copy. The string is deleted with
  // the last reference to the bytes, which the stream shares, so WebKit can go on reading after
  // this function returns.
  auto* held = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             +[](gpointer p) { delete static_cast<std::string*>(p); },
                                             held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : answer.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  // Replaced, not appended, so the answer has one Content-Type even if its header list already
  // brought one.
  if (!answer.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  // Pairs with the g_object_ref at the top of each request handler, so finish() must run exactly
  // once for a request.
  g_object_unref(request);
}

// The part of the address after the host: "vno://localhost/a/b?c" -> "/a/b?c".
// None when the host isn't ours.
std::optional<std::string> path_on_our_host(const char* uri, std::string_view scheme) {
  if (!uri) return std::nullopt;
  std::string_view u(uri);
  std::string prefix = std::string(scheme) + "://" + std::string(app_host);
  if (!u.starts_with(prefix)) return std::nullopt;
  std::string_view rest = u.substr(prefix.size());
  // The prefix alone would also match a longer host name or a port. An address that stops at the
  // host passes and gives an empty string, which is not the same as none.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;  // "localhost.example", "localhost:8080"
  return std::string(rest);
}

// --- vno: the front end ---------------------------------------------------------

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  // WebKit's own reference needn't outlast this callback, while the answer comes later from a
  // worker; finish() drops this one.
  g_object_ref(request);
  auto path = path_on_our_host(webkit_uri_scheme_request_get_uri(request), app_scheme);
  if (!path) {
    finish(request, {404, "text/plain", "not found", {}});
    return;
  }
  platform::trace_mark("asset asked ", *path);
  // Decompressing a large bundle takes a moment; keep it off the window's thread.
  auto assets = app->context().assets;
  const auto& csp = app->context().config.csp;
  // The task owns copies of the path and the policy, since it runs after this function has
  // returned. The worker only passes the request pointer along; the request itself is used again
  // on the main thread.
  app->run_task([request, assets, warm = app->warm_assets(), policy = csp.value_or(""), path = std::move(*path)] {
    AssetResponse served = serve_asset(assets, path, warm, policy);
    platform::trace_mark("asset ready ", path);
    Answer answer{served.status, served.content_type, std::move(served.body), std::move(served.headers)};
    GtkApp::on_main([request, answer = std::move(answer)]() mutable { finish(request, std::move(answer)); });
  });
}

// --- vno-ipc: commands ---------------------------------------------------------------

std::string header_value(SoupMessageHeaders* headers, const char* name) {
  // Missing headers and a missing name both read as an empty string, so callers need no null
  // checks.
  if (!headers) return {};
  const char* v = soup_message_headers_get_one(headers, name);
  return v ? v : "";
}

std::vector<Header> all_headers(SoupMessageHeaders* headers) {
  std::vector<Header> out;
  if (!headers) return out;
  // The callback is a plain C function and can't capture, so the list travels as its user data.
  soup_message_headers_foreach(
      headers,
      +[](const char* name, const char* value, gpointer list) {
        static_cast<std::vector<Header>*>(list)->push_back({name, value});
      },
      &out);
  return out;
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A call without a body has no stream and reads as an empty string.
  if (!stream) return body;
  char chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Reduces a Content-Type to its bare lower-case type: "Application/Octet-Stream ; x=1" is cut at
// the semicolon, loses the trailing space and becomes "application/octet-stream". Without a
// semicolon the whole value is kept.
std::string media_type(std::string content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && std::isspace(static_cast<unsigned char>(content_type.back())))
    content_type.pop_back();
  for (char& c : content_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return content_type;
}

// The page and the command scheme are different origins, so the page can read a reply only when
// this header names its origin.
std::vector<Header> cors_headers() { return {{"Access-Control-Allow-Origin", std::string(app_origin)}}; }

// Takes the reply's bytes over: a document read for the page is held once,
// not once more for the answer.
Answer from_reply(Reply reply) {
  switch (reply.kind) {
    case Reply::Kind::json: return {200, "application/json", std::move(reply.data), cors_headers()};
    case Reply::Kind::bytes: return {200, "application/octet-stream", std::move(reply.data), cors_headers()};
    // Errors leave the switch and become a 500 with the message as plain text, so the page tells
    // them from results by the status.
    case Reply::Kind::error: break;
  }
  return {500, "text/plain; charset=utf-8", std::move(reply.data), cors_headers()};
}

Answer refusal(int status, std::string text, bool own_origin) {
  // Another origin learns nothing: without the allow-origin header its page
  // can't even read the refusal.
  return {status, "text/plain; charset=utf-8", std::move(text),
          own_origin ? cors_headers() : std::vector<Header>{}};
}

// Checks run from cheap to costly: method, address, permission, key, and only then the body. Each
// refusal finishes the request and returns, so a later step can rely on the earlier ones.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  g_object_ref(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string origin = header_value(headers, "Origin");
  const bool own = is_own_origin(origin);
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_c ? method_c : "GET";

  if (method == "OPTIONS") {
    // The preflight of a call with a body or header parameters.
    if (!own) {
      finish(request, refusal(403, "not allowed", false));
      return;
    }
    auto h = cors_headers();
    h.push_back({"Access-Control-Allow-Methods", "POST"});
    std::string wanted = header_value(headers, "Access-Control-Request-Headers");
    // Echoes the header names the preflight asked for, so header parameters need no fixed list
    // here.
    h.push_back({"Access-Control-Allow-Headers", wanted.empty() ? "Content-Type" : wanted});
    h.push_back({"Access-Control-Max-Age", "600"});
    finish(request, {204, "", "", std::move(h)});
    return;
  }
  if (method != "POST") {
    finish(request, refusal(405, "commands are called with POST", own));
    return;
  }

  auto path = path_on_our_host(webkit_uri_scheme_request_get_uri(request), ipc_scheme);
  // The query is cut off before decoding, so an encoded "%3F" stays part of the name:
  // "/plugin%3Awindow%7Cminimize?x" becomes "plugin:window|minimize".
  std::string encoded = path ? path->substr(0, path->find_first_of("?#")) : std::string();
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(encoded.begin());
  auto name = percent_decode(encoded);
  if (!path || !name) {
    finish(request, refusal(400, "bad command address", own));
    return;
  }

  const std::string label = app->label_of(webkit_uri_scheme_request_get_web_view(request));
  auto target = app->context().permissions->check(*name, origin, label);
  if (!target) {
    finish(request, refusal(403, target.error(), own));
    return;
  }
  if (header_value(headers, std::string(key_header).c_str()) != app->invoke_key()) {
    finish(request, refusal(403, "invalid invoke key", own));
    return;
  }

  Request call;
  call.name = *name;
  // A raw call keeps its body as bytes and its args unset; other bodies are parsed as JSON, an
  // empty one counting as an object without keys.
  call.raw = media_type(header_value(headers, "Content-Type")) == "application/octet-stream";
  call.body = read_body(request);
  call.headers = all_headers(headers);
  if (!call.raw) {
    if (call.body.empty())
      call.args = json::object();
    else
      call.args = json::parse(call.body, nullptr, false);
    if (call.args.is_discarded()) call.args = json();  // reads as "missing required key"
  }

  platform::trace_mark("command asked ", call.name);
  // Every answer finishes on the main thread, whichever thread gives it.
  auto respond = [request, name = call.name](Reply reply) {
    platform::trace_mark("command answered ", name);
    GtkApp::on_main([request, answer = from_reply(std::move(reply))]() mutable { finish(request, std::move(answer)); });
  };

  if (target->builtin) {
    run_builtin(*app, target->plugin, target->command, call.args, respond);
    return;
  }
  // Kept for the error text, as `call` is moved into the dispatch. A false result means nobody
  // else will answer, so the reply is given here.
  std::string called = call.name;
  if (!dispatch_command(std::move(call), *app, respond)) respond(Reply::error(not_found_text(called)));
}

}  // namespace

void register_schemes(GtkApp& app, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"vno", ipc_scheme}) {
    // Secure keeps the page's calls from being blocked as mixed content; CORS-enabled lets it send
    // cross-origin requests to the scheme at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // Both handlers get the app as a bare pointer with no destroy callback, so it must outlive the
  // context's requests.
  webkit_web_context_register_uri_scheme(context, "vno", on_asset_request, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, &app, nullptr);
}

}  // namespace vno::shell

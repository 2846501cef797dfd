// Runs host commands from the command line, one JSON request per input line,
// through the same dispatcher and handlers the window uses. Front-end
// integration tests drive it in place of the webview; it is never installed.
//
// Request:  {"name": "...", "args": {...}}  or
//           {"name": "...", "body": "<base64>", "headers": {"name": "value", ...}}
// Reply:    {"ok": true, "json": <value>} | {"ok": true, "bytes": "<base64>"} |
//           {"ok": false, "error": "<text>"}
// The data folder is the usual one, so point XDG_DATA_HOME at a temporary folder.
#include <functional>
#include <future>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "dispatch.hpp"
#include "minisign.hpp"

namespace {

using vno::json;

// Every job runs at once on the calling thread, so replies keep input order.
class SerialApp : public vno::App {
 public:
  void emit(std::string_view, const json&) override {}
  void request_exit(int) override {}
  void run_serial(std::function<void()> job) override { job(); }
  void run_task(std::function<void()> job) override { job(); }
};

json error_line(const std::string& text) { return {{"ok", false}, {"error", text}}; }

json run_line(const std::string& line, vno::App& app) {
  json in = json::parse(line, nullptr, false);
  if (!in.is_object() || !in.contains("name") || !in["name"].is_string())
    return error_line("dispatch_cli: a request needs a string `name`");

  vno::Request request;
  request.name = in["name"].get<std::string>();
  if (in.contains("body")) {
    if (!in["body"].is_string()) return error_line("dispatch_cli: `body` must be base64 text");
    auto bytes = vno::base64_decode(in["body"].get<std::string>());
    if (!bytes) return error_line("dispatch_cli: " + bytes.error());
    request.raw = true;
    request.body = std::move(*bytes);
  } else {
    request.args = in.contains("args") ? in["args"] : json::object();
    request.body = request.args.dump();
  }
  if (in.contains("headers") && in["headers"].is_object()) {
    for (const auto& [name, value] : in["headers"].items()) {
      if (value.is_string()) request.headers.push_back({name, value.get<std::string>()});
    }
  }

  std::promise<vno::Reply> promise;
  auto future = promise.get_future();
  std::string name = request.name;
  bool found = vno::dispatch_command(std::move(request), app,
                                     [&promise](vno::Reply reply) { promise.set_value(std::move(reply)); });
  if (!found) return error_line(vno::not_found_text(name));
  vno::Reply reply = future.get();
  switch (reply.kind) {
    case vno::Reply::Kind::error:
      return error_line(reply.data);
    case vno::Reply::Kind::bytes:
      return {{"ok", true}, {"bytes", vno::base64_encode(reply.data)}};
    case vno::Reply::Kind::json:
      break;
  }
  json value = json::parse(reply.data, nullptr, false);
  if (value.is_discarded()) return error_line("dispatch_cli: the handler replied invalid JSON");
  return {{"ok", true}, {"json", value}};
}

}  // namespace

int main() {
  SerialApp app;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << run_line(line, app).dump() << '\n' << std::flush;
  }
  return 0;
}

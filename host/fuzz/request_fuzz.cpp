// The command bridge's decoding of a call, for every row of the real
// catalogue: the JSON body read against the row's arguments and its header
// parameters decoded, then every declared value read as a handler would.
// The handlers themselves are left out (they write files); each row runs
// with one that only reads. Input: a byte choosing the row, a byte whose low
// bit makes the body raw, the body, then after a blank line "name: value"
// header lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "dispatch.hpp"

namespace {

class QuietApp : public vno::App {
 public:
  void emit(std::string_view, const vno::json&) override {}
  void request_exit(int) override {}
  void run_serial(std::function<void()> job) override { job(); }
  void run_task(std::function<void()> job) override { job(); }
};

const vno::CommandSpec* current = nullptr;

vno::Reply read_everything(const vno::Call& call) {
  for (const auto& arg : current->args) {
    switch (arg.type) {
      case vno::ArgType::text: (void)call.text(arg.key); break;
      case vno::ArgType::flag: (void)call.flag(arg.key); break;
      case vno::ArgType::texts: (void)call.texts(arg.key); break;
      case vno::ArgType::record: (void)call.record(arg.key); break;
    }
  }
  for (const auto& h : current->headers) (void)call.header(h.name);
  if (current->body != vno::Body::json) (void)call.raw_body();
  return vno::Reply::value(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static QuietApp app;
  const auto rows = vno::command_catalogue();
  vno::CommandSpec spec = rows[data[0] % rows.size()];
  spec.handler = read_everything;
  current = &spec;

  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  vno::Request request;
  request.name = std::string(spec.name);
  request.raw = data[1] & 1;
  const auto blank = text.find("\n\n");
  request.body = std::string(text.substr(0, blank));
  if (!request.raw) {
    // As the bridge reads a JSON body: empty is {}, unreadable is null.
    request.args = request.body.empty() ? vno::json::object() : vno::json::parse(request.body, nullptr, false);
    if (request.args.is_discarded()) request.args = vno::json();
  }
  if (blank != std::string_view::npos) {
    std::string_view rest = text.substr(blank + 2);
    for (std::size_t start = 0; start < rest.size();) {
      auto end = rest.find('\n', start);
      if (end == std::string_view::npos) end = rest.size();
      const std::string_view line = rest.substr(start, end - start);
      const auto colon = line.find(':');
      request.headers.push_back({std::string(line.substr(0, colon)),
                                 colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1))});
      start = end + 1;
    }
  }
  (void)vno::run_command(spec, request, app);
  return 0;
}

/*
 * Routes a request to the handler its name selects and produces the reply. Dispatching finds the
 * table row, picks a lane and queues a job that owns the request; the job then checks the JSON
 * arguments, decodes headers and body into a Call, and runs the handler. An argument error answers
 * at once, while header and body errors are kept in the Call as values until the handler reads
 * them. The typed getters rely on the argument check having run first. The text helpers supply the
 * wording of type mismatches and the decoding of header values.
 */
#include "dispatch.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app.hpp"
#include "text.hpp"

namespace vno {

namespace {

// A text as the type-mismatch texts quote it, with escapes for quotes,
// backslashes and control characters.
void append_debug_string(std::string& out, const std::string& s) {
  out += '"';
  // The bytes are taken as unsigned so that those from 0x80 up, the parts of UTF-8 characters,
  // don't look negative; they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string float_text(double v) {
  char buf[400];
  // Fixed notation avoids exponents: 1e21 comes out as 1 followed by 21 zeros. That can take over
  // 300 characters for very large or very small doubles, hence the size of the buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
  // A whole number still reads as a float: "5.0", not "5".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string js_literal(const json& v) {
  // The true argument asks for ASCII-only output and -1 keeps it on one line without indentation.
  // The replace handler is what stops broken UTF-8 from throwing.
  return v.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string json_value_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Unsigned values have their own case because those above the signed 64-bit range would print
    // as negative numbers through the case above.
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: {
      std::string out = "string ";
      append_debug_string(out, v.get_ref<const std::string&>());
      return out;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}


namespace {


std::string mismatch(const json& found, std::string_view expected) {
  return "invalid type: " + json_value_text(found) + ", expected " + std::string(expected);
}

// What a record argument is read as, for its mismatch text.
std::string_view record_name(std::string_view key) {
  if (key == "options") return "struct CopyOptions";
  return "a map";
}

// The inner text when `value` does not fit the argument, or empty when it does.
std::string type_error(const json& value, const Arg& arg) {
  switch (arg.type) {
    case ArgType::text:
      return value.is_string() ? "" : mismatch(value, "a string");
    case ArgType::flag:
      return value.is_boolean() ? "" : mismatch(value, "a boolean");
    case ArgType::texts:
      if (!value.is_array()) return mismatch(value, "a sequence");
      // The mismatch names the item, not the list: ["a", 5] gives "invalid type: integer `5`,
      // expected a string". An empty list passes.
      for (const auto& item : value)
        if (!item.is_string()) return mismatch(item, "a string");
      return "";
    case ArgType::record:
      if (arg.check) return arg.check(value);
      return value.is_object() ? "" : mismatch(value, record_name(arg.key));
  }
  return "";
}

std::string invalid_args(std::string_view key, std::string_view command, const std::string& inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + inner;
}

// The first argument that doesn't decode, as its reply text.
std::optional<std::string> decode_error(const CommandSpec& spec, const Request& request) {
  // Arguments are checked in row order, so the row decides which error is reported when several
  // are wrong. A row without arguments passes whatever the body is. Keys the row doesn't name are
  // ignored.
  for (const Arg& arg : spec.args) {
    if (request.raw)
      return invalid_args(arg.key, spec.name,
                          "command " + std::string(spec.name) + " expected a value for key " +
                              std::string(arg.key) + " but the IPC call used a bytes payload");
    const json& body = request.args;
    auto it = body.is_object() ? body.find(arg.key) : body.end();
    if (!body.is_object() || it == body.end())
      return invalid_args(arg.key, spec.name,
                          "command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
    // A key that is present but null gets here, and so reads as a type mismatch rather than as a
    // missing key.
    if (std::string inner = type_error(*it, arg); !inner.empty())
      return invalid_args(arg.key, spec.name, inner);
  }
  return std::nullopt;
}

// A raw-body row's body: the request's bytes, or the refusal of a JSON body.
BodyValue read_body(const CommandSpec& spec, const Request& request) {
  // The view shares the request's bytes without copying them, so it is good only as long as the
  // request lives.
  if (request.raw) return std::string_view(request.body);
  switch (spec.body) {
    case Body::pdf: return std::unexpected(std::string("expected raw PDF bytes"));
    case Body::png: return std::unexpected(std::string(spec.name) + " expects raw PNG bytes");
    case Body::bytes: return std::unexpected(std::string(spec.name) + " expects a raw byte body");
    case Body::json: break;
  }
  return std::unexpected(std::string(spec.name) + " takes no raw body");
}

// A key the row didn't declare was never checked, and at throws when it is absent; inside a
// handler run_command turns that into an error reply.
const json& arg_value(const Request& r, std::string_view key) { return r.args.at(std::string(key)); }

}  // namespace

Reply run_command(const CommandSpec& spec, const Request& request, App& app) {
  // This comes before the headers and the body, so a wrong argument is reported even when those
  // are wrong too.
  if (auto error = decode_error(spec, request)) return Reply::error(std::move(*error));
  Call call{request, app};
  for (const HeaderParam& param : spec.headers)
    call.headers.emplace_back(param.name, read_header(request.headers, param.name, param.rule));
  // For a JSON row raw stays empty, which is how raw_body tells a wrong use from a refused body.
  if (spec.body != Body::json) call.raw = read_body(spec, request);
  try {
    return spec.handler(call);
  } catch (const std::exception& e) {
    // A handler that throws must still answer, or the page's call would hang.
    return Reply::error(e.what());
  } catch (...) {
    return Reply::error("internal error");
  }
}

std::string Call::text(std::string_view key) const { return arg_value(request, key).get<std::string>(); }

bool Call::flag(std::string_view key) const { return arg_value(request, key).get<bool>(); }

std::vector<std::string> Call::texts(std::string_view key) const {
  return arg_value(request, key).get<std::vector<std::string>>();
}

const json& Call::record(std::string_view key) const { return arg_value(request, key); }

const HeaderValue& Call::header(std::string_view name) const {
  // A linear search in row order, with the same case-blind comparison that read_header uses on the
  // request.
  for (const auto& [declared, value] : headers)
    if (text::ascii_iequal(declared, name)) return value;
  throw std::logic_error("command `" + request.name + "` reads header `" + std::string(name) +
                         "`, which its row doesn't declare");
}

const BodyValue& Call::raw_body() const {
  if (!raw)
    throw std::logic_error("command `" + request.name + "` reads a raw body, which its row doesn't declare");
  return *raw;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_command(Request request, App& app, Responder respond) {
  return dispatch_command(std::move(request), app, std::move(respond), command_catalogue());
}

std::string file_lane_key(const Request& request) {
  // The JSON argument goes first; a path that isn't text falls through to the headers.
  if (request.args.is_object()) {
    auto it = request.args.find("path");
    if (it != request.args.end() && it->is_string()) return it->get<std::string>();
  }
  for (const auto& h : request.headers)
    if (text::ascii_iequal(h.name, "path")) return percent_decode(h.value).value_or(h.value);
  // Malformed (no path): its own lane, where it fails at once.
  return {};
}

bool dispatch_command(Request request, App& app, Responder respond,
                      std::span<const CommandSpec> commands) {
  auto it = std::find_if(commands.begin(), commands.end(),
                         [&](const CommandSpec& c) { return c.name == request.name; });
  // Nothing has been sent through respond at this point, so the caller can still answer.
  if (it == commands.end()) return false;
  const CommandSpec& spec = *it;
  // This answers on the calling thread, without queueing a job.
  if (!spec.handler) {
    respond(Reply::error(not_found_text(request.name)));
    return true;
  }
  // The key has to be taken before the job is built, since the capture below moves the request
  // away.
  std::string lane_key = spec.lane == Lane::file ? file_lane_key(request) : std::string();
  // The job owns the request and the responder, so it may run after the
  // caller has returned.
  auto job = [&spec, &app, request = std::move(request), respond = std::move(respond)]() mutable {
    respond(run_command(spec, request, app));
  };
  switch (spec.lane) {
    case Lane::serial:
      app.run_serial(std::move(job));
      break;
    case Lane::file:
      app.run_in_lane(lane_key, std::move(job));
      break;
    case Lane::task:
      app.run_task(std::move(job));
      break;
  }
  return true;
}

HeaderValue read_header(const std::vector<Header>& headers, std::string_view name, HeaderRule rule) {
  auto it = std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return text::ascii_iequal(h.name, name); });
  if (it == headers.end()) {
    if (rule == HeaderRule::required) return std::unexpected("missing " + std::string(name) + " header");
    // An absent lenient header takes the same decoding step as an empty one, so both give the same
    // result.
    return percent_decode({});
  }
  std::string_view value = it->value;
  // A value the HTTP layer wouldn't pass as visible text.
  bool visible = std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  // Bytes from 0x80 up count as not visible, so text beyond ASCII has to arrive percent-encoded,
  // as %C3%A9 for é.
  if (!visible) {
    if (rule == HeaderRule::required) return std::unexpected(std::string("failed to convert header to a str"));
    value = {};
  }
  return percent_decode(value);
}

std::expected<std::string, std::string> percent_decode(std::string_view input) {
  // All escapes are turned into bytes before UTF-8 is checked, because one character may span
  // several: %C3%A9 is two bytes that are valid only together.
  auto bytes = text::percent_decode_bytes(input);
  if (!bytes) return std::unexpected(std::string("bad percent-encoding"));
  if (auto error = text::utf8_error(*bytes)) return std::unexpected(std::move(*error));
  return std::move(*bytes);
}

}  // namespace vno

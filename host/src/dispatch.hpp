#pragma once
// The one command channel: name matching, the decoding of arguments, header
// parameters and raw bodies, and the catalogue.
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"

namespace vno {

class App;

// A named JSON argument's type, checked by the dispatcher before the handler runs.
enum class ArgType { text, flag, texts, record };

// A record whose shape its module defines: the mismatch text, or empty when
// the value reads.
using RecordCheck = std::string (*)(const json& value);

struct Arg {
  std::string_view key;
  ArgType type;
  RecordCheck check = nullptr;  // records only; without it a record is any object
};

// How a declared header parameter reads. `lenient`: a missing header, or one
// with bytes outside tab and 0x20..0x7E, reads as empty text. `required`:
// those are errors ("missing <name> header", "failed to convert header to a
// str"). Both are then percent-decoded and must be UTF-8.
enum class HeaderRule { lenient, required };

struct HeaderParam {
  std::string_view name;  // compared without regard to case
  HeaderRule rule = HeaderRule::lenient;
};

// A header parameter after decoding: its text, or the error the command
// reports when it comes to read it (each command keeps its own error order).
using HeaderValue = std::expected<std::string, std::string>;

// What a command's request body carries. `json`: its named arguments (a raw
// body is refused by the first of them, and ignored when there are none).
// The others are raw bytes, with the parameters as headers; each kind names
// the text a JSON body is refused with: `pdf` "expected raw PDF bytes",
// `png` "<command> expects raw PNG bytes", `bytes` "<command> expects a raw
// byte body".
enum class Body { json, pdf, png, bytes };

// A raw body after decoding: its bytes, or the refusal of a JSON body, which
// the command reports when it comes to read its body, as with a header.
using BodyValue = std::expected<std::string_view, std::string>;

// Where a command runs: `serial` keeps the page's order for the program's own
// stores; `file` runs in the lane of the file its `path` (argument or header)
// names, so commands on one file keep the page's order and a file that stops
// answering holds no other file's commands; `task` is the blocking pool (long
// commands, the pure PDF operations and the queries over many paths).
enum class Lane { serial, file, task };

// A decoded call: the handler reads its arguments through the typed getters,
// which cannot fail because the dispatcher has checked every declared key.
struct Call {
  const Request& request;
  App& app;
  // The row's header parameters, decoded once by the dispatcher, in row order.
  std::vector<std::pair<std::string_view, HeaderValue>> headers = {};
  // The raw body, decoded once by the dispatcher; only for raw-body rows.
  std::optional<BodyValue> raw = std::nullopt;

  std::string text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const json& record(std::string_view key) const;
  // A declared header parameter as the dispatcher decoded it. Asking for one
  // the row doesn't declare is a programming error and throws.
  const HeaderValue& header(std::string_view name) const;
  // The raw body as the dispatcher decoded it. Asking for it where the row
  // takes JSON is a programming error and throws.
  const BodyValue& raw_body() const;
};

using Handler = Reply (*)(const Call&);

struct CommandSpec {
  std::string_view name;
  std::vector<Arg> args;
  Lane lane;
  Handler handler;  // null while its module is not built: answers not found
  Body body = Body::json;
  std::vector<HeaderParam> headers = {};
};

// The routing table: every command name the page may call.
std::span<const CommandSpec> command_catalogue();

// Finds the command, decodes its inputs on its lane and answers through
// `respond` exactly once. False when no command has that name (the caller
// then answers not_found_text).
bool dispatch_command(Request request, App& app, Responder respond);
// The same over another table (tests). The job keeps a reference to its
// row, so the table must outlive every job it starts.
bool dispatch_command(Request request, App& app, Responder respond,
                      std::span<const CommandSpec> commands);

// Decodes the row's inputs and runs its handler here and now, as the
// dispatcher does on the row's lane: the first argument that doesn't decode
// answers instead, and a throwing handler still answers.
Reply run_command(const CommandSpec& spec, const Request& request, App& app);

std::string not_found_text(std::string_view name);

// The lane of a `file` command: the file its `path` argument or header names.
std::string file_lane_key(const Request& request);

// How a JSON value reads in a type-mismatch text: "integer `5`",
// "string \"a\"", "boolean `true`", "floating point `1.5`", "null",
// "sequence", "map".
std::string json_value_text(const json& v);

// A JSON value as a JavaScript expression safe to splice into a script the
// host hands the page: ASCII only, so every quote, backslash, control
// character and line or paragraph separator is escaped and no text inside
// can end the literal; bytes that aren't UTF-8 become U+FFFD instead of
// throwing.
std::string js_literal(const json& v);

// A header parameter under `rule`: the first value under the name
// (case-insensitive), then percent-decoded.
HeaderValue read_header(const std::vector<Header>& headers, std::string_view name,
                        HeaderRule rule = HeaderRule::lenient);
std::expected<std::string, std::string> percent_decode(std::string_view input);

}  // namespace vno

#pragma once
// The request and reply forms every command handler sees.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vno {

using json = nlohmann::json;
class App;

struct Header {
  std::string name;   // as sent; compared without regard to case
  std::string value;  // raw bytes as sent
};

struct Request {
  std::string name;
  bool raw = false;              // the body came as application/octet-stream
  std::string body;              // the raw bytes (raw) or the JSON text (not raw)
  json args = json::object();    // the parsed JSON body; an empty body is {}
  std::vector<Header> headers;   // in arrival order
};

struct Reply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string data;  // JSON text, raw bytes or the error text

  // Names from the system can hold bytes that aren't UTF-8; a strict dump
  // would throw, and inside a GTK callback that ends the program.
  static Reply value(const json& v) {
    return {Kind::json, v.dump(-1, ' ', false, json::error_handler_t::replace)};
  }
  static Reply null() { return {Kind::json, "null"}; }
  static Reply bytes(std::string b) { return {Kind::bytes, std::move(b)}; }
  static Reply error(std::string text) { return {Kind::error, std::move(text)}; }
  bool ok() const { return kind != Kind::error; }
};

// Called exactly once per request, from any thread.
using Responder = std::function<void(Reply)>;

}  // namespace vno

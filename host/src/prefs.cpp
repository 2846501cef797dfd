/*
 * Reads the usage flag from JSON, keeps it under a mutex and answers the commands that fetch and
 * change it. prefs_from_json is the one reader for the file, the argument check and the set
 * command, so all three accept the same shapes. Bad input from the file falls back to the default,
 * while bad input from a command comes back as an error text.
 */
#include "prefs.hpp"

#include "app.hpp"
#include "platform/file_io.hpp"
#include "store_json.hpp"

namespace vno {

namespace {

// Nothing is converted: 0, 1, "true" and null are refused, so a null member is an error though a
// missing one isn't.
std::expected<bool, std::string> read_flag(const nlohmann::json& v) {
  if (!v.is_boolean()) return std::unexpected("invalid type: " + json_value_text(v) + ", expected a boolean");
  return v.get<bool>();
}

}  // namespace

std::expected<Prefs, std::string> prefs_from_json(const nlohmann::json& value) {
  Prefs prefs;
  if (value.is_object()) {
    if (auto it = value.find("usage_stats"); it != value.end()) {
      auto flag = read_flag(*it);
      if (!flag) return std::unexpected(flag.error());
      prefs.usage_stats = *flag;
    }
    return prefs;
  }
  // [] keeps the default and [false] turns the flag off; [true, false] is refused for its length
  // before an element is read.
  if (value.is_array()) {
    if (value.size() > 1) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct Prefs with 1 element");
    }
    if (value.size() == 1) {
      auto flag = read_flag(value[0]);
      if (!flag) return std::unexpected(flag.error());
      prefs.usage_stats = *flag;
    }
    return prefs;
  }
  return std::unexpected("invalid type: " + json_value_text(value) + ", expected struct Prefs");
}

std::string prefs_arg_error(const nlohmann::json& value) {
  auto prefs = prefs_from_json(value);
  return prefs ? std::string() : prefs.error();
}

std::string prefs_document(const Prefs& prefs) {
  return std::string("{\n  \"usage_stats\": ") + (prefs.usage_stats ? "true" : "false") + "\n}";
}

PrefsStore PrefsStore::load(const std::filesystem::path& data_dir) {
  std::filesystem::path path = data_dir / "prefs.json";
  Prefs value;
  if (auto text = platform::read_all(path)) {
    // A repeated member makes the whole file unreadable, like any other fault.
    if (auto doc = parse_store_json(*text)) {
      if (auto read = prefs_from_json(nlohmann::json(*doc))) value = *read;
    }
  }
  return PrefsStore(std::move(path), value);
}

PrefsStore::PrefsStore(std::filesystem::path path, Prefs value)
    : path_(std::move(path)), value_(value) {}

// A mutex can't be moved, so the new store gets its own. The fields are assigned in the body, not
// in an initialiser list, because the source's lock must be held before they are read.
PrefsStore::PrefsStore(PrefsStore&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  path_ = std::move(other.path_);
  value_ = other.value_;
}

Prefs PrefsStore::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::expected<Prefs, std::string> PrefsStore::set(const Prefs& prefs) {
  // Held across the write: overlapping calls leave the file and memory with
  // the same value, and the atomic replace means a torn write can never read
  // back as the default (which would turn the usage ping back on).
  std::lock_guard lock(mutex_);
  platform::AtomicWriteOptions options;
  options.new_file_mode = 0600;
  options.folder_mode = 0700;
  auto written = platform::atomic_replace(path_, prefs_document(prefs), options);
  // Returning here leaves value_ as it was, so get() doesn't report a choice that failed to reach
  // the file.
  if (!written) return std::unexpected(platform::os_error_text(written.error().err));
  value_ = prefs;
  return value_;
}

namespace {

Reply prefs_reply(const Prefs& prefs) { return Reply::value(nlohmann::json{{"usage_stats", prefs.usage_stats}}); }

}  // namespace

Reply cmd_get_prefs(const Call& call) {
  auto store = call.app.state().get<PrefsStore>();
  // Without a store the getter answers with the default, while cmd_set_prefs refuses, as it has
  // nowhere to keep the value.
  if (!store) return prefs_reply(Prefs{});
  return prefs_reply(store->get());
}

Reply cmd_set_prefs(const Call& call) {
  auto prefs = prefs_from_json(call.record("prefs"));
  if (!prefs) return Reply::error("invalid args `prefs` for command `set_prefs`: " + prefs.error());
  auto store = call.app.state().get<PrefsStore>();
  if (!store) return Reply::error("the preferences are not loaded");
  auto stored = store->set(*prefs);
  if (!stored) return Reply::error(stored.error());
  return prefs_reply(*stored);
}

}  // namespace vno

#pragma once
// The host's one user preference (whether the usage ping may be sent), held
// in memory and mirrored in `prefs.json` in the data folder.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch.hpp"

namespace vno {

struct Prefs {
  bool usage_stats = true;
  bool operator==(const Prefs&) const = default;
};

// Reads a Prefs record: an object (other members skipped, `usage_stats` a
// boolean, true when missing) or an array holding at most one boolean. The
// error is the JSON reader's mismatch text.
std::expected<Prefs, std::string> prefs_from_json(const nlohmann::json& value);
// The dispatcher's check of a `prefs` argument: prefs_from_json's text, or
// empty when the value reads.
std::string prefs_arg_error(const nlohmann::json& value);
// The text of `prefs.json`: pretty-printed, three lines, no final newline.
std::string prefs_document(const Prefs& prefs);

class PrefsStore {
 public:
  // The store for `prefs.json` in `data_dir`. A missing, unreadable or
  // malformed file gives the default. Writes nothing and never fails.
  static PrefsStore load(const std::filesystem::path& data_dir);

  PrefsStore(std::filesystem::path path, Prefs value);
  PrefsStore(PrefsStore&& other) noexcept;
  PrefsStore& operator=(PrefsStore&&) = delete;

  Prefs get() const;
  // Writes the file and then the value in memory, under the store's lock so
  // the file and memory never disagree. On failure nothing changes and the
  // error is the system's text.
  std::expected<Prefs, std::string> set(const Prefs& prefs);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  Prefs value_;
};

Reply cmd_get_prefs(const Call& call);
Reply cmd_set_prefs(const Call& call);

}  // namespace vno

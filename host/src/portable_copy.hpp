#pragma once
// Making a portable copy of the running program on a drive or in a folder:
// the program's files, optionally the preferences, saved signatures and the
// page's local storage, and the `portable` marker that makes it portable.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "platform/drives.hpp"

namespace vno {

namespace fs = std::filesystem;

// The folder a copy goes into, inside the chosen target.
inline constexpr std::string_view kCopyFolderName = "Vornelo PDF";

struct CopyOptions {
  std::string target;
  bool settings = false;
  bool signatures = false;
  std::optional<std::string> local_storage;
};
// Decodes the `options` argument; the error is the reason, naming the member.
std::expected<CopyOptions, std::string> copy_options_from_json(const json& value);

struct CopyProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// What the copy reads of the running program and its surroundings.
struct CopyEnv {
  std::optional<fs::path> running_exe;
  std::optional<fs::path> app_folder;
  std::function<std::expected<fs::path, std::string>()> data_dir;
  std::string config_document;  // the stored configuration document
  platform::DiskSpaceFn disk_space;
  std::function<void(const CopyProgress&)> progress;
};
// The running program's environment; progress goes out as events.
CopyEnv running_copy_env(App& app);

// The installation's program files (relative paths), from the stored
// configuration document's external programs and resources, sorted by bytes.
std::vector<std::string> program_file_names(std::string_view config_document);

// "12 MB": mebibytes rounded to the nearest whole number, halves to even.
std::string megabytes_text(std::uint64_t bytes);

// Makes the copy; answers the new copy's folder.
std::expected<fs::path, std::string> copy_portable(const CopyOptions& options, const CopyEnv& env);

// The marker's text: a note for whoever opens it; only its presence counts.
extern const std::string_view kPortableMarkerText;

Reply cmd_list_removable_drives(const Call& call);
Reply cmd_make_portable_copy(const Call& call);
Reply cmd_take_local_storage_import(const Call& call);
Reply cmd_clear_local_storage_import(const Call& call);

inline constexpr std::string_view kLocalStorageImportName = "localstorage-import.json";

// The import file in a portable copy's data folder. Taking it leaves it in
// place; the page clears it once it has stored what it holds, so a page that
// fails half way gets the settings again at the next start.
std::optional<std::string> take_local_storage_import(bool portable,
                                                     const std::function<std::expected<fs::path, std::string>()>& data_dir);
std::expected<void, std::string> clear_local_storage_import(
    bool portable, const std::function<std::expected<fs::path, std::string>()>& data_dir);

}  // namespace vno

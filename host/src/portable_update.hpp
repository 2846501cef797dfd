#pragma once
// Applying a verified update package (a ZIP archive held in memory) over the
// program's own folder: unpack into `.update`, swap each file in and keep the
// one it replaces beside it as `.old`, roll everything back on a failure,
// then start the new program and end this one.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "platform/file_io.hpp"

namespace vno {

namespace fs = std::filesystem;

// The program's file name, at the top level of every package and of every
// copy of the program.
inline constexpr std::string_view kAppExeName = "vornelo-pdf";

// Where the package goes.
struct UpdateTarget {
  std::optional<fs::path> app_folder;
  std::optional<fs::path> running_exe;
};
// The running program's own folder and executable.
UpdateTarget running_update_target();

struct ReplacedFile {
  fs::path target;
  std::optional<fs::path> old_name;  // none: nothing stood there before
};

// An exclusive flock on the program folder itself, held while an update swaps
// its files: the start-up clean-up touches nothing while another holds it.
// Errno when it can't be had: EWOULDBLOCK while another process holds it.
std::expected<platform::UniqueFd, int> lock_program_folder(const fs::path& folder);
// What the last update pushed aside, so the clean-up deletes those files and
// nothing else: their paths relative to the program folder, each ended by NUL.
inline constexpr std::string_view kUpdateRecordName = ".update-replaced";
std::string encode_update_record(const fs::path& folder, const std::vector<ReplacedFile>& replaced);
// The recorded names that may be deleted: relative, inside the folder, not
// in the data folder, ending in ".old".
std::vector<fs::path> decode_update_record(std::string_view bytes);

// True only for a top-level entry named exactly like the program.
bool is_app_exe_name(std::string_view relative_path);
std::string damaged_package_error(std::string_view reason);

// The entry's path inside the program folder, lexically normalised, or none
// when the entry must not be unpacked (unsafe, a folder, the data folder or
// the portable marker).
std::optional<fs::path> package_entry_path(std::string_view name);

// Unpacks and swaps; answers where the new executable now stands.
std::expected<fs::path, std::string> apply_portable_update(std::string_view package,
                                                           const UpdateTarget& target);
void rollback_replaced_files(const std::vector<ReplacedFile>& replaced);

// Starts a program without waiting for it.
using Launcher =
    std::function<std::expected<void, std::string>(const fs::path&, const std::vector<std::string>&)>;
std::expected<void, std::string> spawn_detached(const fs::path& exe,
                                                const std::vector<std::string>& args);

// Managed by the shell: lets go of the single-instance lock, so the program
// started by an update doesn't hand its launch over to this dying one.
struct InstanceLockRelease {
  std::function<void()> release;
};

// Applies the package, starts the new program with `--portable-relaunch`
// and this process's id, and asks the application to exit with 0.
std::expected<void, std::string> install_portable_update(App& app, std::string_view package,
                                                         const UpdateTarget& target,
                                                         const Launcher& launch = spawn_detached);

// The same for a per-user installation: the folder must be the user's to
// write (else the text says the system's package manager updates it), and
// the replaced files are removed at once, as no clean-up runs at the next
// start of an installed copy.
std::expected<void, std::string> check_installation_writable(const UpdateTarget& target);
std::expected<void, std::string> install_installed_update(App& app, std::string_view package,
                                                          const UpdateTarget& target,
                                                          const Launcher& launch = spawn_detached);

}  // namespace vno

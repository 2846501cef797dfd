// The command catalogue: the only place that maps command names to handlers.
// Each module adds its own include line and fills in its own rows.
#include "dispatch.hpp"

// --- module headers ---
// files:
// recent:
// launch:

// prefs:
// signatures:
// recovery:
// system_fonts:
// pdf operations (qpdf, compress):
// grayscale:
// extract:
// portable:
// updater:

namespace vno {

namespace {
using enum ArgType;

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      // files and folders
      {"read_file", {{"path", text}}, Lane::serial, nullptr},
      {"write_file", {}, Lane::serial, nullptr},
      {"existing_files", {{"paths", texts}}, Lane::serial, nullptr},
      {"paths_exist", {{"paths", texts}}, Lane::serial, nullptr},
      {"list_pdfs_in_dir", {{"path", text}, {"recursive", flag}}, Lane::serial, nullptr},
      {"open_url", {{"url", text}}, Lane::serial, nullptr},
      {"open_folder", {{"path", text}}, Lane::serial, nullptr},
      // recent files, launch files and preferences
      {"get_recent_files", {}, Lane::serial, nullptr},
      {"add_recent_file", {{"path", text}}, Lane::serial, nullptr},
      {"remove_recent_file", {{"path", text}}, Lane::serial, nullptr},
      {"get_launch_files", {}, Lane::serial, nullptr},
      {"get_prefs", {}, Lane::serial, nullptr},
      {"set_prefs", {{"prefs", record}}, Lane::serial, nullptr},
      // saved signatures, crash recovery and fonts
      {"list_signatures", {}, Lane::serial, nullptr},
      {"save_signature", {}, Lane::serial, nullptr},
      {"delete_signature", {{"id", text}}, Lane::serial, nullptr},
      {"recovery_put_doc", {{"id", text}, {"json", text}}, Lane::serial, nullptr},
      {"recovery_list", {}, Lane::serial, nullptr},
      {"recovery_delete", {{"id", text}}, Lane::serial, nullptr},
      {"recovery_put_blob", {}, Lane::serial, nullptr},
      {"recovery_get_blob", {{"hash", text}}, Lane::serial, nullptr},
      {"recovery_has_blobs", {{"hashes", texts}}, Lane::serial, nullptr},
      {"find_system_font", {{"family", text}, {"bold", flag}, {"italic", flag}}, Lane::serial, nullptr},
      // PDF operations
      {"protect_pdf", {}, Lane::task, nullptr},
      {"reprotect_pdf", {}, Lane::task, nullptr},
      {"unlock_pdf", {}, Lane::task, nullptr},
      {"decrypt_source", {}, Lane::task, nullptr},
      {"optimize_pdf", {}, Lane::task, nullptr},
      {"compress_pdf", {}, Lane::task, nullptr},
      {"grayscale_pdf", {}, Lane::task, nullptr},
      {"extract_images", {}, Lane::task, nullptr},
      // updates and portable mode
      {"get_update_status", {}, Lane::serial, nullptr},
      {"check_for_update", {}, Lane::task, nullptr},
      {"install_update", {}, Lane::task, nullptr},
      {"portable_info", {}, Lane::serial, nullptr},
      {"list_removable_drives", {}, Lane::serial, nullptr},
      {"make_portable_copy", {{"options", record}}, Lane::task, nullptr},
      {"take_local_storage_import", {}, Lane::serial, nullptr},
  };
  return commands;
}
}  // namespace

std::span<const CommandSpec> command_catalogue() { return table(); }

}  // namespace vno

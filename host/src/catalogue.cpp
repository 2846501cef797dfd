// The command catalogue: the only place that maps command names to handlers.
// Each module adds its own include line and fills in its own rows.
#include "dispatch.hpp"

// --- module headers ---
// files:
#include "files.hpp"
// recent:
#include "recent.hpp"
// launch:
#include "launch_files.hpp"

// prefs:
#include "prefs.hpp"
// signatures:
#include "signatures.hpp"
// recovery:
#include "recovery.hpp"
// system_fonts:
#include "system_fonts.hpp"
// PDF operations (qpdf, compress, page boxes, repair):
#include "compress.hpp"
#include "page_boxes.hpp"
#include "qpdf.hpp"
#include "repair.hpp"
// grayscale:
#include "grayscale.hpp"
// extract:
#include "extract.hpp"
// portable:
#include "portable.hpp"
#include "portable_copy.hpp"
// updater:
#include "updater.hpp"
// build:
#include "build_info.hpp"
// printing:
#include "print_page.hpp"

namespace vno {

namespace {
using enum ArgType;

// Arguments come in the JSON body. A command whose body is raw bytes says so
// after its handler (`Body`: what the bytes are, which names the text a JSON
// body is refused with) and takes its parameters as the headers listed last.

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      // files and folders: each file in its own lane, so one that stops
      // answering (a stalled network share, a pipe) holds nothing else
      {"read_file", {{"path", text}}, Lane::file, cmd_read_file},
      {"write_file", {}, Lane::file, cmd_write_file, Body::bytes, {{"path", HeaderRule::required}}},
      {"write_new_files", {}, Lane::file, cmd_write_new_files, Body::bytes,
       {{"path", HeaderRule::required}, {"x-names", HeaderRule::required}, {"x-sizes", HeaderRule::required}}},
      {"existing_files", {{"paths", texts}}, Lane::task, cmd_existing_files},
      {"paths_exist", {{"paths", texts}}, Lane::task, cmd_paths_exist},
      {"file_identities", {{"paths", texts}}, Lane::task, cmd_file_identities},
      {"file_state", {{"path", text}, {"digest", flag}}, Lane::file, cmd_file_state},
      {"list_pdfs_in_dir", {{"path", text}, {"recursive", flag}}, Lane::file, cmd_list_pdfs_in_dir},
      {"open_url", {{"url", text}}, Lane::task, cmd_open_url},
      {"open_folder", {{"path", text}}, Lane::file, cmd_open_folder},
      // recent files, launch files and preferences
      {"get_recent_files", {}, Lane::serial, cmd_get_recent_files},
      {"add_recent_file", {{"path", text}}, Lane::serial, cmd_add_recent_file},
      {"remove_recent_file", {{"path", text}}, Lane::serial, cmd_remove_recent_file},
      {"get_launch_files", {}, Lane::serial, cmd_get_launch_files},
      {"take_later_files", {}, Lane::serial, cmd_take_later_files},
      {"get_prefs", {}, Lane::serial, cmd_get_prefs},
      {"set_prefs", {{"prefs", record, prefs_arg_error}}, Lane::serial, cmd_set_prefs},
      // saved signatures, crash recovery and fonts
      {"list_signatures", {}, Lane::serial, cmd_list_signatures},
      {"save_signature", {}, Lane::serial, cmd_save_signature, Body::png},
      {"delete_signature", {{"id", text}}, Lane::serial, cmd_delete_signature},
      {"recovery_put_doc", {{"id", text}, {"json", text}}, Lane::serial, cmd_recovery_put_doc},
      {"recovery_list", {}, Lane::serial, cmd_recovery_list},
      {"recovery_delete", {{"id", text}}, Lane::serial, cmd_recovery_delete},
      {"recovery_put_blob", {}, Lane::serial, cmd_recovery_put_blob, Body::pdf, {{"x-hash"}}},
      {"recovery_get_blob", {{"hash", text}}, Lane::serial, cmd_recovery_get_blob},
      {"recovery_has_blobs", {{"hashes", texts}}, Lane::serial, cmd_recovery_has_blobs},
      {"recovery_drop_blobs", {{"hashes", texts}}, Lane::serial, cmd_recovery_drop_blobs},
      {"find_system_font", {{"family", text}, {"bold", flag}, {"italic", flag}}, Lane::serial, cmd_find_system_font},
      // PDF operations
      {"protect_pdf", {}, Lane::task, cmd_protect_pdf, Body::pdf, {{"x-perms"}, {"x-user-pw"}, {"x-owner-pw"}}},
      {"reprotect_pdf", {}, Lane::task, cmd_reprotect_pdf, Body::pdf, {{"x-pw"}, {"x-src-path"}}},
      {"unlock_pdf", {}, Lane::task, cmd_unlock_pdf, Body::pdf, {{"x-pw"}}},
      {"decrypt_source", {}, Lane::task, cmd_decrypt_source, Body::pdf, {{"x-pw"}}},
      {"optimize_pdf", {}, Lane::task, cmd_optimize_pdf, Body::pdf},
      {"repair_pdf", {}, Lane::task, cmd_repair_pdf, Body::pdf},
      {"compress_pdf", {}, Lane::task, cmd_compress_pdf, Body::pdf, {{"x-preset"}}},
      {"grayscale_pdf", {}, Lane::task, cmd_grayscale_pdf, Body::pdf},
      {"read_page_boxes", {{"path", text}}, Lane::task, cmd_read_page_boxes},
      {"extract_images", {}, Lane::task, cmd_extract_images, Body::pdf, {{"x-out-dir"}, {"x-stem"}}},
      // updates and portable mode
      {"get_update_status", {}, Lane::serial, cmd_get_update_status},
      {"check_for_update", {}, Lane::task, cmd_check_for_update},
      // printing: waits for the print dialog and the printing, off the page's lanes
      {"print_page", {{"setup", record, print_setup_error}}, Lane::task, cmd_print_page},
      {"download_update", {}, Lane::task, cmd_download_update},
      {"install_update", {}, Lane::task, cmd_install_update},
      {"portable_info", {}, Lane::serial, cmd_portable_info},
      {"list_removable_drives", {}, Lane::serial, cmd_list_removable_drives},
      {"make_portable_copy", {{"options", record}}, Lane::task, cmd_make_portable_copy},
      {"take_local_storage_import", {}, Lane::serial, cmd_take_local_storage_import},
      {"clear_local_storage_import", {}, Lane::serial, cmd_clear_local_storage_import},
      // what this program was built with
      {"component_versions", {}, Lane::serial, cmd_component_versions},
  };
  return commands;
}
}  // namespace

std::span<const CommandSpec> command_catalogue() { return table(); }

}  // namespace vno

/*
 * One stat() call supplies both numbers of an identity, and every failure, whatever its errno,
 * gives an empty result; the text form joins the two numbers with a colon.
 */
#include "platform/file_identity.hpp"

#include <sys/stat.h>

#include "platform/file_io.hpp"

namespace vno::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  if (path.empty() || platform::has_nul(path)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::string identity_text(const FileIdentity& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

}  // namespace vno::platform

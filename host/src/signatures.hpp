#pragma once
// The user's saved signatures: PNG files named by the time they were saved,
// in the `signatures` folder of the data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"
#include "platform/clock.hpp"

namespace vno {

struct SignatureInfo {
  std::string id;
  std::string path;
  std::uint64_t created = 0;
  bool operator==(const SignatureInfo&) const = default;
};

// 1 to 24 ASCII digits.
bool is_signature_id(std::string_view id);

// All three work on `data_dir`/signatures, creating it (0700) when missing.
std::expected<SignatureInfo, std::string> save_signature(const std::filesystem::path& data_dir,
                                                         std::string_view png, const platform::Clock& clock);
std::expected<std::vector<SignatureInfo>, std::string> list_signatures(const std::filesystem::path& data_dir);
std::expected<void, std::string> delete_signature(const std::filesystem::path& data_dir,
                                                  const std::string& id);

Reply cmd_list_signatures(const Call& call);
Reply cmd_save_signature(const Call& call);
Reply cmd_delete_signature(const Call& call);

}  // namespace vno

#pragma once
// The crash-recovery store: the autosave snapshots of open documents (one
// JSON text per document) and the blobs they name (stored once under their
// hash), in `recovery` and `recovery/blobs` of the data folder.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dispatch.hpp"
#include "platform/clock.hpp"

namespace vno {

struct RecoveryEntry {
  std::string id;
  std::string json;
  bool operator==(const RecoveryEntry&) const = default;
};

// 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_recovery_name(std::string_view name);

// The blob names a document's JSON references: the strings of its top-level
// `blobs` array; nothing when it doesn't parse or has no such array.
std::vector<std::string> referenced_blobs(std::string_view doc_json);

// Deleting a document prunes the blobs no stored document names. The page
// sends a snapshot's blobs before its document, so a blob that no document
// names yet may be about to be claimed: every operation of the store is
// serialised, and an unnamed blob younger than the grace period (by its
// modification time, refreshed when the page re-sends it) is kept until a
// later delete finds it still unnamed and old enough.
inline constexpr std::chrono::milliseconds recovery_blob_grace = std::chrono::minutes(10);

class RecoveryStore {
 public:
  RecoveryStore(std::filesystem::path data_dir, platform::Clock clock,
                std::chrono::milliseconds grace = recovery_blob_grace);

  std::expected<void, std::string> put_doc(const std::string& id, std::string_view json);
  std::expected<std::vector<RecoveryEntry>, std::string> list();
  std::expected<void, std::string> remove(const std::string& id);
  // `body` is the blob's bytes, or the refusal of a request that carried no
  // raw bytes, which is reported only when the blob isn't stored already.
  std::expected<void, std::string> put_blob(const std::string& hash, const BodyValue& body);
  std::expected<std::string, std::string> get_blob(const std::string& hash);
  std::expected<std::vector<bool>, std::string> has_blobs(const std::vector<std::string>& hashes);
  // Deletes at once, without the grace period, each named blob no stored
  // document names: the page vouches that no snapshot of its will claim it
  // (the unredacted original of a document that has been redacted).
  std::expected<void, std::string> drop_blobs(const std::vector<std::string>& hashes);

 private:
  std::expected<std::filesystem::path, std::string> dirs();
  std::expected<std::vector<RecoveryEntry>, std::string> list_unlocked(const std::filesystem::path& dir);
  std::expected<std::unordered_set<std::string>, std::string> named_unlocked(const std::filesystem::path& dir);

  std::filesystem::path data_dir_;
  platform::Clock clock_;
  std::chrono::milliseconds grace_;
};

Reply cmd_recovery_put_doc(const Call& call);
Reply cmd_recovery_list(const Call& call);
Reply cmd_recovery_delete(const Call& call);
Reply cmd_recovery_put_blob(const Call& call);
Reply cmd_recovery_get_blob(const Call& call);
Reply cmd_recovery_has_blobs(const Call& call);
Reply cmd_recovery_drop_blobs(const Call& call);

}  // namespace vno

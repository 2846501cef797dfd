// The update feed as a server sends it: JSON text read for every platform
// key this program asks with, and the texts inside it (versions, dates,
// the download's length).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto feed = vno::json::parse(text, nullptr, false);
  if (!feed.is_discarded()) {
    for (const auto& bundle : {std::optional<std::string>{}, std::optional<std::string>{"deb"},
                               std::optional<std::string>{"appimage"}})
      (void)vno::parse_feed(feed, vno::platform_keys(bundle));
  }
  (void)vno::parse_semver(text);
  (void)vno::check_rfc3339(text);
  (void)vno::parse_content_length(text);
  return 0;
}

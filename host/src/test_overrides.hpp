#pragma once
// What an automation build (the one the end-to-end tests drive) may take
// from the environment, so a test can point the real program at a loopback
// server. A release build compiles every one of these to "nothing set".
#include <filesystem>
#include <optional>
#include <string>

#include "background.hpp"
#include "config.hpp"
#include "platform/http.hpp"

namespace vno {

// True in a build with automation compiled in.
bool automation_build();

// The updater section with the feed address from VNO_TEST_UPDATE_FEED and
// the public key from VNO_TEST_UPDATE_PUBKEY put in, when either is set.
json effective_updater_config(const json& compiled);
// An http address on the loopback interface counts as secure: only an
// automation build with the feed override set asks for this.
bool loopback_feed_allowed();
// The HTTP client's options for the feed, the download and the ping.
platform::Options transport_options();
// VNO_TEST_BWRAP: the bubblewrap the sandbox's trial runs, in place of the
// system's (a missing one shows what a machine without it does).
std::optional<std::filesystem::path> sandbox_bwrap_override();
// VNO_TEST_PING_SCHEDULE_MS: "first,every" in milliseconds.
std::optional<Schedule> ping_schedule_override();

// Parses "first,every" (two whole numbers of milliseconds); none otherwise.
std::optional<Schedule> parse_schedule_ms(const std::string& text);

}  // namespace vno

#pragma once
// Permission bits don't bind the superuser, so tests of unwritable and
// unreadable folders run their body as an ordinary user when the tests run
// as root.
#include <filesystem>
#include <functional>
#include <string>

namespace vno::testing {

// Runs `body` and returns what it returned. As root, `tree` (and everything
// in it) is first handed to an unprivileged user and `body` runs in a forked
// child under that user; otherwise it runs in place. `body` must not use
// test assertions (they would be lost in the child); return what the test
// should check instead.
// `as_root_first`, when given, runs as root after the hand-over (to give
// something back to root); it does not run when the tests aren't root.
std::string run_unprivileged(const std::filesystem::path& tree, const std::function<std::string()>& body,
                             const std::function<void()>& as_root_first = {});

// Runs `body` in a forked child (for limits that must not stick to the test
// process, such as a file-size limit) and returns what it returned.
std::string run_in_child(const std::function<std::string()>& body);

// True when the tests run as root (some cases need a second user).
bool running_as_root();

}  // namespace vno::testing

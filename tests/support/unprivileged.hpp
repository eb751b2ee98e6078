// Running a piece of a test where permission bits bind. Root reads every folder whatever its
// mode, so a test of an unreadable folder runs that piece in a child process that has given up
// root for the "nobody" user.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace pavix::testing {

// Calls `body` and returns its text: directly for an ordinary user; for root, in a forked child
// running as nobody, after handing the tree below `home` to that user (and taking it back
// afterwards). An exception in the child comes back as a std::runtime_error.
std::string as_ordinary_user(const std::filesystem::path& home,
                             const std::function<std::string()>& body);

}  // namespace pavix::testing

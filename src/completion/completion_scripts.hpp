// The tab-completion scripts for bash, zsh and fish, fixed texts that list the commands and read
// the stored workflow ids from ~/.pavix/workflows when completing.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// The script for "bash", "zsh" or "fish"; empty for any other name.
std::string get_completion_script(std::string_view shell);

// How to install the script for that shell (printed on standard error).
std::string get_install_instructions(std::string_view shell);

}  // namespace pavix

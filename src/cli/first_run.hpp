// The welcome shown the very first time pavix is started without arguments, which also installs
// tab completion for the user's login shell.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// Shows the welcome and installs completion unless ~/.pavix/.first_run_complete exists;
// returns whether it did.
bool check_first_run();

// Installs the completion script for the shell named by $SHELL (bash, zsh or fish; anything else
// is left alone). Failures are logged, never raised.
void setup_autocomplete_on_first_run();

// How the program was installed, judged from its own path.
std::string install_method(std::string_view executable);

}  // namespace pavix

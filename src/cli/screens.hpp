// The banner and the screen shown when no command is given.
#pragma once

#include <string>

namespace pavix::cli {

void print_banner();
// The banner, the quick start, and the full help text given.
void print_no_command_screen(const std::string& help);
// "Documentation: <address>" when the installation names one, else "".
std::string documentation_footer();

}  // namespace pavix::cli

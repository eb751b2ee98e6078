// The banner and the screen shown when no command is given.
#pragma once

#include <string>

namespace pavix::cli {

void print_banner();
// The banner, the quick start, and the full help text given.
void print_no_command_screen(const std::string& help);
// The two lines shown when an id names neither a stored workflow nor a template.
void print_workflow_not_found(const std::string& id);

// "Documentation: <address>" when the installation names one, else "".
std::string documentation_footer();

}  // namespace pavix::cli

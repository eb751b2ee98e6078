/*
 * Fixed terminal screens shared by the commands: the banner, the welcome screen shown when no
 * command is given, the message for an id that names neither a workflow nor a template, and an
 * optional documentation line.
 */
#include "cli/screens.hpp"

#include "config/deployment_settings.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {

void print_banner() {
  print_line(colored(R"(
    ██████╗  █████╗ ██╗   ██╗██╗██╗  ██╗
    ██╔══██╗██╔══██╗██║   ██║██║╚██╗██╔╝
    ██████╔╝███████║██║   ██║██║ ╚███╔╝
    ██╔═══╝ ██╔══██║╚██╗ ██╔╝██║ ██╔██╗
    ██║     ██║  ██║ ╚████╔╝ ██║██╔╝ ██╗
    ╚═╝     ╚═╝  ╚═╝  ╚═══╝  ╚═╝╚═╝  ╚═╝

    CLI Automation Tool - AI-Powered
    )",
                     "cyan"));
}

// The help text is written out by print_raw exactly as given, after the colored lines.
void print_no_command_screen(const std::string& help) {
  print_banner();
  print_line(colored("Welcome to pavix - AI-Powered Workflow Automation!\n", "cyan"));
  print_line(colored("🚀 Quick Start:", "yellow"));
  print_line(colored("  1. Create a workflow:", "white"));
  print_line(colored("     pavix new \"Extract totals from PDFs in ~/Receipts and save to Excel\"",
                     "cyan"));
  print_line();
  print_line(colored("  2. List your workflows:", "white"));
  print_line(colored("     pavix list", "cyan"));
  print_line();
  print_line(colored("  3. Run a workflow:", "white"));
  print_line(colored("     pavix run <workflow_id>", "cyan"));
  print_line();
  print_line(colored("📖 Need help? Try these:", "yellow"));
  print_line(colored("  • Explain what a workflow does:  pavix explain <workflow_id>", "white"));
  print_line(colored("  • Get improvement suggestions:   pavix improve <workflow_id>", "white"));
  print_line(colored("  • Auto-fix errors:               pavix ai-repair <workflow_id>", "white"));
  print_line();
  print_line(colored("For detailed help:", "yellow"));
  print_raw(help);
}

// The id is printed as given, without escaping.
void print_workflow_not_found(const std::string& id) {
  print_line(colored("✗ Workflow or template '" + id + "' not found.", "red"));
  print_line(
      colored("Use 'pavix list' to see workflows or 'pavix templates' to see templates.", "cyan"));
}

std::string documentation_footer() {
  // An unset or empty DOCS_URL setting gives an empty string, so callers can leave the line out.
  std::string url = deployment_setting("DOCS_URL");
  return url.empty() ? std::string() : "Documentation: " + url;
}

}  // namespace pavix::cli

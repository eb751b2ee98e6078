// `pavix templates [list|use <name>]`: the installed templates, and turning one into a stored
// workflow.
#include <fmt/format.h>

#include <system_error>

#include "cli/commands.hpp"
#include "cli/interactive_input.hpp"
#include "cli/templates.hpp"
#include "storage/templates.hpp"
#include "storage/workflow_store.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace fs = std::filesystem;
namespace {

// Printed after the listing, and again when use is given no name.
constexpr std::string_view kUsage = "Usage: pavix templates use <template-name>";

// A text field of a template for display: `fallback` when absent.
std::string template_text(const Json& record, const char* key, std::string_view fallback) {
  // A present field of any type is shown through display_form; only a missing one uses the
  // fallback.
  auto it = record.find(key);
  return it == record.end() ? std::string(fallback) : display_form(*it);
}

// A field that `templates use` cannot do without.
std::string required_text(const Json& record, const char* key) {
  auto it = record.find(key);
  // Throws before anything is printed, so a template missing its name or description ends the
  // command without output.
  if (it == record.end()) throw Error(fmt::format("Template has no '{}' field", key));
  return display_form(*it);
}

int list_templates() {
  std::vector<std::string> names = template_names();
  // Every file is read before anything is listed, so one bad file fails the whole listing.
  std::vector<Json> records;
  // A name whose template cannot be loaded lists as an empty record, so it shows "No description"
  // and "General". records[i] stays aligned with names[i].
  for (const auto& name : names) records.push_back(load_template(name).value_or(Json::object()));

  print_line(colored("\n📚 Available Workflow Templates:\n", "cyan"));
  // The heading is printed even when there is nothing under it.
  if (names.empty()) {
    print_line(colored("  No templates available yet", "yellow"));
    return 0;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    print_line(colored("  " + names[i], "green"));
    print_line("    " + template_text(records[i], "description", "No description"));
    print_line(
        colored("    Category: " + template_text(records[i], "category", "General"), "cyan"));
    print_line();
  }
  print_line(colored(kUsage, "yellow"));
  return 0;
}

int use_template(const std::optional<std::string>& name) {
  // An empty name is refused the same as a missing one.
  if (!name || name->empty()) {
    print_line(colored("✗ Please specify a template name", "red"));
    print_line(colored(fmt::format("  {}", kUsage), "yellow"));
    return 1;
  }
  std::optional<Json> record = load_template(*name);
  if (!record) {
    print_line(colored(fmt::format("✗ Template '{}' not found", *name), "red"));
    print_line(colored("  Run 'pavix templates' to see available templates", "yellow"));
    return 1;
  }
  std::string display_name = required_text(*record, "name");
  std::string description = required_text(*record, "description");
  // Checked before any question, so a broken template does not ask for nothing.
  template_workflow(*record);
  // Taken before any output, so the questions start from the template's own defaults.
  Json defaults = template_variables(*record);

  print_line(colored("\n📋 Using template: " + display_name, "cyan"));
  print_line("   " + description + "\n");
  Json workflow = create_workflow_from_template(*record, ask_template_variables(defaults));
  // When the stored workflow has no id text, the template name stands in for it in the messages.
  std::string id = workflow_id_text(workflow).value_or(*name);
  print_line(colored("✓ Created workflow: " + id, "green"));
  print_line(colored("  Run with: pavix run " + id, "cyan"));
  return 0;
}

}  // namespace

Json ask_template_variables(const Json& variables) {
  // The copy keeps every default, so only answered variables change; with no variables it is
  // returned without printing.
  Json values = variables;
  if (variables.empty()) return values;
  print_line(colored("Configure template variables:", "yellow"));
  for (const auto& [name, fallback] : variables.items()) {
    std::string answer =
        ask(colored(fmt::format("  {} [{}]: ", name, display_form(fallback)), "cyan"));
    if (!answer.empty()) values[name] = answer;
  }
  print_line();
  return values;
}

int command_templates(const std::string& action, const std::optional<std::string>& name) {
  return guarded_command("Error in templates command", [&] {
    std::error_code ec;
    // The error_code form does not throw: a folder that cannot be checked counts as no templates.
    if (!fs::is_directory(templates_dir(), ec)) {
      print_line(colored("✗ No templates found", "red"));
      return 1;
    }
    // Any action other than "use", including an unknown one, lists the templates.
    return action == "use" ? use_template(name) : list_templates();
  });
}

}  // namespace pavix::cli

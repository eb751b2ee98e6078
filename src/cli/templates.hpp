// The interactive side of templates. The template files, their expansion and storing the
// result are in storage/templates.hpp; a command that makes a workflow from a template does:
//
//   std::optional<Json> record = load_template(name);          // nothing: no such template
//   Json values = template_variables(*record);                 // the defaults
//   values = ask_template_variables(values);                   // interactive entry points only
//   Json workflow = create_workflow_from_template(*record, values);
//   std::string id = workflow["id"];                           // the stored workflow's id
//
// A command without questions (the scheduler daemon) passes the defaults unchanged.
#pragma once

#include "util/json_fwd.hpp"

namespace pavix::cli {

// Asks for every variable in order: yellow "Configure template variables:", then the cyan
// prompt "  <name> [<default>]: " per variable, then an empty line. An answer that is not blank
// (after trimming) replaces the default as trimmed text; a blank answer keeps the default.
// Returns the final values in the variables' order; asks nothing when there are no variables.
// Throws pavix::Error when standard input ends before every question is answered.
Json ask_template_variables(const Json& variables);

}  // namespace pavix::cli

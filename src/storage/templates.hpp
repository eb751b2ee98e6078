// Workflow templates: ready-made workflows installed with the program, one JSON file per
// template in the templates folder, turned into stored workflows by filling in their variables.
//
// A template file `<templates folder>/<name>.json` holds one object:
//   "workflow"     the workflow to create (with "id"); its texts may hold placeholders "{var}"
//   "variables"    variable name to default value, in the order they are asked; may be absent
//   "name"         display name           "description"  one-line description
//   "category"     group in the listing ("General" when absent)
//
// Nothing here talks to the terminal: the interactive question loop is in cli/templates.hpp.
// Every entry point (`templates use`, `run`, `view`, `explain`, `start-daemon`) goes through
// these functions so that a template means the same thing everywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fwd.hpp"

namespace pavix {

// The folder the templates are read from, in this order: $PAVIX_TEMPLATES_DIR when set and not
// empty; `<prefix>/share/pavix/templates` beside the installed executable (`<prefix>/bin`); the
// source tree's `templates/` for a binary run from the build tree, when the installed folder
// does not exist. The folder itself may not exist (no templates installed).
std::filesystem::path templates_dir();

// Template names (file names without ".json") in the templates folder, sorted. Empty when the
// folder does not exist.
std::vector<std::string> template_names();

// The template called `name`, or nothing when there is no such file. A name that cannot be a
// single file name ("", ".", "..", anything with "/" or "\") never names a template, so no file
// outside the folder is ever read. Throws pavix::Error when the file is not valid JSON or not
// an object.
std::optional<Json> load_template(std::string_view name);

// The template's `variables` object, in file order (empty when absent). Throws pavix::Error
// when it is present but not an object.
Json template_variables(const Json& template_record);

// The template's `workflow` object. Throws pavix::Error when it is missing or not an object
// (showing a template, as `view` and `explain` do, uses an empty object instead).
const Json& template_workflow(const Json& template_record);

// Expands a template's workflow object with the final variable values (an object of name to
// value, in the order the variables are replaced). The workflow is written out as JSON text
// and each "{<name>}" in that text becomes the text form of its value (text as it is, numbers
// in decimal), escaped as JSON string content: a placeholder can only stand inside a JSON
// string of the template, so any value, quotes and backslashes included, ends up as exactly
// that text and cannot change the workflow's structure. The text is scanned once, so a value
// that itself looks like a placeholder is not replaced again. Placeholders that name no
// variable stay as they are; a variable name that JSON escapes (non-ASCII characters, quotes)
// never matches. Throws pavix::Error when the result does not parse.
Json expand_template(const Json& workflow, const Json& values);

// Expands the template's `workflow` with the given values and stores the result through
// save_workflow, replacing any stored workflow with the same id; returns the stored workflow
// (its "id" is the id to run or schedule). Throws as template_workflow and expand_template do,
// and as save_workflow does (no id, an id that cannot be a file name); nothing is stored then.
Json create_workflow_from_template(const Json& template_record, const Json& values);

}  // namespace pavix

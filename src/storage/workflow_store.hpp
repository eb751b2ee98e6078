// The workflow store: one JSON file ~/.pavix/workflows/<id>.json per workflow.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace pavix {

// Throws InvalidIdError unless the id can be a file name: not empty, no "/" or "\",
// not "." or "..".
void check_workflow_id(std::string_view id);

// Lower-cases, keeps word characters (letters and digits of any script, "_"), whitespace and
// "-", joins runs of hyphens and whitespace into one "-", trims hyphens, and cuts to
// `max_length` characters.
std::string slugify(std::string_view text, std::size_t max_length = 30);

// A fresh id from the first five words of the instruction, or 8 random hex digits when the
// slug is shorter than 3 characters; a taken slug gets "-" and 6 random hex digits.
std::string generate_workflow_id(std::string_view instruction);

std::filesystem::path workflow_path(std::string_view id);

// The text form of a workflow's `id`, which names its file: text as it is, a number as written
// ("42", "1.5"); nothing when the id is missing or any other kind of value. The id itself is
// stored as it is.
std::optional<std::string> workflow_id_text(const Json& workflow);

// Writes <id>.json (the id's text form) atomically (new files 0600: workflows may hold tokens)
// and returns its path. Throws when the object has no usable `id`.
std::filesystem::path save_workflow(const Json& workflow);

// The stored workflow, or nothing when there is no such file. A malformed file throws
// pavix::Error with the parse error.
std::optional<Json> load_workflow(std::string_view id);

// Every readable workflow, sorted by `id` (missing id sorts as ""); bad files are skipped and
// logged.
std::vector<Json> list_workflows();

bool delete_workflow(std::string_view id);

}  // namespace pavix

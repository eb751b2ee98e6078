/*
 * Keeps each workflow as a JSON file named by its id text in the workflows folder. Every path
 * built from an id goes through workflow_path, which calls check_workflow_id, so save, load and
 * delete all reject ids that are not single file names. New ids come from slugifying the first
 * five words of an instruction, with random hex when the slug is too short or already taken.
 * list_workflows reads every ".json" file, skips and logs the ones that fail, and sorts the rest
 * by id text.
 */
#include "storage/workflow_store.hpp"

#include <dirent.h>

#include <algorithm>
#include <system_error>

#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "storage/own_files.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/random_id.hpp"
#include "util/stored_json.hpp"
#include "util/unicode_chars.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Works on code points; hyphens are trimmed from the back and/or the front as asked.
void strip_hyphens(std::u32string& text, bool front, bool back) {
  if (back) {
    while (!text.empty() && text.back() == U'-') text.pop_back();
  }
  if (front) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == U'-') ++start;
    text.erase(0, start);
  }
}

}  // namespace

void check_workflow_id(std::string_view id) {
  // Also refuses NUL, which would cut the path short at the system call.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || id.find('\0') != std::string_view::npos) {
    throw InvalidIdError("Invalid workflow id '" + std::string(id) +
                         "': an id must be a single file name, not empty, '.' or '..', and "
                         "without '/' or '\\'");
  }
}

// For example "  Back up  my-files " keeps every character, joins the space runs into single
// hyphens and trims the ends, giving "back-up-my-files".
std::string slugify(std::string_view text, std::size_t max_length) {
  std::u32string kept;
  for (char32_t c : decode_utf8(text)) {
    c = unicode_lower(c);
    // Characters outside the three kept kinds are dropped before joining, so "a, b" gives "a-b",
    // not "a--b".
    if (is_unicode_word_char(c) || is_unicode_space_char(c) || c == U'-') kept.push_back(c);
  }
  std::u32string slug;
  for (char32_t c : kept) {
    if (c == U'-' || is_unicode_space_char(c)) {
      if (slug.empty() || slug.back() != U'-') slug.push_back(U'-');
    } else {
      slug.push_back(c);
    }
  }
  strip_hyphens(slug, true, true);
  // The cut counts code points, not bytes, and can leave a trailing hyphen: "abc-d" cut to 4 is
  // "abc-", trimmed again to "abc".
  if (slug.size() > max_length) {
    slug.resize(max_length);
    strip_hyphens(slug, false, true);
  }
  return encode_utf8(slug);
}

std::string generate_workflow_id(std::string_view instruction) {
  std::string first_words;
  int words = 0;
  std::size_t i = 0;
  std::u32string text = decode_utf8(instruction);
  // Words are runs of non-space characters; at most five are joined with single spaces before
  // slugifying.
  while (i < text.size() && words < 5) {
    while (i < text.size() && is_unicode_space_char(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !is_unicode_space_char(text[i])) ++i;
    if (words) first_words += ' ';
    first_words += encode_utf8(std::u32string_view(text).substr(start, i - start));
    ++words;
  }
  std::string slug = slugify(first_words, 30);
  // An instruction such as "!!" gives an empty slug, so the id is eight random hex digits instead.
  if (utf8_length(slug) < 3) return random_hex(8);
  std::error_code ec;
  // A status error counts as "not taken" and keeps the plain slug.
  if (fs::exists(get_workflows_dir() / (slug + ".json"), ec)) slug += "-" + random_hex(6);
  return slug;
}

fs::path workflow_path(std::string_view id) {
  check_workflow_id(id);
  return get_workflows_dir() / (std::string(id) + ".json");
}

std::optional<std::string> workflow_id_text(const Json& workflow) {
  if (!workflow.is_object()) return std::nullopt;
  auto id = workflow.find("id");
  if (id == workflow.end()) return std::nullopt;
  // Text is used as it is; a number goes through display_form, so 42 names "42.json".
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number()) return display_form(*id);
  // Booleans, null, arrays and objects give nothing, which save_workflow reports as an unusable
  // id.
  return std::nullopt;
}

fs::path save_workflow(const Json& workflow) {
  // Checked apart from the type so a missing id and a wrongly typed one get different messages.
  if (!workflow.is_object() || !workflow.contains("id")) {
    throw Error("Workflow has no 'id' field");
  }
  const std::optional<std::string> id = workflow_id_text(workflow);
  if (!id) throw Error("Workflow 'id' must be text or a number");
  // Throws InvalidIdError here, before anything is written, when the id text is not a single file
  // name.
  fs::path path = workflow_path(*id);
  write_file_atomically(path, to_stored_json(workflow), 0600);
  logger().info("Saved workflow '{}' to {}", *id, path.string());
  return path;
}

std::optional<Json> load_workflow(std::string_view id) {
  fs::path path = workflow_path(id);
  // Nothing back means no file; a file that does not parse throws from parse_json_text below and
  // is not caught here.
  std::optional<std::string> text = read_own_file(path, kMaxJsonBytes);
  if (!text) {
    logger().warning("Workflow '{}' not found", id);
    return std::nullopt;
  }
  Json workflow = parse_json_text(*text);
  logger().info("Loaded workflow '{}'", id);
  return workflow;
}

std::vector<Json> list_workflows() {
  fs::path dir = get_workflows_dir();
  std::vector<std::pair<std::string, Json>> found;
  // readdir rather than directory_iterator: it hands out d_type and keeps a 1,000-file listing
  // to a few system calls.
  DIR* handle = ::opendir(dir.c_str());
  // A missing or unreadable folder gives an empty list.
  if (!handle) return {};
  while (const dirent* entry = ::readdir(handle)) {
    std::string_view name = entry->d_name;
    // Only names ending in ".json" with at least one character before it are read.
    if (name.size() <= 5 || name.substr(name.size() - 5) != ".json") continue;
    fs::path path = dir / name;
    // Each file is read under its own try so one bad file is logged and skipped without ending the
    // listing.
    try {
      std::optional<std::string> text = read_own_file(path, kMaxJsonBytes);
      if (!text) continue;
      Json workflow = parse_json_text(*text);
      // A workflow with no usable id sorts under "", ahead of every named one.
      std::string key = workflow_id_text(workflow).value_or("");
      found.emplace_back(std::move(key), std::move(workflow));
    } catch (const std::exception& e) {
      logger().error("Error loading workflow from {}: {}", path.string(), e.what());
    }
  }
  ::closedir(handle);
  // Stable, so workflows with equal keys, such as several without an id, keep the order readdir
  // gave.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> workflows;
  workflows.reserve(found.size());
  for (auto& [key, workflow] : found) workflows.push_back(std::move(workflow));
  return workflows;
}

bool delete_workflow(std::string_view id) {
  fs::path path = workflow_path(id);
  std::error_code ec;
  // Checked first so a missing workflow logs a warning rather than an error.
  if (!fs::exists(path, ec)) {
    logger().warning("Workflow '{}' not found", id);
    return false;
  }
  // Either a false return or a set error code counts as failure.
  if (!fs::remove(path, ec) || ec) {
    logger().error("Error deleting workflow '{}': {}", id, ec.message());
    return false;
  }
  logger().info("Deleted workflow '{}'", id);
  return true;
}

}  // namespace pavix

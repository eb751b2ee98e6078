// tag_files: tags kept beside each file in a hidden sidecar `.<name>.tags.json`, or in the
// file's `user.xdg.tags` extended attribute (the desktop's own place for tags). Tagging again
// adds to the tags already there.
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

constexpr char kTagsAttribute[] = "user.xdg.tags";

// The tags already there, then the new ones not among them: each tag once.
void add_tags(std::vector<Json>& tags, const std::vector<std::string>& added) {
  for (const std::string& tag : added) {
    if (std::find(tags.begin(), tags.end(), Json(tag)) == tags.end()) tags.emplace_back(tag);
  }
}

fs::path sidecar_of(const fs::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".tags.json");
}

// A JSON list in compact form with ", " between the items, non-ASCII escaped.
std::string compact_list(const std::vector<Json>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i].dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  }
  return text + "]";
}

// Reads the sidecar when there is one; one that cannot be read or holds no list is an error
// (its tags would otherwise be lost by the rewrite).
void tag_in_sidecar(const fs::path& file, const std::vector<std::string>& added) {
  const fs::path sidecar = sidecar_of(file);
  std::vector<Json> tags;
  struct stat st {};
  if (::lstat(sidecar.c_str(), &st) == 0) {
    Json existing = parse_json_text(read_file(sidecar));
    if (!existing.is_array())
      throw Error(fmt::format("the tag file {} does not hold a list of tags", sidecar.string()));
    tags.assign(existing.begin(), existing.end());
  }
  add_tags(tags, added);
  write_file_atomically(sidecar, compact_list(tags));
}

// The attribute holds the tags separated by commas.
void tag_in_attribute(const fs::path& file, const std::vector<std::string>& added) {
  std::string value;
  ssize_t size = ::getxattr(file.c_str(), kTagsAttribute, nullptr, 0);
  if (size > 0) {
    value.resize(static_cast<std::size_t>(size));
    size = ::getxattr(file.c_str(), kTagsAttribute, value.data(), value.size());
  }
  if (size < 0 && errno != ENODATA) throw_system_failure("read the tags of", file, errno);
  value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);

  std::vector<Json> tags;
  for (std::string_view rest = value; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    std::string_view tag = trim_blanks(rest.substr(0, comma));
    if (!tag.empty()) tags.emplace_back(std::string(tag));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  add_tags(tags, added);
  std::string joined;
  for (const Json& tag : tags) joined += (joined.empty() ? "" : ",") + tag.get<std::string>();
  if (::setxattr(file.c_str(), kTagsAttribute, joined.data(), joined.size(), 0) != 0)
    throw_system_failure("tag", file, errno);
}

// The path texts of `files`: texts, or (with use_previous_data) records read through `path`,
// `file` or `name`; then the previous step's files when it handed any on.
std::vector<std::string> file_texts(const ActionSettings& settings) {
  const bool use_previous = settings.get_bool("use_previous_data");
  const Json files = settings.get("files");
  std::vector<std::string> texts;
  if (files.is_array()) {
    for (const Json& entry : files) {
      if (!entry.is_string() && !(use_previous && entry.is_object()))
        throw SettingError("'files' must be a list of file paths");
      std::string text = previous_entry_path(entry);
      if (!text.empty()) texts.push_back(std::move(text));
    }
  } else {
    texts = settings.get_string_list("files");
  }
  for (const fs::path& file : previous_data_files(settings).files) texts.push_back(file.string());
  return texts;
}

}  // namespace

ActionResult actions::tag_files(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::vector<std::string> texts = file_texts(settings);
  const std::vector<std::string> tags = settings.get_string_list("tags");
  const std::string storage = settings.get_string("storage", "sidecar");
  if (texts.empty() || tags.empty()) return ActionResult::failure("files and tags are required");
  if (storage != "sidecar" && storage != "xattr") {
    return ActionResult::failure(
        fmt::format("Unknown storage '{}': use \"sidecar\" or \"xattr\"", storage));
  }
  if (storage == "xattr") {
    for (const std::string& tag : tags) {
      if (tag.find(',') != std::string::npos) {
        return ActionResult::failure(fmt::format(
            "The tag '{}' holds a comma, which the xattr storage uses between tags", tag));
      }
    }
  }

  const std::string tag_list = join(tags, ", ");
  print_line();
  print_line("  🏷️  File Tagger");
  print_line(fmt::format("  Tags: {}", tag_list));
  print_line();

  Json tagged = Json::array();
  std::set<fs::path> seen;
  for (const std::string& text : texts) {
    const fs::path file = resolve_path(text);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !seen.insert(file).second) continue;
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") {
      logger().warning("Cannot tag {}: it has no name to tag", file.string());
      continue;
    }
    if (storage == "sidecar") {
      tag_in_sidecar(file, tags);
    } else {
      tag_in_attribute(file, tags);
    }
    logger().info("Tagged {} with {}", file.string(), tag_list);
    tagged.push_back(file.string());
    print_line(fmt::format("  ✓ Tagged {}", name));
  }

  Json data = Json::object();
  data["tagged_count"] = tagged.size();
  data["tags"] = tags;
  data["files"] = std::move(tagged);
  return ActionResult::ok(fmt::format("Tagged {} file(s)", data["tagged_count"].get<std::size_t>()),
                          data);
}

}  // namespace pavix

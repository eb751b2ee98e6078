// auto_rename_smart: each matching entry of a folder is renamed to a short name the AI service
// proposes from the beginning of its content. The proposal is outside input: it is cleaned to
// letters, digits, underscores and hyphens, and the name it forms must be one plain entry name
// in the same folder. Renames never replace anything and are recorded for undo.
#include <fmt/format.h>
#include <sys/stat.h>

#include "actions/common/ai_service.hpp"
#include "actions/common/entry_names.hpp"
#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "config/config_store.hpp"
#include "engine/modules.hpp"
#include "engine/stop_flag.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"
#include "util/unicode_chars.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

constexpr int kNameTokens = 50;
constexpr std::size_t kMaxEntries = 20;
constexpr std::size_t kContentCharacters = 500;

// What the service reads of an entry: a PDF's first page, an image's name, else the start of
// the file as text ("File: <name>" when it cannot be read, a folder included).
std::string content_extract(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string extension = ascii_lower(last_suffix(name));
  if (extension == ".pdf" && !ModuleLoader::instance().problem(Module::pdf)) {
    return utf8_prefix(ModuleLoader::instance().function(kPdfFirstPagesText)(path, 1),
                       kContentCharacters);
  }
  if (extension == ".jpg" || extension == ".png" || extension == ".jpeg") {
    return "Image file: " + name;
  }
  try {
    return text_file_start(path, kContentCharacters);
  } catch (const std::exception&) {
    return "File: " + name;
  }
}

std::string naming_request(std::string_view content) {
  return fmt::format(
      "Generate a short, descriptive filename (without extension) for this file based on its "
      "content.\n"
      "Use lowercase, hyphens for spaces, max 50 characters.\n"
      "\n"
      "Content:\n"
      "{}\n"
      "\n"
      "Return only the filename, nothing else.\n",
      content);
}

// The proposal as a name: trimmed, every character but letters and digits of any script,
// underscores, white space and hyphens deleted, trimmed again, and each run of hyphens and white
// space made one hyphen. Neither lower-cased nor shortened.
std::string clean_name_proposal(std::string_view answer) {
  const std::u32string decoded = decode_utf8(answer);
  std::u32string kept;
  for (char32_t c : trim_unicode_white_space(std::u32string_view(decoded))) {
    if (is_unicode_word_char(c) || is_unicode_white_space(c) || c == U'-') kept.push_back(c);
  }
  std::u32string cleaned;
  for (char32_t c : trim_unicode_white_space(std::u32string_view(kept))) {
    if (c == U'-' || is_unicode_white_space(c)) {
      if (cleaned.empty() || cleaned.back() != U'-') cleaned.push_back(U'-');
    } else {
      cleaned.push_back(c);
    }
  }
  return encode_utf8(cleaned);
}

}  // namespace

ActionResult actions::auto_rename_smart(const ActionSettings& settings, ActionContext&,
                                        StateManager& state) {
  if (auto missing = missing_ai_client("to propose file names")) {
    return ActionResult::failure(*missing);
  }
  const std::string folder_text = settings.get_string("input_folder");
  if (folder_text.empty()) return ActionResult::failure("input_folder is required");
  const std::string file_pattern = settings.get_string("file_pattern", "*");
  const std::string naming_scheme = settings.get_string("naming_scheme", "{description}");
  const bool dry_run = settings.get_bool("dry_run", true);

  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure("Folder does not exist: " + folder.string());
  }
  if (auto own = own_folder_problem(folder)) return ActionResult::failure(*own);
  const std::optional<std::string> key = get_api_key();
  if (!key) return ActionResult::failure("Anthropic API key not configured");

  std::vector<fs::path> entries = glob_with_patterns(folder, file_pattern);
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
  if (entries.empty()) {
    return ActionResult::failure("No files found matching pattern: " + file_pattern);
  }

  print_line();
  print_line("  📝 Smart Renamer");
  print_line(dry_run ? "  [DRY RUN]" : "  [LIVE]");
  print_line();

  const std::string today = local_strftime(Clock::now(), "%Y%m%d");
  Json files = Json::array();
  for (const fs::path& entry : entries) {
    if (stop_requested()) break;
    const std::string name = entry.filename().string();
    try {
      if (entry_kind(entry) == EntryKind::plain_folder) {
        // A folder has no content to name it by; it keeps its name.
        logger().info("Skipped {}: it is a folder", entry.string());
        continue;
      }
      ai::MessageRequest request;
      request.model = kActionModel;
      request.max_tokens = kNameTokens;
      request.user_message = naming_request(content_extract(entry));
      const std::string description =
          clean_name_proposal(ask_ai_service(*key, request, settings.json()));

      std::string stem = naming_scheme;
      replace_all(stem, "{description}", description);
      replace_all(stem, "{date}", today);
      const std::string suffix = last_suffix(name);
      replace_all(stem, "{original}", name.substr(0, name.size() - suffix.size()));
      const std::string new_name = stem + suffix;
      if (stem.empty()) throw Error("the AI service proposed no usable name");
      if (auto problem = entry_name_problem(new_name)) {
        throw Error(fmt::format("the new name '{}' {}", escape_control_chars(new_name), *problem));
      }

      if (!dry_run && new_name != name) {
        // The name proposed, else <name>_<n><suffix> in the same folder: never replacing.
        for (int n = 0;; ++n) {
          const fs::path target =
              folder / (n == 0 ? new_name : fmt::format("{}_{}{}", stem, n, suffix));
          if (move_recorded_for_undo(state, entry, target,
                                     [&] { return move_file_if_free(entry, target); })) {
            break;
          }
        }
      }
      Json record = Json::object();
      record["original"] = name;
      record["new_name"] = new_name;
      record["renamed"] = !dry_run;
      files.push_back(std::move(record));
      print_line(
          fmt::format("  {} → {}", strip_control_chars(name), strip_control_chars(new_name)));
    } catch (const UndoRecordError& e) {
      logger().error("Failed to rename {}: {}", name, e.what());
      print_line(fmt::format("  ✗ {}: {}", strip_control_chars(name), e.what()));
      break;  // no later rename could be recorded either
    } catch (const std::exception& e) {
      logger().error("Failed to rename {}: {}", name, e.what());
      print_line(
          fmt::format("  ✗ {}: {}", strip_control_chars(name), strip_control_chars(e.what())));
    }
  }

  const std::size_t count = files.size();
  Json data = Json::object();
  data["renamed_count"] = count;
  data["files"] = std::move(files);
  data["dry_run"] = dry_run;
  return ActionResult::ok(fmt::format("{} {} file(s)", dry_run ? "Would rename" : "Renamed", count),
                          std::move(data));
}

}  // namespace pavix

// encrypt_files: a Fernet-encrypted copy of each file, `<name>.enc` in an output folder, with a
// key derived once per run from the password. The originals are never touched, and the password
// is never printed, logged or written.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <map>

#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "formats/fernet.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// `<input folder name>_encrypted` beside the input folder; the working folder, which has no
// name of its own in the setting, gets `_encrypted` inside it.
fs::path sibling_output_folder(const fs::path& input) {
  const std::string name = input.filename().string();
  if (name.empty() || name == "." || name == "..") return input / "_encrypted";
  return input.parent_path() / (name + "_encrypted");
}

// Writes the token of `file` to `target`, replacing what was there only once it is complete.
void encrypt_file(const fernet::Key& key, const fs::path& file, const fs::path& target) {
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw_system_failure("read", file, errno);
  AtomicFileWriter out(target);
  fernet::encrypt_to_token(key, in.get(), [&](std::string_view text) { out.write(text); });
  out.commit();
}

}  // namespace

ActionResult actions::encrypt_files(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string input_text = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  const std::string password = settings.get_string("password");
  const std::string pattern = settings.get_string("pattern", "*");
  if (password.empty()) return ActionResult::failure("Must specify 'password'");

  std::vector<fs::path> entries;
  fs::path output_folder;
  PreviousFiles previous = previous_data_files(settings);
  if (previous.used) {
    if (previous.files.empty())
      return ActionResult::failure("No valid files found in previous action data");
    entries = std::move(previous.files);
    output_folder = entries.front().parent_path() / "encrypted";
  } else {
    const fs::path input_folder = resolve_path(input_text);
    std::error_code ec;
    if (!fs::is_directory(input_folder, ec))
      return ActionResult::failure(fmt::format("Input folder not found: {}", input_text));
    entries = glob_one_pattern(input_folder, pattern);
    if (entries.empty())
      return ActionResult::failure(fmt::format("No files found matching pattern '{}'", pattern));
    output_folder = sibling_output_folder(input_folder);
  }
  if (!output_text.empty()) output_folder = resolve_path(output_text);
  fs::create_directories(output_folder);

  print_line();
  print_line(fmt::format("  🔒 Encrypting {} files...", entries.size()));
  const fernet::Key key = fernet::derive_key(password);

  Json files = Json::array();
  // Two files of one name (from different folders) would write one `.enc` file: the second is
  // left out rather than replacing the first one's copy.
  std::map<std::string, fs::path> written;
  for (const fs::path& file : entries) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string name = file.filename().string() + ".enc";
    const fs::path target = output_folder / name;
    try {
      if (auto it = written.find(name); it != written.end()) {
        throw Error(fmt::format("{} was already written from {} in this run", target.string(),
                                it->second.string()));
      }
      encrypt_file(key, file, target);
      written.emplace(name, file);
      Json record = Json::object();
      record["original"] = file.string();
      record["encrypted"] = target.string();
      record["size"] = static_cast<std::uintmax_t>(st.st_size);
      files.push_back(std::move(record));
      print_line(fmt::format("  ✓ Encrypted: {}", escape_control_chars(file.filename().string())));
    } catch (const std::exception& e) {
      logger().error("Error encrypting {}: {}", file.string(), e.what());
    }
  }

  print_line();
  print_line(fmt::format("  ✓ Encrypted {} files", files.size()));
  print_line();
  Json data = Json::object();
  data["encrypted_count"] = files.size();
  data["output_folder"] = output_folder.string();
  data["files"] = std::move(files);
  return ActionResult::ok(fmt::format("Encrypted {} files", data["encrypted_count"].get<int>()),
                          data);
}

}  // namespace pavix

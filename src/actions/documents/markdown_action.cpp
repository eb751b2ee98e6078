// convert_markdown_to_html: each Markdown file as a standalone, lightly styled HTML page.
#include <fmt/format.h>

#include "actions/common/path_helpers.hpp"
#include "actions/documents/text_actions.hpp"
#include "formats/markdown_html.hpp"
#include "storage/logger.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/markup.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// A fmt format string: the doubled braces print as single CSS braces, and the two "{}" take the
// escaped title and the body fragment.
constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <title>{}</title>
    <style>
        body {{ font-family: Arial, sans-serif; max-width: 800px; margin: 40px auto; padding: 0 20px; }}
        code {{ background: #f4f4f4; padding: 2px 6px; border-radius: 3px; }}
        pre {{ background: #f4f4f4; padding: 10px; border-radius: 5px; overflow-x: auto; }}
    </style>
</head>
<body>
{}
</body>
</html>)";

// The fragment of the extended dialect, or of plain CommonMark when the extensions are missing.
std::string fragment_of(std::string_view markdown) {
  // Only MarkdownExtensionsError falls back to plain rendering; any other error goes to the
  // caller's per-file catch.
  try {
    return markdown_to_html(markdown, true);
  } catch (const MarkdownExtensionsError& e) {
    logger().warning("Markdown extensions not available, using basic rendering: {}", e.what());
    return markdown_to_html(markdown, false);
  }
}

// The page around a fragment: the fragment is one piece between <body> and </body>, without
// the line end the converter puts after its last block.
std::string page_of(std::string_view title, std::string fragment) {
  while (!fragment.empty() && fragment.back() == '\n') fragment.pop_back();
  // The title is escaped as HTML text, but the fragment goes in unchanged because it is already
  // HTML.
  return fmt::format(kPageHead, escape_markup(title, MarkupContext::html), fragment);
}

// input_file alone, else the .md then the .markdown files directly in the folder.
std::vector<fs::path> markdown_files(const std::string& input_file,
                                     const std::string& input_folder) {
  // input_file wins over input_folder and is not checked here; a missing file fails when it is
  // read, inside the caller's per-file catch.
  if (!input_file.empty()) return {resolve_path(input_file)};
  std::vector<fs::path> files;
  const fs::path folder = resolve_path(input_folder);
  // All .md files come before the .markdown files; a directory named like "notes.md" is left out.
  for (const char* pattern : {"*.md", "*.markdown"}) {
    for (fs::path& path : glob_with_patterns(folder, pattern)) {
      std::error_code ec;
      // With the error code, a path whose status cannot be read counts as no directory and is
      // kept.
      if (!fs::is_directory(path, ec)) files.push_back(std::move(path));
    }
  }
  return files;
}

}  // namespace

ActionResult actions::convert_markdown_to_html(const ActionSettings& settings, ActionContext&,
                                               StateManager&) {
  const std::string input_file = settings.get_string("input_file");
  const std::string input_folder = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  if (input_file.empty() && input_folder.empty()) {
    return ActionResult::failure("Either input_file or input_folder is required");
  }
  if (output_text.empty()) return ActionResult::failure("output_folder is required");
  const fs::path output_folder = resolve_path(output_text);
  fs::create_directories(output_folder);

  const std::vector<fs::path> files = markdown_files(input_file, input_folder);
  if (files.empty()) return ActionResult::failure("No Markdown files found");

  Json converted = Json::array();
  for (const fs::path& path : files) {
    try {
      const std::string stem = path.stem().string();
      // The output name comes from the stem alone, so "a.md" and "a.markdown" both map to "a.html"
      // in the output folder.
      const fs::path page = output_folder / (stem + ".html");
      write_output_file(page, page_of(stem, fragment_of(read_utf8_file(path))));
      converted.push_back(page.string());
      logger().info("Converted {} to HTML", path.filename().string());
    } catch (const std::exception& e) {
      logger().error("Error converting {}: {}", path.string(), e.what());
    }
  }
  const std::size_t count = converted.size();
  Json data = Json::object();
  data["converted_files"] = std::move(converted);
  return ActionResult::ok(fmt::format("Converted {} Markdown files to HTML", count),
                          std::move(data));
}

}  // namespace pavix

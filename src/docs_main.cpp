// Build-time generator of the files installed beside the program: the manual page pavix(1),
// written from the command table, and the completion scripts for bash, zsh and fish.
// Usage: pavix_docs <output folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/command_table.hpp"
#include "cli/manual_page.hpp"
#include "completion/completion_scripts.hpp"
#include "util/file_io.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    pavix::cli::CommandTable table;
    pavix::write_file_atomically(out / "pavix.1", pavix::cli::manual_page(table));
    // The file names each shell looks for in its folder of installed completions.
    pavix::write_file_atomically(out / "pavix.bash", pavix::get_completion_script("bash"));
    pavix::write_file_atomically(out / "_pavix", pavix::get_completion_script("zsh"));
    pavix::write_file_atomically(out / "pavix.fish", pavix::get_completion_script("fish"));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pavix_docs: %s\n", e.what());
    return 1;
  }
}

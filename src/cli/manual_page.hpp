// The manual page pavix(1), written in roff from the command table's own names and help texts,
// so that `man pavix` and `pavix --help` never disagree.
#pragma once

#include <string>
#include <string_view>

namespace pavix::cli {

class CommandTable;

// Text made safe for a roff text line: backslashes printed as such, a leading dot or quote that
// would start a request neutralised, hyphens as minus signs (options can be copied from the page).
std::string roff_escape(std::string_view text);

// The whole page: name, synopsis, every command with its arguments and options, the files under
// ~/.pavix, the environment variables and the exit codes.
std::string manual_page(const CommandTable& table);

}  // namespace pavix::cli

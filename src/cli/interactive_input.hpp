// Answers a command cannot go on without: end of input is an error rather than an empty answer,
// and secrets are typed without echo. Input that is not a terminal (a pipe, a file) is read the
// same way, so the commands can be driven without one.
#pragma once

#include <string>
#include <string_view>

namespace pavix::cli {

// Writes the prompt as given (colours included) and reads one line without its surrounding
// blanks. Throws pavix::Error when standard input has ended.
std::string ask(std::string_view prompt);

// The same, for secrets: when standard input is a terminal, what is typed is not echoed, and the
// terminal is restored even when a signal ends the program meanwhile. The answer is never shown.
std::string ask_secret(std::string_view prompt);

// Whether the answer is "y" in any case.
bool is_yes(std::string_view answer);

}  // namespace pavix::cli

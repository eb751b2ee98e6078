// Terminal output shared by commands and actions: named colours, and whole-line writes
// that never interleave mid-line between threads.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// The text wrapped in an ANSI foreground colour and a reset, when standard output is a
// terminal; the bare text otherwise. Names: green, red, yellow, blue, cyan, white, matched
// without regard to case; an unknown name gives white.
std::string colored(std::string_view text, std::string_view color = "white");

// The same for text written to standard error: escapes only when it is a terminal.
std::string colored_stderr(std::string_view text, std::string_view color = "white");

// Whether standard output is a terminal (decided once per process).
bool stdout_is_terminal();

// Writes the text and a line end to standard output as one piece, under a process-wide lock,
// and flushes.
void print_line(std::string_view text = "");

// Writes raw text (no line end) to standard output under the same lock, and flushes.
void print_raw(std::string_view text);

}  // namespace pavix

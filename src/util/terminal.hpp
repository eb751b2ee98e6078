// Terminal output shared by commands and actions: named colours, and whole-line writes
// that never interleave mid-line between threads and never pass on a secret or a control
// character from the text they quote.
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
// and flushes. Whatever the text quotes is made safe to show: secrets are masked
// (mask_secret_text) and control characters other than line breaks, tabs and colour escapes are
// shown escaped (escape_for_terminal), so a file name or a setting can neither act on the
// terminal nor reveal a token.
void print_line(std::string_view text = "");

// Writes text without a line end (a carriage return kept, for the spinner), made safe the same
// way, under the same lock, and flushes.
void print_raw(std::string_view text);

// Writes the bytes exactly as given, for output that is data rather than a message (an exported
// workflow on standard output), under the same lock, and flushes.
void print_verbatim(std::string_view text);

}  // namespace pavix

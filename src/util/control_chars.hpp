// How text from outside (file names, workflow values, replies) is shown on the terminal and in
// the log: control characters appear as escapes ("\n", "\x1b", "\u009b") instead of acting on
// the terminal or splitting a log entry.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// Appends the escape of one C0 control character or DEL: "\n", "\r", "\t", else "\xNN".
void append_control_escape(std::string& out, unsigned char c);

// Every control character escaped: C0 (line feed, carriage return and tab as "\n", "\r",
// "\t", the others as "\xNN"), DEL as "\x7f", and the C1 controls U+0080..U+009F as "\uNNNN".
// Everything else, invalid UTF-8 included, is kept as it is.
std::string escape_control_chars(std::string_view text);

// What may reach the terminal from a line the program composed: its line breaks, tabs and
// colour escapes (ESC "[" digits and ";" "m") stay; with `keep_carriage_return` a carriage
// return stays too (the spinner redraws its line with one); every other control character is
// escaped as above.
std::string escape_for_terminal(std::string_view text, bool keep_carriage_return = false);

// The text without its control characters (C0, DEL and C1), for a name shown in a listing where
// it should read as itself: a file name can carry neither a terminal escape nor a line break.
// Everything else, invalid UTF-8 included, is kept as it is.
std::string strip_control_chars(std::string_view text);

}  // namespace pavix

/*
 * Writes terminal output: colour names map to ANSI codes, added only when the stream is a
 * terminal. print_line and print_raw mask secrets, then escape control characters, and hand the
 * result to print_verbatim, which writes and flushes under one process-wide mutex.
 */
#include "util/terminal.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "util/control_chars.hpp"
#include "util/secrets.hpp"
#include "util/text.hpp"

namespace pavix {
namespace {

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation.
std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

const char* color_code(std::string_view color) {
  std::string name = ascii_lower(color);
  if (name == "green") return "32";
  if (name == "red") return "31";
  if (name == "yellow") return "33";
  if (name == "blue") return "34";
  if (name == "cyan") return "36";
  return "37";
}

std::string wrap_in_color(std::string_view text, std::string_view color) {
  std::string out = "\033[";
  out += color_code(color);
  out += 'm';
  out += text;
  out += "\033[0m";
  return out;
}

}  // namespace

bool stdout_is_terminal() {
  // Computed on the first call only; the same holds for the standard error check below.
  static const bool is_terminal = ::isatty(STDOUT_FILENO) == 1;
  return is_terminal;
}

std::string colored(std::string_view text, std::string_view color) {
  return stdout_is_terminal() ? wrap_in_color(text, color) : std::string(text);
}

std::string colored_stderr(std::string_view text, std::string_view color) {
  static const bool is_terminal = ::isatty(STDERR_FILENO) == 1;
  return is_terminal ? wrap_in_color(text, color) : std::string(text);
}

void print_line(std::string_view text) {
  // Masking sees the text before escaping alters it; the line end is added afterwards, so text and
  // line end go out in one locked write.
  std::string shown = escape_for_terminal(mask_secret_text(text));
  shown += '\n';
  print_verbatim(shown);
}

void print_raw(std::string_view text) {
  print_verbatim(escape_for_terminal(mask_secret_text(text), /*keep_carriage_return=*/true));
}

void print_verbatim(std::string_view text) {
  std::lock_guard lock(output_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace pavix

/*
 * Hands the command line to the CLI entry point and returns its result as the exit status.
 */
#include "cli/cli_main.hpp"

int main(int argc, char** argv) {
  return pavix::cli::main(argc, argv);
}

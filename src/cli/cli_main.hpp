#pragma once

namespace pavix::cli {

// The whole program: parse, dispatch, map interrupts and stray errors to exit codes.
int main(int argc, char** argv);

}  // namespace pavix::cli

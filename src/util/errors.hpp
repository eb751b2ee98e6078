// The small exception hierarchy used inside parts. Boundaries (the registry, the engine,
// each command) turn these into values: a failed ActionResult, a run status, an exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace pavix {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A workflow id that cannot be a file name (empty, ".", "..", a path separator).
struct InvalidIdError : Error {
  using Error::Error;
};

// An action setting of the wrong type.
struct SettingError : Error {
  using Error::Error;
};

// A capability whose module is missing or does not load.
struct CapabilityError : Error {
  using Error::Error;
};

// The demangled type name of the exception, for the trace line of a log entry.
std::string exception_trace(const std::exception& e);

}  // namespace pavix

/*
 * Builds the one-line trace text of a logged exception from its dynamic type name and message.
 */
#include "util/errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace pavix {

std::string exception_trace(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // Falls back to the raw mangled name when demangling fails.
  std::string type = (status == 0 && demangled) ? demangled.get() : mangled;
  return "Traceback: " + type + ": " + e.what();
}

}  // namespace pavix

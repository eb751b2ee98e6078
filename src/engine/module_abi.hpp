// What a module hands the core. A module is a shared library built from this same tree (so it
// shares the core's C++ ABI) that exports one C entry point returning its manifest: the action
// handlers it serves, and named functions the core calls directly (opening a URL, trashing a
// file, an HTTP request).
#pragma once

#include <cstddef>
#include <span>

#include "engine/action_handler.hpp"

namespace pavix {

inline constexpr int kModuleAbiVersion = 2;

struct ModuleHandlerEntry {
  const char* type;
  HandlerFunction handler;
};

struct ModuleFunctionEntry {
  const char* name;
  // A function pointer of the type the core's caller expects for this name.
  void (*function)();
};

struct ModuleManifest {
  int abi_version;
  const char* name;
  std::span<const ModuleHandlerEntry> handlers;
  std::span<const ModuleFunctionEntry> functions;
};

// Entry of a named function: PAVIX_MODULE_FUNCTION("open_url", &open_url_impl).
#define PAVIX_MODULE_FUNCTION(name, function) \
  ::pavix::ModuleFunctionEntry { name, reinterpret_cast<void (*)()>(function) }

}  // namespace pavix

#define PAVIX_MODULE_ENTRY_POINT "pavix_module_manifest"

// Defines the module's entry point; `handlers` and `functions` are arrays or empty spans.
#define PAVIX_DEFINE_MODULE(module_name, handlers, functions)                               \
  extern "C" __attribute__((visibility("default"))) const ::pavix::ModuleManifest*          \
  pavix_module_manifest() {                                                                 \
    static const ::pavix::ModuleManifest manifest{                                          \
        ::pavix::kModuleAbiVersion, module_name,                                            \
        std::span<const ::pavix::ModuleHandlerEntry>(handlers),                             \
        std::span<const ::pavix::ModuleFunctionEntry>(functions)};                          \
    return &manifest;                                                                       \
  }

// For a module without handlers or without functions.
#define PAVIX_NO_MODULE_HANDLERS std::span<const ::pavix::ModuleHandlerEntry>()
#define PAVIX_NO_MODULE_FUNCTIONS std::span<const ::pavix::ModuleFunctionEntry>()

// What a module hands the core. A module is a shared library built from this same tree (so it
// shares the core's C++ ABI) that exports one C entry point returning its manifest.
#pragma once

#include <cstddef>

#include "engine/action_handler.hpp"

namespace pavix {

inline constexpr int kModuleAbiVersion = 1;

struct ModuleHandlerEntry {
  const char* type;
  HandlerFunction handler;
};

struct ModuleManifest {
  int abi_version;
  const char* name;
  const ModuleHandlerEntry* handlers;
  std::size_t handler_count;
};

}  // namespace pavix

#define PAVIX_MODULE_ENTRY_POINT "pavix_module_manifest"

// Defines the module's entry point over a static array of ModuleHandlerEntry.
#define PAVIX_DEFINE_MODULE(module_name, handler_array)                            \
  extern "C" __attribute__((visibility("default"))) const ::pavix::ModuleManifest* \
  pavix_module_manifest() {                                                        \
    static const ::pavix::ModuleManifest manifest{                                 \
        ::pavix::kModuleAbiVersion, module_name, handler_array,                    \
        sizeof(handler_array) / sizeof(handler_array[0])};                         \
    return &manifest;                                                              \
  }

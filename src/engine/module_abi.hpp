// What a module hands the core. A module is a shared library built from this same tree (so it
// shares the core's C++ ABI) that exports one C entry point returning its manifest: the action
// handlers it serves, and named functions the core calls directly (opening a URL, an HTTP
// request).
//
// Both sides name things once: a handler entry is written from the handler's own name
// (PAVIX_HANDLER), a module from its Module value (PAVIX_DEFINE_MODULE), and a named function
// through one typed declaration in the module's header (ModuleFunction) that the manifest and
// every caller use, so a signature is never restated behind a cast.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "engine/action_handler.hpp"

namespace pavix {

inline constexpr int kModuleAbiVersion = 3;

// The shared libraries of our own that carry a heavy library each; `core` is the executable.
enum class Module { core, net, pdf, office, images, ocr, media, desktop, archive, data };

inline constexpr Module kAllModules[] = {
    Module::core, Module::net,   Module::pdf,     Module::office,  Module::images,
    Module::ocr,  Module::media, Module::desktop, Module::archive, Module::data};

// The module's name: its file is pavix_<name>.so.
constexpr std::string_view module_name(Module module) {
  switch (module) {
    case Module::core:
      return "core";
    case Module::net:
      return "net";
    case Module::pdf:
      return "pdf";
    case Module::office:
      return "office";
    case Module::images:
      return "images";
    case Module::ocr:
      return "ocr";
    case Module::media:
      return "media";
    case Module::desktop:
      return "desktop";
    case Module::archive:
      return "archive";
    case Module::data:
      return "data";
  }
  return "";
}

struct ModuleHandlerEntry {
  const char* type;
  HandlerFunction handler;
};

struct ModuleFunctionEntry {
  const char* name;
  // The function, stored untyped; only ModuleFunction<Signature> turns it back into its type.
  void (*function)();
};

// The one declaration of a module's named function: which module serves it, under which name,
// with which signature. Declared once in the module's header, e.g.
//   inline constexpr ModuleFunction<bool(const std::string&)> kOpenUrl{Module::desktop,
//   "open_url"};
// The manifest lists it with PAVIX_MODULE_FUNCTION(kOpenUrl, &open_url) (the compiler checks the
// implementation against the signature) and callers get a typed pointer from
// ModuleLoader::function(kOpenUrl).
template <typename Signature>
struct ModuleFunction;

template <typename Result, typename... Args>
struct ModuleFunction<Result(Args...)> {
  using Pointer = Result (*)(Args...);

  constexpr ModuleFunction(Module module, const char* name)
      : module_name(pavix::module_name(module)), name(name) {}
  // For modules outside the Module list (the tests' own module).
  constexpr ModuleFunction(std::string_view module_name, const char* name)
      : module_name(module_name), name(name) {}

  std::string_view module_name;
  const char* name;
};

template <typename Result, typename... Args>
ModuleFunctionEntry module_function_entry(const ModuleFunction<Result(Args...)>& declaration,
                                          Result (*implementation)(Args...)) {
  return {declaration.name, reinterpret_cast<void (*)()>(implementation)};
}

struct ModuleManifest {
  int abi_version;
  // The module's name as the loader asked for it; checked on load.
  const char* name;
  std::span<const ModuleHandlerEntry> handlers;
  std::span<const ModuleFunctionEntry> functions;
};

}  // namespace pavix

// A handler entry of a module's manifest, from the handler's name in pavix::actions: the action
// type is the handler's name.
#define PAVIX_HANDLER(type)        \
  ::pavix::ModuleHandlerEntry {    \
#type, &::pavix::actions::type \
  }

// A named function entry: the declaration (ModuleFunction) and the implementation, whose type
// must match the declared signature.
#define PAVIX_MODULE_FUNCTION(declaration, implementation) \
  ::pavix::module_function_entry(declaration, implementation)

#define PAVIX_MODULE_ENTRY_POINT "pavix_module_manifest"

// Defines the entry point of a module named by the name's text; `handlers` and `functions` are
// arrays or the empty spans below.
#define PAVIX_DEFINE_NAMED_MODULE(module_name_text, handlers, functions)           \
  extern "C" __attribute__((visibility("default"))) const ::pavix::ModuleManifest* \
  pavix_module_manifest() {                                                        \
    static const ::pavix::ModuleManifest manifest{                                 \
        ::pavix::kModuleAbiVersion, module_name_text,                              \
        std::span<const ::pavix::ModuleHandlerEntry>(handlers),                    \
        std::span<const ::pavix::ModuleFunctionEntry>(functions)};                 \
    return &manifest;                                                              \
  }

// Defines the entry point of one of the Module list's modules: PAVIX_DEFINE_MODULE(pdf, ...).
#define PAVIX_DEFINE_MODULE(module, handlers, functions)                   \
  static_assert(::pavix::module_name(::pavix::Module::module) == #module); \
  PAVIX_DEFINE_NAMED_MODULE(#module, handlers, functions)

// For a module without handlers or without functions.
#define PAVIX_NO_MODULE_HANDLERS std::span<const ::pavix::ModuleHandlerEntry>()
#define PAVIX_NO_MODULE_FUNCTIONS std::span<const ::pavix::ModuleFunctionEntry>()

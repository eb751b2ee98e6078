// Modules: the families of actions that need a heavy library live in shared libraries of our
// own, loaded with dlopen the first time one of their actions runs, so that a plain `pavix`
// start pays for none of them. A module that is missing or does not load is a capability this
// installation lacks.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/module_abi.hpp"

namespace pavix {

struct ModuleInfo {
  Module module = Module::core;
  // What the user loses without it, e.g. "PDF reading".
  std::string_view capability;
  // Debian packages that provide its libraries at run time, and those needed to build it.
  std::string_view runtime_packages;
  std::string_view build_packages;
};

// Every module this tree can build (empty fields for an unknown name).
const ModuleInfo& module_info(std::string_view name);
inline const ModuleInfo& module_info(Module module) {
  return module_info(module_name(module));
}

// The modules this build makes and installs, in build order.
std::vector<std::string_view> built_module_names();

// The Debian package that installs a module: "pavix-<name>".
std::string module_package_name(std::string_view name);

// Why a capability is unavailable: its name and how to install it.
struct CapabilityProblem {
  std::string capability;
  std::string install_hint;
  std::string message() const { return capability + ": " + install_hint; }
};

class ModuleLoader {
 public:
  explicit ModuleLoader(std::vector<std::filesystem::path> search_dirs);
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // The loader of this process, searching <exe dir>/../lib/pavix then <exe dir>/lib/pavix.
  static ModuleLoader& instance();

  // Loads the module once (thread-safe) and returns nothing, or the problem when it is
  // missing, does not load, or is not a module of this build.
  std::optional<CapabilityProblem> problem(std::string_view name);

  // The module's handler for a type; throws CapabilityError when the module is unavailable or
  // does not serve that type.
  HandlerFunction handler(std::string_view module, std::string_view type);

  std::optional<CapabilityProblem> problem(Module module) { return problem(module_name(module)); }

  // The module's manifest; throws CapabilityError when the module is unavailable.
  const ModuleManifest& manifest(std::string_view name);

  // A named function of a module, typed by its one declaration; throws CapabilityError when the
  // module is unavailable or lacks it.
  template <typename Signature>
  typename ModuleFunction<Signature>::Pointer function(
      const ModuleFunction<Signature>& declaration) {
    return reinterpret_cast<typename ModuleFunction<Signature>::Pointer>(
        raw_function(declaration.module_name, declaration.name));
  }

  const std::vector<std::filesystem::path>& search_dirs() const { return search_dirs_; }

 private:
  void (*raw_function(std::string_view module, std::string_view name))();

  struct Loaded {
    void* handle = nullptr;
    const ModuleManifest* manifest = nullptr;
    std::optional<CapabilityProblem> problem;
  };
  const Loaded& load(std::string_view name);

  std::vector<std::filesystem::path> search_dirs_;
  std::mutex mutex_;
  std::map<std::string, Loaded, std::less<>> loaded_;
};

// A handler that resolves its function from the module on first call; a missing module makes
// the action fail with the capability problem.
ActionHandler module_handler(std::string module, std::string type,
                             ModuleLoader& loader = ModuleLoader::instance());
inline ActionHandler module_handler(Module module, std::string type) {
  return module_handler(std::string(module_name(module)), std::move(type));
}

}  // namespace pavix

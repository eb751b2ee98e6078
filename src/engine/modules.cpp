/*
 * Finds, loads and checks the shared-library modules, then hands out their handlers and named
 * functions. ModuleLoader::load does all the loading. Under one mutex it checks a cache keyed by
 * module name. On a miss it searches the directories in order for pavix_<name>.so, dlopens it, and
 * accepts it only if the manifest has this build's ABI version and its own name. Every outcome,
 * failures included, is cached for the process, so problem, handler, manifest and raw_function all
 * read the same record. Failures become CapabilityProblem values whose hints come from the
 * kModules table.
 */
#include "engine/modules.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/process_paths.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Core has no row here, so module_info("core") gets the empty default record.
constexpr ModuleInfo kModules[] = {
    {Module::net, "network access", "libcurl4", "libcurl4-openssl-dev"},
    {Module::pdf, "PDF reading and writing", "libpoppler-cpp0v5 libqpdf29 libhpdf-2.3.0",
     "libpoppler-cpp-dev libqpdf-dev libhpdf-dev"},
    {Module::office, "xlsx workbooks, Word documents and Markdown",
     "libzip4 libpugixml1v5 libcmark-gfm0.29.0.gfm.6 libcmark-gfm-extensions0.29.0.gfm.6",
     "libzip-dev libpugixml-dev libcmark-gfm-dev libcmark-gfm-extensions-dev"},
    {Module::images, "image processing", "libvips42 libqrencode4", "libvips-dev libqrencode-dev"},
    {Module::ocr, "text recognition", "libtesseract5 liblept5 tesseract-ocr-eng",
     "libtesseract-dev libleptonica-dev"},
    {Module::media, "audio processing and speech recognition",
     "libsndfile1 libpocketsphinx3 pocketsphinx-en-us",
     "libsndfile1-dev libpocketsphinx-dev libsphinxbase-dev"},
    {Module::desktop, "the system trash", "libglib2.0-0", "libglib2.0-dev"},
    {Module::archive, "archives and encryption", "libarchive13 libssl3",
     "libarchive-dev libssl-dev"},
    {Module::data, "CSV data cleaning (Unicode case mapping)", "libicu72", "libicu-dev"},
};

std::string module_file_name(std::string_view name) {
  return fmt::format("pavix_{}.so", name);
}

// How to get a missing module: from its package where pavix itself came from packages, else by
// building the packages or rebuilding with the module's libraries present.
std::string missing_module_hint(std::string_view name, const ModuleInfo& info) {
  // For "ocr" the package is "pavix-ocr". A packaged build names only that package. A source build
  // also names the build packages, and drops the " with ... installed" clause when there are none.
  const std::string package = module_package_name(name);
#ifdef PAVIX_INSTALLED_FROM_PACKAGES
  (void)info;
  return fmt::format("install it with: sudo apt install {}", package);
#else
  std::string build = info.build_packages.empty()
                          ? std::string()
                          : fmt::format(" with {} installed", info.build_packages);
  return fmt::format(
      "install the {} package (scripts/package builds it), or rebuild and reinstall pavix{} "
      "(scripts/bootstrap installs them)",
      package, build);
#endif
}

}  // namespace

std::vector<std::string_view> built_module_names() {
  std::vector<std::string_view> names;
  // Splits the comma-separated list: "net,pdf" gives {"net","pdf"}. An empty list gives none, a
  // trailing comma adds no empty name, and a doubled comma does add one.
  std::string_view list = PAVIX_BUILT_MODULE_LIST;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    names.push_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

std::string module_package_name(std::string_view name) {
  return fmt::format("pavix-{}", name);
}

const ModuleInfo& module_info(std::string_view name) {
  // Linear scan. An unknown name gets a static record with empty strings, which callers treat as
  // having no hints.
  for (const auto& info : kModules) {
    if (module_name(info.module) == name) return info;
  }
  static const ModuleInfo unknown{};
  return unknown;
}

ModuleLoader::ModuleLoader(std::vector<fs::path> search_dirs)
    : search_dirs_(std::move(search_dirs)) {}

// Modules stay loaded for the life of the process: their handlers may be referenced anywhere.
ModuleLoader::~ModuleLoader() = default;

ModuleLoader& ModuleLoader::instance() {
  // Built once on first use. For an executable at /usr/bin/pavix the directories are
  // /usr/lib/pavix, then /usr/bin/lib/pavix.
  static ModuleLoader loader([] {
    fs::path exe_dir = executable_path().parent_path();
    return std::vector<fs::path>{exe_dir.parent_path() / "lib" / "pavix",
                                 exe_dir / "lib" / "pavix"};
  }());
  return loader;
}

const ModuleLoader::Loaded& ModuleLoader::load(std::string_view name) {
  // The lock covers the whole load, dlopen included, so a module is never opened twice. The
  // std::less<> comparator lets a string_view look up a std::string key.
  std::lock_guard lock(mutex_);
  if (auto it = loaded_.find(name); it != loaded_.end()) return it->second;

  const ModuleInfo& info = module_info(name);
  // An unknown name such as "foo" still reads as "the foo module".
  std::string capability =
      info.capability.empty() ? fmt::format("the {} module", name) : std::string(info.capability);
  Loaded loaded;

  std::string file = module_file_name(name);
  fs::path found;
  for (const auto& dir : search_dirs_) {
    // With the error_code overload, an unreadable directory counts as not found instead of
    // throwing. The first directory that holds the file wins.
    std::error_code ec;
    if (fs::is_regular_file(dir / file, ec)) {
      found = dir / file;
      break;
    }
  }

  if (found.empty()) {
    std::string where =
        search_dirs_.empty() ? std::string("nowhere") : search_dirs_.front().string();
    loaded.problem = CapabilityProblem{
        capability, fmt::format("the '{}' module is not installed ({} not found in {}); {}", name,
                                file, where, missing_module_hint(name, info))};
  } else if (void* handle = ::dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    using Entry = const ModuleManifest* (*)();
    // RTLD_NOW resolves all symbols at open, so a missing library fails there with a dlerror
    // reason rather than on first call. A library without the entry point gives a null manifest
    // below.
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, PAVIX_MODULE_ENTRY_POINT));
    const ModuleManifest* manifest = entry ? entry() : nullptr;
    // A foreign or stale library is closed again. Its cached problem makes later calls fail the
    // same way without reopening it.
    if (!manifest || manifest->abi_version != kModuleAbiVersion) {
      loaded.problem = CapabilityProblem{
          capability,
          fmt::format("{} is not a module of this pavix build; reinstall pavix", found.string())};
      ::dlclose(handle);
    } else if (!manifest->name || name != manifest->name) {
      loaded.problem = CapabilityProblem{
          capability, fmt::format("{} is not the '{}' module but '{}'; reinstall pavix",
                                  found.string(), name, manifest->name ? manifest->name : "")};
      ::dlclose(handle);
    } else {
      // The handle is never closed, so the manifest and the handler pointers it lists stay valid.
      loaded.handle = handle;
      loaded.manifest = manifest;
      logger().debug("Loaded module '{}' from {}", name, found.string());
    }
  } else {
    const char* reason = ::dlerror();
    // The module's package depends on exactly the libraries it links: installing it again
    // brings back what is missing.
    std::string runtime =
        info.runtime_packages.empty()
            ? std::string("reinstall pavix")
            : fmt::format(
                  "install its libraries with: sudo apt-get install {} (the {} package "
                  "depends on them)",
                  info.runtime_packages, module_package_name(name));
    loaded.problem =
        CapabilityProblem{capability, fmt::format("the '{}' module cannot be loaded ({}); {}", name,
                                                  reason ? reason : "unknown error", runtime)};
  }
  if (loaded.problem)
    logger().warning("Module '{}' unavailable: {}", name, loaded.problem->message());
  // Failures are cached too, so a module installed while the process runs is not seen until
  // restart. The returned reference outlives the lock because std::map never moves its nodes, and
  // nothing here erases them.
  return loaded_.emplace(std::string(name), std::move(loaded)).first->second;
}

std::optional<CapabilityProblem> ModuleLoader::problem(std::string_view name) {
  return load(name).problem;
}

namespace {

// Turns a cached problem into the CapabilityError that handler, manifest and raw_function throw.
[[noreturn]] void unavailable(const CapabilityProblem& problem) {
  throw CapabilityError(
      fmt::format("{} is not available: {}", problem.capability, problem.install_hint));
}

}  // namespace

HandlerFunction ModuleLoader::handler(std::string_view module, std::string_view type) {
  const Loaded& loaded = load(module);
  if (loaded.problem) unavailable(*loaded.problem);
  // An entry with a null handler is skipped as if absent.
  for (const ModuleHandlerEntry& entry : loaded.manifest->handlers) {
    if (type == entry.type && entry.handler) return entry.handler;
  }
  throw CapabilityError(fmt::format(
      "the '{}' module of this installation has no handler for {}; reinstall pavix", module, type));
}

const ModuleManifest& ModuleLoader::manifest(std::string_view name) {
  const Loaded& loaded = load(name);
  if (loaded.problem) unavailable(*loaded.problem);
  return *loaded.manifest;
}

void (*ModuleLoader::raw_function(std::string_view module, std::string_view name))() {
  const Loaded& loaded = load(module);
  if (loaded.problem) unavailable(*loaded.problem);
  // The caller's ModuleFunction declaration casts this untyped pointer back to its signature.
  for (const ModuleFunctionEntry& entry : loaded.manifest->functions) {
    if (name == entry.name && entry.function) return entry.function;
  }
  throw CapabilityError(fmt::format(
      "the '{}' module of this installation has no function {}; reinstall pavix", module, name));
}

ActionHandler module_handler(std::string module, std::string type, ModuleLoader& loader) {
  // The loader is captured by reference and must outlive the handler; the default instance lasts
  // until exit.
  return [module = std::move(module), type = std::move(type), &loader](
             const ActionSettings& settings, ActionContext& context,
             StateManager& state) -> ActionResult {
    HandlerFunction function;
    try {
      // Resolved on every call; each call after the first finds the cached record. Only resolution
      // is inside the try, so exceptions from the handler itself pass through.
      function = loader.handler(module, type);
    } catch (const CapabilityError& e) {
      // A missing module becomes a failed action, not an exception.
      return ActionResult::failure(e.what());
    }
    return function(settings, context, state);
  };
}

}  // namespace pavix

// The desktop module: GIO stays in this shared library so that the executable never pays for
// loading it. It serves the actions that trash files and, for the core, opening a URL.
#include "actions/files/file_actions.hpp"
#include "actions/files/search_actions.hpp"
#include "desktop/desktop.hpp"
#include "engine/module_abi.hpp"

namespace pavix::desktop {
namespace {

const ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(move_to_trash),
    PAVIX_HANDLER(deduplicate_files),
};

const ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(kOpenUrl, &open_url),
    PAVIX_MODULE_FUNCTION(kTrashFile, &trash_file),
};

}  // namespace
}  // namespace pavix::desktop

PAVIX_DEFINE_MODULE(desktop, pavix::desktop::kHandlers, pavix::desktop::kFunctions)

// The archive module: libarchive stays in this shared library, so the executable never loads
// it. It serves packing, unpacking and the actions that zip folders and old files.
#include "actions/files/file_actions.hpp"
#include "engine/module_abi.hpp"

namespace pavix::archive {
namespace {

const ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(compress_files),     PAVIX_HANDLER(extract_archive),
    PAVIX_HANDLER(backup_folder),      PAVIX_HANDLER(archive_old_projects),
    PAVIX_HANDLER(compress_old_files),
};

}  // namespace
}  // namespace pavix::archive

PAVIX_DEFINE_MODULE(archive, pavix::archive::kHandlers, PAVIX_NO_MODULE_FUNCTIONS)

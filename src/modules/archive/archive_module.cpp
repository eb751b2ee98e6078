// The archive module: libarchive and libcrypto stay in this shared library, so the executable
// never loads them (libcrypto alone would add a few milliseconds to every start). It serves
// packing, unpacking, the actions that zip folders and old files, and file encryption.
#include "actions/files/file_actions.hpp"
#include "engine/module_abi.hpp"

namespace pavix::archive {
namespace {

const ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(compress_files),     PAVIX_HANDLER(extract_archive),
    PAVIX_HANDLER(backup_folder),      PAVIX_HANDLER(archive_old_projects),
    PAVIX_HANDLER(compress_old_files), PAVIX_HANDLER(encrypt_files),
};

}  // namespace
}  // namespace pavix::archive

PAVIX_DEFINE_MODULE(archive, pavix::archive::kHandlers, PAVIX_NO_MODULE_FUNCTIONS)

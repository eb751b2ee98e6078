// Reading an archive back after writing it: before anything is deleted on the strength of an
// archive, the archive is opened again and every entry read through, so that each entry's data
// is checked against its stored CRC-32 (zip), and the names and sizes against what was written.
#pragma once

#include <filesystem>
#include <vector>

#include "formats/archive_writer.hpp"

namespace pavix {

// Throws pavix::Error saying what is wrong unless the archive at `path` holds exactly
// `expected`, in order, with data that reads back whole and matches its checksums.
void verify_archive(const std::filesystem::path& path, ArchiveFormat format,
                    const std::vector<WrittenEntry>& expected);

}  // namespace pavix

// Unpacking zip and tar archives from anyone, safely. Every member is checked before it is
// written, and the whole archive is unpacked into a hidden folder inside the destination first:
// only when every member has passed does the result move into the destination, so a hostile or
// broken archive leaves nothing behind.
//
// The checks: a member's name must stay inside the destination (zip names are cleaned of
// leading slashes and ".." steps; a tar name that would leave fails the whole archive); a
// symbolic link's target must stay inside too, and nothing is ever written through a link:
// folders are opened one component at a time without following links. Devices, FIFOs and
// sockets are skipped, owners are never restored, and only the permission bits rwx of the
// member are kept (no setuid, setgid or sticky bit). A budget of bytes and members stops a bomb
// with a clear error long before it fills the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pavix {

// Which reader a suffix chose: zip, or tar with its compression (none, gzip, bzip2, xz)
// detected from the file.
enum class ArchiveReaderKind { zip, tar };

struct ExtractLimits {
  std::uint64_t max_bytes = 0;
  std::uint64_t max_members = 0;
};

// The budget for unpacking into `destination`: the room its file system has left, less a
// reserve (a twentieth of the file system, at most 1 GiB) so the disk never fills up, and at
// most a million members (fewer when the file system has fewer free inodes).
ExtractLimits extract_limits_for(const std::filesystem::path& destination);

struct ExtractReport {
  // Every entry the archive lists, folders and skipped members included.
  std::size_t entries = 0;
  // Members not unpacked, as "<name> (<kind>)": devices, FIFOs, sockets.
  std::vector<std::string> skipped;
};

// Unpacks `archive` into the existing folder `destination`. A file already in the destination
// under a member's name is replaced; a folder is merged into. Throws pavix::Error saying which
// member was refused and why, or what libarchive could not read; the destination is then as it
// was.
ExtractReport extract_archive_safely(const std::filesystem::path& archive, ArchiveReaderKind kind,
                                     const std::filesystem::path& destination,
                                     const ExtractLimits& limits);

}  // namespace pavix

#include "formats/archive_extract.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "formats/archive_common.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/folder_ops.hpp"
#include "util/random_id.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
using archive_detail::check;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::uint64_t kMaxMembers = 1'000'000;
constexpr std::uint64_t kMaxReserve = 1ull << 30;

// A member name quoted in a message: control characters escaped.
std::string quoted(const std::string& name) {
  return "'" + escape_control_chars(name) + "'";
}

std::string megabytes_text(std::uint64_t bytes) {
  return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::vector<std::string> split_name(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The components a member name unpacks to. Zip names are cleaned as unzip tools do: empty, "."
// and ".." components are dropped, so "/etc/x" and "../x" land inside as "etc/x" and "x". A
// tar name that is absolute or climbs above the destination fails; ".." inside it is resolved.
std::vector<std::string> member_path(const std::string& name, ArchiveReaderKind kind) {
  std::vector<std::string> path;
  if (kind == ArchiveReaderKind::tar && name.starts_with('/')) {
    throw Error(fmt::format("{} has an absolute name, which would leave the destination folder",
                            quoted(name)));
  }
  for (std::string& part : split_name(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kind == ArchiveReaderKind::zip) continue;
      if (path.empty()) {
        throw Error(fmt::format("{} would leave the destination folder", quoted(name)));
      }
      path.pop_back();
      continue;
    }
    path.push_back(std::move(part));
  }
  return path;
}

// A symbolic link's target must resolve inside the destination from the link's own folder.
void check_link_target(const std::string& name, const std::vector<std::string>& path,
                       const std::string& target) {
  if (target.empty()) throw Error(fmt::format("{} is a link to nothing", quoted(name)));
  if (target.starts_with('/')) {
    throw Error(fmt::format("{} links to the absolute path {}, outside the destination folder",
                            quoted(name), quoted(target)));
  }
  long depth = static_cast<long>(path.size()) - 1;
  for (const std::string& part : split_name(target)) {
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) {
      throw Error(fmt::format("{} links to {}, outside the destination folder", quoted(name),
                              quoted(target)));
    }
  }
}

std::string joined(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& part : path) text += (text.empty() ? "" : "/") + part;
  return text;
}

// The strict form of the link check, for kernels that cannot resolve beneath a folder: no ".."
// after an ordinary component, since that component may itself be a link ("l" -> "." makes
// "l/l/../.." climb two levels while it looks like it climbs none).
void check_link_target_strictly(const std::string& name, const std::string& target) {
  bool descended = false;
  for (const std::string& part : split_name(target)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      descended = true;
    } else if (descended) {
      throw Error(
          fmt::format("{} links to {}, which steps back through a folder that may be a "
                      "link; refused",
                      quoted(name), quoted(target)));
    }
  }
}

const char* special_kind(mode_t type) {
  switch (type) {
    case AE_IFIFO:
      return "FIFO";
    case AE_IFCHR:
      return "character device";
    case AE_IFBLK:
      return "block device";
    case AE_IFSOCK:
      return "socket";
    default:
      return "special file";
  }
}

// The hidden folder inside the destination that everything is unpacked into first.
class Staging {
 public:
  explicit Staging(const fs::path& destination) : destination_(destination) {
    parent_.reset(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_) throw_system_failure("open the folder", destination, errno);
    for (int attempt = 0;; ++attempt) {
      name_ = ".pavix-extract-" + random_hex(8);
      if (::mkdirat(parent_.get(), name_.c_str(), 0700) == 0) break;
      if (errno != EEXIST || attempt > 16)
        throw_system_failure("create", destination / name_, errno);
    }
    fd_.reset(::openat(parent_.get(), name_.c_str(), kFolderFlags));
    if (!fd_) {
      int err = errno;
      ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
      throw_system_failure("open the folder", destination / name_, err);
    }
  }
  ~Staging() {
    fd_.reset();
    try {
      remove_tree_at(parent_.get(), name_.c_str(), destination_ / name_);
    } catch (const Error&) {
      // Leftovers of a failed unpacking stay hidden; nothing more can be done here.
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  int fd() const { return fd_.get(); }
  int destination_fd() const { return parent_.get(); }

 private:
  fs::path destination_;
  UniqueFd parent_;
  std::string name_;
  UniqueFd fd_;
};

// Writes the members into the staging folder, one component at a time, never through a link.
class Unpacker {
 public:
  Unpacker(struct archive* a, int root, ArchiveReaderKind kind, const ExtractLimits& limits)
      : archive_(a), root_(root), kind_(kind), limits_(limits) {}

  void member(struct archive_entry* entry, ExtractReport& report) {
    const std::string name = archive_detail::entry_name(entry);
    if (name.empty()) throw Error("a member has no name that can be read");
    if (++report.entries > limits_.max_members) {
      throw Error(fmt::format("the archive holds more than {} members; unpacking stopped",
                              limits_.max_members));
    }
    const std::vector<std::string> path = member_path(name, kind_);
    const mode_t type = ::archive_entry_filetype(entry);
    const char* hardlink = ::archive_entry_hardlink(entry);
    if (path.empty()) return;  // the destination folder itself ("./")

    if (hardlink) {
      make_hard_link(name, path, hardlink);
      // A hard link to a symbolic link is a symbolic link at another depth.
      links_.push_back(Link{name, path});
    } else if (type == AE_IFDIR) {
      UniqueFd folder = open_folder(name, path, path.size(), ::archive_entry_perm(entry));
    } else if (type == AE_IFLNK) {
      const char* target = ::archive_entry_symlink(entry);
      const std::string link = target ? target : "";
      check_link_target(name, path, link);
      make_symlink(name, path, link);
      links_.push_back(Link{name, path});
    } else if (type == AE_IFREG || type == 0) {
      write_file(name, path, entry);
    } else {
      report.skipped.push_back(
          fmt::format("{} ({})", escape_control_chars(name), special_kind(type)));
    }
  }

  // Every link's target was checked by its text as it came; links through links can still
  // climb out ("l" -> ".", then "t" -> "l/l/../.."), so once all members are down each one is
  // resolved for real, beneath the unpacking folder. A target that is missing or a loop leads
  // nowhere and stays.
  void check_links_resolve_inside() const {
    for (const Link& link : links_) {
      const std::string path = joined(link.path);
      open_how how{};
      how.flags = O_PATH | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      long fd = -1;
      for (int attempt = 0; attempt < 8; ++attempt) {
        fd = ::syscall(SYS_openat2, root_, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
      }
      if (fd >= 0) {
        ::close(static_cast<int>(fd));
        continue;
      }
      switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
          continue;
        case EXDEV:
          throw Error(fmt::format("{} links to {}, which leads outside the destination folder",
                                  quoted(link.name), quoted(link_text(path))));
        case ENOSYS:
          if (const std::string text = link_text(path); !text.empty()) {
            check_link_target(link.name, link.path, text);
            check_link_target_strictly(link.name, text);
          }
          continue;
        default:
          throw Error(fmt::format("cannot check where {} leads: {}", quoted(link.name),
                                  system_error_text(errno)));
      }
    }
  }

 private:
  struct Link {
    std::string name;               // as the archive has it
    std::vector<std::string> path;  // below the unpacking folder
  };

  // The text of the symbolic link at `path` below the unpacking folder; empty when it is none
  // (a hard link to a file, or a link a later member replaced).
  std::string link_text(const std::string& path) const {
    std::vector<char> text(4096);
    ssize_t n = ::readlinkat(root_, path.c_str(), text.data(), text.size());
    return n > 0 ? std::string(text.data(), static_cast<std::size_t>(n)) : std::string();
  }

  // Opens the folder made of the first `count` components, creating the missing ones.
  UniqueFd open_folder(const std::string& name, const std::vector<std::string>& path,
                       std::size_t count, std::optional<mode_t> mode = std::nullopt) {
    UniqueFd current(::dup(root_));
    if (!current) throw_system_failure("open the folder", ".", errno);
    for (std::size_t i = 0; i < count; ++i) {
      const char* part = path[i].c_str();
      const bool last = i + 1 == count;
      const mode_t bits = last && mode ? ((*mode & 0777) | 0700) : 0755;
      if (::mkdirat(current.get(), part, bits) != 0 && errno != EEXIST) {
        throw Error(fmt::format("cannot create a folder for {}: {}", quoted(name),
                                system_error_text(errno)));
      }
      UniqueFd next(::openat(current.get(), part, kFolderFlags));
      if (!next) {
        if (errno == ELOOP || errno == ENOTDIR) {
          throw Error(
              fmt::format("{} would be written through a link or file of the archive named {}",
                          quoted(name), quoted(path[i])));
        }
        throw Error(
            fmt::format("cannot open a folder for {}: {}", quoted(name), system_error_text(errno)));
      }
      current = std::move(next);
    }
    return current;
  }

  // Makes room for a new entry where an earlier member of the same name (not a folder) lies:
  // a later member replaces an earlier one, as tar does.
  void clear_name(int folder, const std::string& name, const std::string& last) {
    struct stat st {};
    if (::fstatat(folder, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      throw Error(fmt::format("{} has the name of a folder of the archive", quoted(name)));
    }
    if (::unlinkat(folder, last.c_str(), 0) != 0) {
      throw Error(fmt::format("cannot replace {}: {}", quoted(name), system_error_text(errno)));
    }
  }

  void write_file(const std::string& name, const std::vector<std::string>& path,
                  struct archive_entry* entry) {
    const bool size_known = ::archive_entry_size_is_set(entry);
    const auto declared =
        static_cast<std::uint64_t>(std::max<la_int64_t>(0, ::archive_entry_size(entry)));
    if (size_known && declared > limits_.max_bytes - std::min(limits_.max_bytes, unpacked_)) {
      throw bomb(name);
    }
    UniqueFd folder = open_folder(name, path, path.size() - 1);
    const std::string& last = path.back();
    clear_name(folder.get(), name, last);
    mode_t bits = ::archive_entry_perm(entry) & 0777;
    if (bits == 0) bits = 0644;
    UniqueFd out(::openat(folder.get(), last.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits));
    if (!out) {
      throw Error(fmt::format("cannot create {}: {}", quoted(name), system_error_text(errno)));
    }

    std::uint64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int status = ::archive_read_data_block(archive_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      // In the data, a warning is damage (a CRC-32 that does not match), never a mere oddity.
      if (status == ARCHIVE_WARN) status = ARCHIVE_FAILED;
      check(archive_, status, fmt::format("cannot read {}", quoted(name)));
      const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
      if (size_known && block_end > declared) {
        throw Error(fmt::format("{} holds more data than its header says; unpacking stopped",
                                quoted(name)));
      }
      if (unpacked_ + block_end > limits_.max_bytes) throw bomb(name);
      write_at(out.get(), static_cast<const char*>(block), size, offset, name);
      end = std::max(end, block_end);
    }
    // A sparse file may end in a hole.
    const std::uint64_t final_size = size_known ? declared : end;
    if (final_size > end && ::ftruncate(out.get(), static_cast<off_t>(final_size)) != 0) {
      throw Error(fmt::format("cannot write {}: {}", quoted(name), system_error_text(errno)));
    }
    unpacked_ += final_size;
    if (::archive_entry_mtime_is_set(entry)) {
      const timespec modified{::archive_entry_mtime(entry), ::archive_entry_mtime_nsec(entry)};
      const timespec times[2] = {modified, modified};
      ::futimens(out.get(), times);
    }
    if (::close(out.release()) != 0) {
      throw Error(fmt::format("cannot write {}: {}", quoted(name), system_error_text(errno)));
    }
  }

  void write_at(int fd, const char* data, std::size_t size, la_int64_t offset,
                const std::string& name) {
    while (size > 0) {
      ssize_t n = ::pwrite(fd, data, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Error(fmt::format("cannot write {}: {}", quoted(name), system_error_text(errno)));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
  }

  void make_symlink(const std::string& name, const std::vector<std::string>& path,
                    const std::string& target) {
    UniqueFd folder = open_folder(name, path, path.size() - 1);
    clear_name(folder.get(), name, path.back());
    if (::symlinkat(target.c_str(), folder.get(), path.back().c_str()) != 0) {
      throw Error(
          fmt::format("cannot create the link {}: {}", quoted(name), system_error_text(errno)));
    }
  }

  void make_hard_link(const std::string& name, const std::vector<std::string>& path,
                      const std::string& target_name) {
    const std::vector<std::string> target = member_path(target_name, kind_);
    if (target.empty()) {
      throw Error(fmt::format("{} is a hard link to the destination folder itself", quoted(name)));
    }
    UniqueFd target_folder;
    try {
      target_folder = open_existing_folder(target);
    } catch (const Error&) {
      throw Error(fmt::format("{} is a hard link to {}, which the archive does not hold before it",
                              quoted(name), quoted(target_name)));
    }
    UniqueFd folder = open_folder(name, path, path.size() - 1);
    clear_name(folder.get(), name, path.back());
    if (::linkat(target_folder.get(), target.back().c_str(), folder.get(), path.back().c_str(),
                 0) != 0) {
      throw Error(fmt::format("cannot link {} to {}: {}", quoted(name), quoted(target_name),
                              system_error_text(errno)));
    }
  }

  // The folder holding an earlier member, without creating anything.
  UniqueFd open_existing_folder(const std::vector<std::string>& path) {
    fs::path relative;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) relative /= path[i];
    return open_folder_below(root_, relative, relative);
  }

  Error bomb(const std::string& name) const {
    return Error(fmt::format(
        "unpacking {} would take the archive past {}, all the room the destination's disk can "
        "spare; unpacking stopped",
        quoted(name), megabytes_text(limits_.max_bytes)));
  }

  struct archive* archive_;
  int root_;
  ArchiveReaderKind kind_;
  ExtractLimits limits_;
  std::uint64_t unpacked_ = 0;
  std::vector<Link> links_;
};

// What lies at `name` in the open folder: nothing, a real folder, or anything else (a link to
// a folder counts as anything else: the archive never writes through it).
enum class Occupant { none, folder, other };
Occupant occupant(int folder, const std::string& name, const fs::path& shown) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Occupant::none;
    throw_system_failure("read", shown, errno);
  }
  return S_ISDIR(st.st_mode) ? Occupant::folder : Occupant::other;
}

// Checks, before anything moves, that the unpacked tree `from` fits into `to`: a folder of the
// archive merges into a folder of the same name, a file replaces a file or link, and nothing
// replaces a folder or merges into a link.
void check_merge(int from, int to, const fs::path& shown) {
  for (const std::string& name : folder_entry_names(from, shown)) {
    const Occupant there = occupant(to, name, shown / name);
    if (there == Occupant::none) continue;
    const bool is_folder = occupant(from, name, shown / name) == Occupant::folder;
    if (is_folder && there == Occupant::other) {
      throw Error(
          fmt::format("{} is in the destination, and not as a folder; the archive has a "
                      "folder of that name",
                      quoted((shown / name).string())));
    }
    if (!is_folder && there == Occupant::folder) {
      throw Error(
          fmt::format("{} is a folder in the destination; the archive has a file of that "
                      "name",
                      quoted((shown / name).string())));
    }
    if (is_folder) {
      UniqueFd sub_from = open_folder_below(from, name, shown / name);
      UniqueFd sub_to = open_folder_below(to, name, shown / name);
      check_merge(sub_from.get(), sub_to.get(), shown / name);
    }
  }
}

// Moves the unpacked tree into the destination: whole where nothing is in the way, merged
// folder by folder where a folder of the same name exists, replacing files.
void merge(int from, int to, const fs::path& shown) {
  for (const std::string& name : folder_entry_names(from, shown)) {
    const char* c_name = name.c_str();
    if (occupant(from, name, shown / name) == Occupant::folder &&
        occupant(to, name, shown / name) == Occupant::folder) {
      UniqueFd sub_from = open_folder_below(from, name, shown / name);
      UniqueFd sub_to = open_folder_below(to, name, shown / name);
      merge(sub_from.get(), sub_to.get(), shown / name);
      continue;
    }
    if (::renameat(from, c_name, to, c_name) != 0)
      throw_system_failure("move into place", shown / name, errno);
  }
}

void add_reader_formats(struct archive* a, ArchiveReaderKind kind) {
  if (kind == ArchiveReaderKind::zip) {
    check(a, ::archive_read_support_format_zip_seekable(a), "cannot read zip archives");
    return;
  }
  check(a, ::archive_read_support_format_tar(a), "cannot read tar archives");
  check(a, ::archive_read_support_format_empty(a), "cannot read tar archives");
  // Only these three: no other decompressor, and no outside program, ever runs on an archive.
  check(a, ::archive_read_support_filter_gzip(a), "cannot read gzip");
  check(a, ::archive_read_support_filter_bzip2(a), "cannot read bzip2");
  check(a, ::archive_read_support_filter_xz(a), "cannot read xz");
}

}  // namespace

ExtractLimits extract_limits_for(const fs::path& destination) {
  struct statvfs vfs {};
  if (::statvfs(destination.c_str(), &vfs) != 0)
    throw_system_failure("read the free space of", destination, errno);
  const std::uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  const std::uint64_t total = static_cast<std::uint64_t>(vfs.f_blocks) * block;
  const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * block;
  const std::uint64_t reserve = std::min(kMaxReserve, total / 20);
  ExtractLimits limits;
  limits.max_bytes = available > reserve ? available - reserve : 0;
  limits.max_members = kMaxMembers;
  // File systems without inode counts report zero free inodes.
  if (vfs.f_files > 0) limits.max_members = std::min<std::uint64_t>(kMaxMembers, vfs.f_favail);
  return limits;
}

ExtractReport extract_archive_safely(const fs::path& archive, ArchiveReaderKind kind,
                                     const fs::path& destination, const ExtractLimits& limits) {
  archive_detail::Utf8Locale locale;
  archive_detail::ReadArchive reader(::archive_read_new());
  if (!reader) throw Error("cannot read the archive: out of memory");
  struct archive* a = reader.get();
  add_reader_formats(a, kind);
  check(a, ::archive_read_open_filename(a, archive.c_str(), 1 << 20), "cannot open the archive");

  ExtractReport report;
  Staging staging(destination);
  Unpacker unpacker(a, staging.fd(), kind, limits);
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = ::archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    check(a, status, "cannot read the archive");
    unpacker.member(entry, report);
  }
  unpacker.check_links_resolve_inside();
  check_merge(staging.fd(), staging.destination_fd(), destination);
  merge(staging.fd(), staging.destination_fd(), destination);
  return report;
}

}  // namespace pavix

#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/errors.hpp"
#include "util/random_id.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;

AtomicFileWriter::AtomicFileWriter(const fs::path& target, std::optional<mode_t> new_file_mode,
                                   std::string_view tag)
    : target_(target) {
  mode_t mode = new_file_mode.value_or(0644);
  bool keep_existing_mode = false;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
    keep_existing_mode = true;
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  temp_ = folder / fmt::format(".{}.{}-{}", target.filename().string(), tag, random_hex(8));
  fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd_) fail(errno);
  // The umask applies at creation; an existing file's bits are restored exactly.
  if (keep_existing_mode && ::fchmod(fd_.get(), mode) != 0) fail(errno);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!committed_) {
    fd_.reset();
    ::unlink(temp_.c_str());
  }
}

void AtomicFileWriter::fail(int err) const {
  throw_system_failure("write", target_, err);
}

void AtomicFileWriter::write(std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd_.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AtomicFileWriter::commit() {
  if (::fsync(fd_.get()) != 0) fail(errno);
  if (::close(fd_.release()) != 0) fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  committed_ = true;
  // Make the rename itself durable.
  fs::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace pavix

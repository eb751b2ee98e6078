#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/atomic_file.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {

std::string read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw_system_failure("read", path, errno);
  std::string content;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure("read", path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::optional<mode_t> new_file_mode) {
  AtomicFileWriter writer(path, new_file_mode);
  writer.write(content);
  writer.commit();
}

void append_to_file(const std::filesystem::path& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) throw_system_failure("append to", path, errno);
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure("append to", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0) throw_system_failure("append to", path, errno);
}

}  // namespace pavix

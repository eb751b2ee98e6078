#include "support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace pavix::testing {
namespace fs = std::filesystem;
namespace {

constexpr uid_t kNobody = 65534;

void hand_over(const fs::path& root, uid_t user, gid_t group) {
  if (::lchown(root.c_str(), user, group) != 0) throw std::runtime_error("lchown failed");
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it)
    ::lchown(it->path().c_str(), user, group);
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string as_ordinary_user(const fs::path& home, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  hand_over(home, kNobody, kNobody);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    int code = 0;
    std::string text;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      text = "cannot become nobody";
      code = 2;
    } else {
      try {
        text = body();
      } catch (const std::exception& e) {
        text = e.what();
        code = 1;
      }
    }
    write_all(pipe_fds[1], text);
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  hand_over(home, 0, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the unprivileged part failed: " + text);
  return text;
}

}  // namespace pavix::testing

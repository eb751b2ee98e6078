#include "actions/common/output_commit.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/state_manager.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace fs = std::filesystem;

fs::path output_target(const fs::path& requested, bool writing) {
  // Followed link by link, so that a link to a file not made yet leads to where it will be.
  fs::path target = requested;
  struct stat st {};
  for (int hops = 0; ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    if (hops == 40) throw Error(fmt::format("too many levels of links at {}", requested.string()));
    std::error_code ec;
    fs::path link = fs::read_symlink(target, ec);
    if (ec) {
      throw Error(fmt::format("cannot follow the link {}: {}", target.string(), ec.message()));
    }
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  if (target != requested) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(target.parent_path(), ec);
    if (!ec) target = folder / target.filename();
  }
  if (writing && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Root may write anything; a file without any write permission is still meant to be kept.
    bool writable =
        ::geteuid() == 0 ? (st.st_mode & 0222) != 0 : ::access(target.c_str(), W_OK) == 0;
    if (!writable) throw Error(fmt::format("{} is read-only", target.string()));
  }
  return target;
}

void commit_output(StateManager& state, AtomicFileWriter& writer) {
  writer.sync();
  const fs::path temporary = writer.temporary_path();
  // Once its intent is journaled, the temporary file is what tells the next run that the output
  // was not put in place: it must outlive an interrupt, and go only with the intent.
  if (state.consumes_pending_marks()) writer.keep_temporary();
  try {
    state.record_output_intent(writer.target(), temporary);
    writer.commit();
  } catch (...) {
    if (state.output_abandoned(temporary)) {
      std::error_code ec;
      fs::remove(temporary, ec);
    }
    throw;
  }
  state.output_placed(temporary);
}

}  // namespace pavix

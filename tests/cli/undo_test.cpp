// Undo after what a user's machine does to a run that moves files: Ctrl-C, SIGTERM or a kill
// in the middle of a move, a state folder that cannot be written, a disk that fills up, a name
// that is not UTF-8, a move to another file system cut short. Every file the run moved is put
// back by `pavix undo`, and no file is ever moved without a record.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "support/unprivileged.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::files_below;
using testing::has;
using testing::read_text;
using testing::run_pavix;
using testing::write_text;

std::map<std::string, std::string> make_files(const fs::path& folder, int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = fmt::format("file_{:03}.txt", i);
    files[name] = fmt::format("content of file {}", i);
    write_text(folder / name, files[name]);
  }
  return files;
}

void store_move(const fs::path& home, const std::string& id, const std::string& from,
                const std::string& to) {
  testing::store_workflow(home, id,
                          Json::array({{{"type", "move_files"},
                                        {"source_folder", from},
                                        {"destination_folder", to},
                                        {"file_pattern", "*"}}}));
}

// A run of 300 moves ended at a point of the n-th move by a signal; `moved` files have left the
// source by then (the file in hand finishes for INT and TERM).
struct Interruption {
  const char* signal_name;
  const char* point;
  int exit_code;
  std::size_t moved;
};

TEST(Undo, RestoresEveryFileOfAnInterruptedRun) {
  const Interruption cases[] = {
      {"INT", "move-intent:1", 130, 1},
      {"INT", "move-intent:150", 130, 150},
      {"TERM", "move-done:150", 130, 150},
      {"INT", "move-done:300", 130, 300},
      {"KILL", "move-intent:150", 128 + SIGKILL, 149},
      {"KILL", "move-done:150", 128 + SIGKILL, 150},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.signal_name, c.point));
    testing::TempHome home;
    const fs::path h = home.path();
    const auto originals = make_files(h / "in", 300);
    store_move(h, "mv", "~/in", "~/out");

    auto run = run_pavix(h, {"run", "mv"}, "",
                         {fmt::format("PAVIX_TEST_ABORT_AT={}", c.point),
                          fmt::format("PAVIX_TEST_ABORT_SIGNAL={}", c.signal_name)});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_EQ(files_below(h / "out").size(), c.moved);
    EXPECT_EQ(files_below(h / "in").size(), 300 - c.moved);
    if (c.exit_code == 130) {
      EXPECT_TRUE(has(run.out, "Stopping after the current file")) << run.out;
      if (c.moved < 300) {
        EXPECT_TRUE(has(run.out, fmt::format("move_files: Moved {} files, stopped: the run was "
                                             "interrupted",
                                             c.moved)))
            << run.out;
      }
      EXPECT_TRUE(has(run.out, "⚠ Interrupted after action 1 of 1; what it did is recorded"));
      EXPECT_TRUE(has(run.out, "✗ Cancelled by user"));
      const Json state = read_json_file(h / ".pavix" / "state" / "mv_state.json");
      EXPECT_EQ(state["execution_history"][0]["details"]["interrupted"], true);
    }

    // A run killed before its state was folded is known from its journal.
    auto list = run_pavix(h, {"undo", "--list"});
    EXPECT_TRUE(has(list.out, fmt::format("     Operations: {}\n", c.moved))) << list.out;
    auto undo = run_pavix(h, {"undo"}, "y\n");
    EXPECT_EQ(undo.exit_code, 0) << undo.out;
    EXPECT_TRUE(has(undo.out, fmt::format("✓ Successfully undid {} operation(s)!", c.moved)))
        << undo.out;
    EXPECT_EQ(files_below(h / "in"), originals);
    EXPECT_TRUE(files_below(h / "out").empty());
  }
}

// The same with the signal sent from outside while the run moves files, at stepped delays after
// its first move, so that it lands wherever the run happens to be; also Ctrl-C pressed twice,
// which ends the process at once. Whatever the moment, undo with no argument finds the run and
// puts every moved file back.
TEST(Undo, RestoresEveryFileOfARunSignalledFromOutside) {
  struct Signalled {
    int signal_number;
    int delay_ms;
    bool twice;
  };
  const Signalled cases[] = {
      {SIGINT, 0, false},  {SIGINT, 15, false},  {SIGTERM, 0, false}, {SIGTERM, 15, false},
      {SIGKILL, 0, false}, {SIGKILL, 15, false}, {SIGINT, 0, true},   {SIGINT, 15, true},
  };
  for (const Signalled& c : cases) {
    SCOPED_TRACE(fmt::format("signal {} after {} ms{}", c.signal_number, c.delay_ms,
                             c.twice ? ", twice" : ""));
    testing::TempHome home;
    const fs::path h = home.path();
    const auto originals = make_files(h / "in", 300);
    store_move(h, "mv", "~/in", "~/out");

    testing::SpawnedPavix run(h, {"run", "mv"});
    // Until the first file has moved (or the run is over).
    for (int i = 0; i < 10000 && files_below(h / "out").empty() && ::kill(run.pid(), 0) == 0; ++i)
      ::usleep(1000);
    ::usleep(c.delay_ms * 1000);
    run.signal(c.signal_number);
    if (c.twice) run.signal(c.signal_number);
    const int code = run.wait();
    // 0 when the run was over before the signal came.
    const int stopped = c.signal_number == SIGKILL ? 128 + SIGKILL : 130;
    EXPECT_TRUE(code == stopped || code == 0) << code << "\n" << run.output();

    // Every file is whole at one of its two places.
    std::map<std::string, std::string> seen = files_below(h / "in");
    const std::size_t moved = files_below(h / "out").size();
    ASSERT_GT(moved, 0u);
    for (auto& [name, content] : files_below(h / "out"))
      EXPECT_TRUE(seen.emplace(name, content).second) << name;
    EXPECT_EQ(seen, originals);

    auto undo = run_pavix(h, {"undo"}, "y\n");
    EXPECT_EQ(undo.exit_code, 0) << undo.out;
    EXPECT_TRUE(has(undo.out, fmt::format("✓ Successfully undid {} operation(s)!", moved)))
        << undo.out;
    EXPECT_EQ(files_below(h / "in"), originals);
    EXPECT_TRUE(files_below(h / "out").empty());
  }
}

// When the moves cannot be recorded, nothing is moved unrecorded: a state folder that cannot be
// written refuses the run; a disk that fills up during the run (a file size limit stands in for
// it) ends the moves at the first one that cannot be recorded, and undo restores the others.
TEST(Undo, NoFileMovesWithoutARecord) {
  testing::TempHome home;
  const fs::path h = home.path();
  const auto originals = make_files(h / "in", 40);
  store_move(h, "mv", "~/in", "~/out");
  fs::create_directories(h / ".pavix" / "state");
  fs::create_directories(h / "out");

  const std::string shown = testing::as_ordinary_user(h, [&] {
    for (const fs::path& folder : {h / ".pavix", h / ".pavix" / "state"})
      fs::permissions(folder, fs::perms(0555));
    auto run = run_pavix(h, {"run", "mv"});
    for (const fs::path& folder : {h / ".pavix", h / ".pavix" / "state"})
      fs::permissions(folder, fs::perms(0755));
    return fmt::format("{}\n{}", run.exit_code, run.out);
  });
  EXPECT_TRUE(shown.starts_with("1\n")) << shown;
  EXPECT_TRUE(has(shown, "✗ Cannot run workflow 'mv': ")) << shown;
  EXPECT_EQ(files_below(h / "in"), originals);

  // 8 KB per file: the journal has room for a few moves only.
  ProcessOptions options;
  options.environment = {"HOME=" + h.string(),
                         "PAVIX_DEPLOYMENT_FILE=" + (h / "deployment.json").string()};
  options.working_dir = h;
  ProcessResult full =
      run_process({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" run mv",
                   testing::pavix_binary().string()},
                  options);
  EXPECT_EQ(full.exit_code, 1) << full.out;
  EXPECT_TRUE(has(full.out, "stopped: moves cannot be recorded for undo")) << full.out;
  const std::size_t moved = files_below(h / "out").size();
  EXPECT_GT(moved, 0u);
  EXPECT_LT(moved, 40u);
  EXPECT_EQ(files_below(h / "in").size() + moved, 40u);

  auto undo = run_pavix(h, {"undo", "mv"}, "y\n");
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  EXPECT_TRUE(has(undo.out, fmt::format("✓ Successfully undid {} operation(s)!", moved)))
      << undo.out;
  EXPECT_EQ(files_below(h / "in"), originals);
}

TEST(Undo, RestoresANameThatIsNotUtf8ByteForByte) {
  testing::TempHome home;
  const fs::path h = home.path();
  const std::string odd = "caf\xe9 \xff.txt";
  write_text(h / "in" / odd, "odd bytes");
  store_move(h, "mv", "~/in", "~/out");
  auto run = run_pavix(h, {"run", "mv"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(read_text(h / "out" / odd), "odd bytes");
  // Stored in its escaped form, which names the file exactly.
  EXPECT_TRUE(has(read_text(h / ".pavix" / "state" / "mv_state.json"), "caf\\\\xe9 \\\\xff.txt"));

  auto undo = run_pavix(h, {"undo", "mv"}, "y\n");
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  EXPECT_TRUE(has(undo.out, "✓ Restored: \"caf\\xe9 \\xff.txt\"")) << undo.out;
  EXPECT_EQ(read_text(h / "in" / odd), "odd bytes");
  EXPECT_FALSE(fs::exists(h / "out" / odd));
}

// A move to another file system killed while copying, or after the copy was put in place but
// before the original was removed: the file's real name never holds a partial copy, undo puts
// everything back, and the next run removes the leftover and moves the files whole.
TEST(Undo, AnInterruptedMoveToAnotherFileSystemLeavesNoPartialFile) {
  testing::TempHome home;
  const fs::path h = home.path();
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(h.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system";
  for (const char* point : {"copy-started:2", "move-placed:2"}) {
    SCOPED_TRACE(point);
    const fs::path far = fmt::format("/dev/shm/pavix-undo-{}", ::getpid());
    fs::remove_all(far);
    std::map<std::string, std::string> originals = make_files(far, 3);
    originals["big.bin"] = std::string(4 << 20, 'b');
    write_text(far / "big.bin", originals["big.bin"]);
    fs::remove_all(h / "out");
    store_move(h, "far", far.string(), "~/out");

    auto run = run_pavix(h, {"run", "far"}, "", {fmt::format("PAVIX_TEST_ABORT_AT={}", point)});
    EXPECT_EQ(run.exit_code, 128 + SIGKILL) << run.out;
    for (const auto& [name, content] : files_below(h / "out")) {
      if (name.starts_with(".")) continue;  // the unfinished copy under its hidden name
      EXPECT_EQ(content, originals[name]) << name;
    }

    auto undo = run_pavix(h, {"undo"}, "y\n");
    EXPECT_EQ(undo.exit_code, 0) << undo.out;
    EXPECT_EQ(files_below(far), originals);

    auto again = run_pavix(h, {"run", "far"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(files_below(h / "out"), originals);  // whole, and no hidden leftover
    EXPECT_TRUE(files_below(far).empty());
    fs::remove_all(far);
  }
}

}  // namespace
}  // namespace pavix

/*
 * Tests the file helpers that actions use to place files without losing any. free_name picks an
 * unused name with a _N suffix; the move and copy helpers either claim such a name or replace the
 * target, keeping mode and times; and move_for_undo journals each move through StateManager.
 * Several tests reach a second file system through /dev/shm and skip when it sits on the same
 * device. PlayedFileSystem swaps the system calls the moves use to imitate a file system without
 * RENAME_NOREPLACE or hard links. previous_data_files is checked for which entries of an action's
 * data become file paths.
 */
#include "actions/common/file_rules.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "actions/common/file_selection.hpp"
#include "engine/action_settings.hpp"
#include "storage/state_manager.hpp"
#include "support/temp_home.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/stored_json.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

TEST(FreeName, SuffixRules) {
  TempHome home;
  const fs::path d = home.path();
  struct Case {
    const char* name;
    const char* free;
  } cases[] = {
      {"report.pdf", "report_1.pdf"}, {"backup.tar.gz", "backup.tar_1.gz"},
      {"README", "README_1"},         {".bashrc", ".bashrc_1"},
      {"file.", "file._1"},           {"..x", "._1.x"},
  };
  for (const auto& c : cases) {
    // Each name is created first so free_name must step past it; free.txt below was never written
    // and comes back unchanged.
    testing::write_text(d / c.name, "x");
    EXPECT_EQ(free_name(d / c.name), d / c.free) << c.name;
  }
  EXPECT_EQ(free_name(d / "free.txt"), d / "free.txt");
  testing::write_text(d / "report_1.pdf", "x");
  // With report.pdf and report_1.pdf both taken, the counter moves on to 2.
  EXPECT_EQ(free_name(d / "report.pdf"), d / "report_2.pdf");
  // A dangling link still takes its name.
  fs::create_symlink(d / "nowhere", d / "dangling");
  EXPECT_EQ(free_name(d / "dangling"), d / "dangling_1");
}

TEST(MoveNoReplace, NeverReplacesAndReturnsWhereTheFileWent) {
  TempHome home;
  const fs::path d = home.path();
  testing::write_text(d / "src" / "a.txt", "new");
  testing::write_text(d / "dst" / "a.txt", "old");
  // The target name is taken, so the file lands at a_1.txt, and the returned path is how the
  // caller learns where it went.
  fs::path arrived = move_file_no_replace(d / "src" / "a.txt", d / "dst" / "a.txt");
  EXPECT_EQ(arrived, d / "dst" / "a_1.txt");
  EXPECT_EQ(testing::read_text(d / "dst" / "a.txt"), "old");
  EXPECT_EQ(testing::read_text(arrived), "new");
  EXPECT_FALSE(fs::exists(d / "src" / "a.txt"));
  // A missing source throws Error rather than returning a path.
  EXPECT_THROW(move_file_no_replace(d / "src" / "gone.txt", d / "dst" / "gone.txt"), Error);
}

TEST(MoveNoReplace, AcrossFileSystemsCopiesWithMetadata) {
  TempHome home;
  // /dev/shm is a tmpfs on Linux; the temporary folder is usually another file system.
  fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  // Both stats must succeed and the devices must differ; on one device the move would be a plain
  // rename and the copying path would go untested.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(home.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  fs::path source = shm / ("pavix-move-" + std::to_string(::getpid()));
  testing::write_text(source, "payload");
  ::chmod(source.c_str(), 0640);
  // Access and modification times are set far from now, so a copy that took fresh times would fail
  // the mtime check below.
  const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  // Across devices the file has to be copied and the source removed, yet mode 0640 and the
  // modification seconds must survive.
  fs::path arrived = move_file_no_replace(source, home.path() / "moved.txt");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(testing::read_text(arrived), "payload");
  struct stat st {};
  ::stat(arrived.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
}

TEST(CopyNoReplace, KeepsModeAndTimesAndClaimsFreeName) {
  TempHome home;
  const fs::path d = home.path();
  testing::write_text(d / "in" / "photo.jpg", "jpeg-bytes");
  testing::write_text(d / "out" / "photo.jpg", "existing");
  ::chmod((d / "in" / "photo.jpg").c_str(), 0604);
  // The modification time carries 500 ns, so the copy must keep nanoseconds, not only seconds.
  const timespec times[2] = {{1200000000, 0}, {1300000000, 500}};
  ::utimensat(AT_FDCWD, (d / "in" / "photo.jpg").c_str(), times, 0);

  fs::path copy = copy_file_no_replace(d / "in" / "photo.jpg", d / "out" / "photo.jpg");
  EXPECT_EQ(copy, d / "out" / "photo_1.jpg");
  EXPECT_EQ(testing::read_text(d / "out" / "photo.jpg"), "existing");
  EXPECT_EQ(testing::read_text(copy), "jpeg-bytes");
  struct stat st {};
  ::stat(copy.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  // A missing source throws and leaves nothing at the target, not even an empty file.
  EXPECT_THROW(copy_file_no_replace(d / "in" / "none.jpg", d / "out" / "none.jpg"), Error);
  EXPECT_FALSE(fs::exists(d / "out" / "none.jpg"));
}

// Names in a folder other than the expected ones: what a failed or refused copy left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorted because directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CopyFileInto, ReplacesALinkItselfOrClaimsOnlyAFreeName) {
  TempHome home;
  const fs::path d = home.path();
  testing::write_text(d / "src.txt", "source");
  testing::write_text(d / "victim.txt", "outside");
  fs::create_directories(d / "out");
  fs::create_symlink(d / "victim.txt", d / "out" / "link.txt");
  testing::write_text(d / "out" / "taken.txt", "kept");
  // copy_file_into takes the folder as an open descriptor plus a bare name within it; the full
  // path is passed separately as the last argument.
  UniqueFd folder(::open((d / "out").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder);

  // With the flag true, an existing symbolic link at the name is replaced by a regular file
  // holding the source, and the file it pointed to keeps its bytes.
  EXPECT_TRUE(copy_file_into(d / "src.txt", folder.get(), "link.txt", true, d / "out/link.txt"));
  EXPECT_FALSE(fs::is_symlink(d / "out" / "link.txt"));
  EXPECT_EQ(testing::read_text(d / "out" / "link.txt"), "source");
  EXPECT_EQ(testing::read_text(d / "victim.txt"), "outside");

  // With the flag false a taken name is refused: the call returns false and the existing file is
  // untouched, while a free name is copied and returns true.
  EXPECT_FALSE(
      copy_file_into(d / "src.txt", folder.get(), "taken.txt", false, d / "out/taken.txt"));
  EXPECT_EQ(testing::read_text(d / "out" / "taken.txt"), "kept");
  EXPECT_TRUE(copy_file_into(d / "src.txt", folder.get(), "new.txt", false, d / "out/new.txt"));
  // Exactly three names remain, so no call left a temporary file in the folder.
  EXPECT_EQ(names_in(d / "out"), (std::vector<std::string>{"link.txt", "new.txt", "taken.txt"}));
}

TEST(CopyFileInto, RefusesAFifoOrALinkAsItsSourceWithoutBlocking) {
  TempHome home;
  const fs::path d = home.path();
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  testing::write_text(d / "real.txt", "real");
  fs::create_symlink(d / "real.txt", d / "link.txt");
  fs::create_directories(d / "out");
  UniqueFd folder(::open((d / "out").c_str(), O_RDONLY | O_DIRECTORY));
  // A fifo source must be refused before it is opened for reading, since opening a fifo with no
  // writer would block the test.
  EXPECT_THROW(copy_file_into(d / "pipe", folder.get(), "pipe", true, d / "out/pipe"), Error);
  // A symbolic link is refused as source even when it points to a regular file.
  EXPECT_THROW(copy_file_into(d / "link.txt", folder.get(), "l", true, d / "out/l"), Error);
  EXPECT_TRUE(fs::is_empty(d / "out"));
}

TEST(MoveReplacing, ReplacesTheTargetAlsoAcrossFileSystems) {
  TempHome home;
  const fs::path d = home.path();
  testing::write_text(d / "a.txt", "new");
  testing::write_text(d / "b.txt", "old");
  // On one file system the existing b.txt is overwritten instead of a free name being claimed.
  move_file_replacing(d / "a.txt", d / "b.txt");
  EXPECT_EQ(testing::read_text(d / "b.txt"), "new");
  EXPECT_FALSE(fs::exists(d / "a.txt"));

  fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  // The same-device half has already run by this point; only the cross-device half is skipped.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(d.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  fs::path source = shm / ("pavix-replace-" + std::to_string(::getpid()));
  testing::write_text(source, "from another file system");
  // Across devices the target is still replaced, and only b.txt may remain, so no temporary name
  // is left behind in the folder.
  move_file_replacing(source, d / "b.txt");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(testing::read_text(d / "b.txt"), "from another file system");
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"b.txt"}));
}

// The journal's lines about operations, parsed.
std::vector<Json> journal_lines(const fs::path& home, const std::string& id) {
  std::vector<Json> lines;
  std::string text = testing::read_text(home / ".pavix" / "state" / (id + "_state.journal"));
  // Only lines ending in a newline are parsed; a trailing piece without one is ignored.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    Json line = parse_json_text(std::string_view(text).substr(start, end - start));
    // Lines whose op is start are dropped, leaving the operation records the tests count.
    if (line["op"] != "start") lines.push_back(std::move(line));
  }
  return lines;
}

// A move for undo is journaled before the file moves and confirmed after, with its paths
// stored losslessly (a name that is not UTF-8 included), on one file system and across two.
// Plays a file system for the moves of one test: the calls it names fail with their errno; the
// real calls come back at the end.
class PlayedFileSystem {
 public:
  // The current calls are copied so the destructor can restore them whichever way the test ends.
  PlayedFileSystem() : saved_(move_system_calls()) {}
  ~PlayedFileSystem() { move_system_calls() = saved_; }
  // No RENAME_NOREPLACE and no hard links, as on FAT.
  static void without_noreplace_or_links() {
    // rename_noreplace fails with EINVAL and link with EPERM, so the move code must manage without
    // either call.
    move_system_calls().rename_noreplace = [](const char*, const char*) { return fail(EINVAL); };
    move_system_calls().link = [](const char*, const char*) { return fail(EPERM); };
  }
  // Returns -1 with errno set, the way a failing system call reports.
  static int fail(int err) {
    errno = err;
    return -1;
  }

 private:
  MoveSystemCalls saved_;
};

ino_t inode(const fs::path& path) {
  struct stat st {};
  // lstat, so a link is measured as itself rather than its target.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(MoveNoReplace, WithoutNoReplaceRenamesOrLinksLooksThenRenames) {
  TempHome home;
  const fs::path d = home.path();
  PlayedFileSystem fat;
  PlayedFileSystem::without_noreplace_or_links();
  testing::write_text(d / "a.txt", "moving");
  testing::write_text(d / "b.txt", "already here");
  const ino_t moved = inode(d / "a.txt");
  // move_file_if_free reports the taken target with false and leaves both files as they were.
  EXPECT_FALSE(move_file_if_free(d / "a.txt", d / "b.txt"));
  EXPECT_EQ(testing::read_text(d / "b.txt"), "already here");
  EXPECT_EQ(move_file_no_replace(d / "a.txt", d / "b.txt"), d / "b_1.txt");
  EXPECT_FALSE(fs::exists(d / "a.txt"));
  EXPECT_EQ(testing::read_text(d / "b_1.txt"), "moving");
  // Renamed, not copied: the same file, and no hidden copy left beside it.
  EXPECT_EQ(inode(d / "b_1.txt"), moved);
  // Only b.txt and b_1.txt remain in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 2);
}

TEST(MoveNoReplace, ASourceNameThatCannotGoIsReportedWithTheFileInOnePlace) {
  TempHome home;
  const fs::path d = home.path();
  PlayedFileSystem played;
  move_system_calls().rename_noreplace = [](const char*, const char*) {
    return PlayedFileSystem::fail(EINVAL);
  };
  // Only unlinking a.txt fails with EBUSY; every other path goes to the real unlink.
  move_system_calls().unlink = [](const char* path) {
    return std::string_view(path).ends_with("a.txt") ? PlayedFileSystem::fail(EBUSY)
                                                     : ::unlink(path);
  };
  testing::write_text(d / "a.txt", "stays");
  // The move fails, the file stays readable under a.txt and no b.txt is created.
  EXPECT_THROW(move_file_no_replace(d / "a.txt", d / "b.txt"), Error);
  EXPECT_EQ(testing::read_text(d / "a.txt"), "stays");
  EXPECT_FALSE(fs::exists(d / "b.txt"));

  // Neither name can go: the error says the file is under both, never that it moved.
  move_system_calls().unlink = [](const char*) { return PlayedFileSystem::fail(EBUSY); };
  try {
    // Now every unlink fails, so the error must say the file sits under both names.
    move_file_no_replace(d / "a.txt", d / "c.txt");
    ADD_FAILURE() << "a move that left its source claimed success";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("the file is now under both names"), std::string::npos)
        << e.what();
  }
}

TEST(MoveReplacing, TwoLinksOfOneFileEndWithTheSourceNameGone) {
  TempHome home;
  const fs::path d = home.path();
  testing::write_text(d / "a.txt", "one file");
  fs::create_hard_link(d / "a.txt", d / "b.txt");
  // rename() between two links of one file does nothing and reports success.
  move_file_replacing(d / "a.txt", d / "b.txt");
  // The source name must be gone afterwards, and b.txt keeps the content.
  EXPECT_FALSE(fs::exists(d / "a.txt"));
  EXPECT_EQ(testing::read_text(d / "b.txt"), "one file");
}

TEST(MoveForUndo, JournalsTheIntentThenTheMoveWithLosslessPaths) {
  TempHome home;
  // canonical, so the paths the journal stores match the ones compared below even if the temporary
  // home path passes through links.
  const fs::path d = fs::canonical(home.path());
  fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  const bool second_file_system =
      ::stat(shm.c_str(), &a) == 0 && ::stat(d.c_str(), &b) == 0 && a.st_dev != b.st_dev;
  const fs::path far_folder = shm / ("pavix-undo-" + std::to_string(::getpid()));
  // The first name contains the bytes \xe9 and \xff, which are not valid UTF-8 on their own, to
  // check that the journal keeps them exactly.
  std::vector<fs::path> sources = {d / "in" / "caf\xe9 \xff.txt", d / "in" / "plain.txt"};
  if (second_file_system) sources.push_back(far_folder / "far.txt");
  for (const fs::path& source : sources) testing::write_text(source, "bytes of " + source.string());

  fs::create_directories(d / "out");
  StateManager state("w");
  // A set execution id is what makes moves journaled; the untracked manager in the next test has
  // none.
  state.current_execution_id = "w_run";
  for (const fs::path& source : sources) {
    fs::path arrived = move_for_undo(state, source, d / "out" / source.filename());
    EXPECT_EQ(arrived, d / "out" / source.filename());
    EXPECT_EQ(testing::read_text(arrived), "bytes of " + source.string());
    EXPECT_FALSE(fs::exists(source));
  }
  if (second_file_system) fs::remove_all(far_folder);
  // Only the moved files: no hidden copy is left behind.
  EXPECT_EQ(names_in(d / "out").size(), sources.size());

  std::vector<Json> lines = journal_lines(d, "w");
  // Each move writes two lines in order, a move-intent and then a track confirming the same
  // operation.
  ASSERT_EQ(lines.size(), 2 * sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Json& intent = lines[2 * i];
    const Json& confirmed = lines[2 * i + 1];
    EXPECT_EQ(intent["op"], "move-intent");
    EXPECT_EQ(confirmed["op"], "track");
    EXPECT_EQ(intent["operation"], confirmed["operation"]);
    EXPECT_EQ(path_from_stored_text(confirmed["operation"]["source"].get<std::string>()),
              sources[i]);
    // The intent names a hidden temporary in the destination folder: a dot followed by the
    // source's file name.
    const fs::path temporary = path_from_stored_text(intent["temporary"].get<std::string>());
    EXPECT_EQ(temporary.parent_path(), d / "out");
    EXPECT_TRUE(temporary.filename().string().starts_with("." + sources[i].filename().string()));
  }
  // The stored source is quoted, with the non-UTF-8 bytes written as \xe9 and \xff escapes;
  // path_from_stored_text turns them back into the original bytes.
  EXPECT_EQ(lines[0]["operation"]["source"], "\"" + (d / "in").string() + "/caf\\xe9 \\xff.txt\"");
  // After the confirmations no move is left unconfirmed, and each move counts as one recorded
  // operation.
  EXPECT_TRUE(state.get_unconfirmed_moves("w_run").empty());
  EXPECT_EQ(state.get_operations("w_run").size(), sources.size());
}

TEST(MoveForUndo, NothingMovesWhenTheMoveCannotBeRecorded) {
  TempHome home;
  const fs::path d = home.path();
  testing::write_text(d / "in" / "a.txt", "a");
  // A folder where the journal file belongs makes every record attempt fail.
  fs::create_directories(d / ".pavix" / "state" / "w_state.journal");  // the journal is a folder
  StateManager state("w");
  state.current_execution_id = "w_run";
  // UndoRecordError comes before the file moves, so the source stays in place and nothing reaches
  // the destination.
  EXPECT_THROW(move_for_undo(state, d / "in" / "a.txt", d / "out" / "a.txt"), UndoRecordError);
  EXPECT_TRUE(fs::exists(d / "in" / "a.txt"));
  EXPECT_FALSE(fs::exists(d / "out" / "a.txt"));
  // Without a running execution nothing is recorded and the file just moves.
  StateManager untracked("w");
  fs::create_directories(d / "out");
  EXPECT_EQ(move_for_undo(untracked, d / "in" / "a.txt", d / "out" / "a.txt"), d / "out" / "a.txt");
}

TEST(PreviousDataFiles, EntriesPathsRecordsAndDrops) {
  TempHome home;
  const fs::path d = home.path();
  testing::write_text(d / "docs" / "a.pdf", "x");
  testing::write_text(d / "docs" / "b.pdf", "x");
  testing::write_text(d / "c.txt", "x");
  fs::create_symlink(d / "docs" / "a.pdf", d / "link-to-a.pdf");
  fs::path cwd = fs::current_path();
  // Working from d lets the bare name c.txt resolve relative to it.
  fs::current_path(d);

  // The data mixes a plain path, an object with an empty path and a ~ file, an object with a name,
  // a missing file, a folder, a symbolic link and a number. Only the three existing regular files
  // are kept, in input order, with ~ resolving to the temporary home.
  Json action = {{"use_previous_data", true},
                 {"data",
                  {(d / "docs" / "a.pdf").string(),
                   {{"path", ""}, {"file", "~/docs/b.pdf"}},
                   {{"name", "c.txt"}},
                   {{"name", "missing.txt"}},
                   (d / "docs").string(),
                   (d / "link-to-a.pdf").string(),
                   42}}};
  PreviousFiles files = previous_data_files(ActionSettings(action));
  // The working directory is restored before the checks, so later tests do not run from d.
  fs::current_path(cwd);
  EXPECT_TRUE(files.used);
  EXPECT_EQ(files.files,
            (std::vector<fs::path>{d / "docs" / "a.pdf", d / "docs" / "b.pdf", d / "c.txt"}));

  // used is false when use_previous_data is off even with data, when data is an empty array, and
  // when data is absent.
  for (Json off : {Json{{"use_previous_data", false}, {"data", {"/etc/hostname"}}},
                   Json{{"use_previous_data", true}, {"data", Json::array()}},
                   Json{{"use_previous_data", true}}}) {
    EXPECT_FALSE(previous_data_files(ActionSettings(off)).used) << off.dump();
  }
}

}  // namespace
}  // namespace pavix

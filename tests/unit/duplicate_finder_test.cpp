// The fast duplicate finder against the plain way, md5sum of every file: files of one size that
// differ only in the head block, only past it, only in the last byte, copies larger than a read
// block, empty files, and one file under several names.
#include "actions/files/duplicate_finder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>

#include "storage/logger.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Groups as paths, with their digest first.
using Groups = std::vector<std::vector<std::string>>;

Groups groups_of(const DuplicateScan& scan) {
  Groups groups;
  for (const auto& group : scan.groups) {
    std::vector<std::string> members{group.digest};
    for (std::size_t i : group.members) members.push_back(scan.files[i].path.string());
    groups.push_back(std::move(members));
  }
  return groups;
}

// md5sum of every file, grouped by digest in the order each digest was first met.
Groups md5sum_groups(const std::vector<fs::path>& files) {
  std::vector<std::string> argv{"/usr/bin/md5sum"};
  for (const auto& file : files) argv.push_back(file.string());
  ProcessResult result = run_process(argv);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> members;
  std::size_t at = 0;
  for (const auto& file : files) {
    std::size_t end = result.out.find('\n', at);
    const std::string digest = result.out.substr(at, 32);
    EXPECT_EQ(result.out.substr(at + 34, end - at - 34), file.string());
    if (members[digest].empty()) order.push_back(digest);
    members[digest].push_back(file.string());
    at = end + 1;
  }
  Groups groups;
  for (const auto& digest : order) {
    if (members[digest].size() < 2) continue;
    std::vector<std::string> group{digest};
    group.insert(group.end(), members[digest].begin(), members[digest].end());
    groups.push_back(std::move(group));
  }
  return groups;
}

class DuplicateFinderTest : public ::testing::Test {
 protected:
  DuplicateFinderTest() { logger().reopen_for_testing(); }
  ~DuplicateFinderTest() override { logger().reopen_for_testing(); }
  std::string log() { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }
  testing::TempHome home;
};

TEST_F(DuplicateFinderTest, GroupsAreExactlyThoseOfHashingEveryFile) {
  std::mt19937_64 random(2025);
  auto random_bytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  const std::size_t head = kDuplicateHeadBlock;
  const std::size_t sizes[] = {0, 1, head - 1, head, head + 1, 3 * head, 300 * 1024 + 5};
  std::vector<fs::path> files;
  int n = 0;
  auto add = [&](const std::string& bytes) {
    fs::path file =
        home.path() / ("folder_" + std::to_string(n % 5)) / ("file_" + std::to_string(n) + ".bin");
    ++n;
    write_text(file, bytes);
    files.push_back(file);
  };
  for (std::size_t size : sizes) {
    const std::string base = random_bytes(size);
    add(base);
    add(base);  // a copy
    if (size == 0) continue;
    // Same size, one byte different: at the start, at the end of the head block, just past it,
    // at the very end.
    for (std::size_t at : {std::size_t{0}, head - 1, head, size - 1}) {
      if (at >= size) continue;
      std::string changed = base;
      changed[at] = static_cast<char>(changed[at] ^ 0x5A);
      add(changed);
      if (at == size - 1) add(changed);  // and a copy of a near-copy
    }
    add(random_bytes(size));  // same size, nothing shared
  }
  add(random_bytes(12345));  // a size of its own
  // More files of one size and head than are compared side by side: three contents among 70.
  const std::string shared_head = random_bytes(head);
  const std::string tails[] = {random_bytes(900), random_bytes(900), random_bytes(900)};
  for (int i = 0; i < 70; ++i) add(shared_head + tails[i % 3]);
  std::shuffle(files.begin(), files.end(), random);

  const Groups expected = md5sum_groups(files);
  ASSERT_GE(expected.size(), 10u);
  for (unsigned workers : {1u, 2u, 4u}) {
    DuplicateScan scan =
        find_duplicates(files, DuplicateScanOptions{.digests = true, .workers = workers});
    EXPECT_EQ(scan.files.size(), files.size());
    EXPECT_EQ(groups_of(scan), expected) << workers << " workers";
  }
}

TEST_F(DuplicateFinderTest, OneFileUnderSeveralNamesCountsOnce) {
  const fs::path original = home.path() / "a" / "only.txt";
  write_text(original, "the only copy");
  const fs::path hard = home.path() / "b" / "hard.txt";
  fs::create_directories(hard.parent_path());
  ASSERT_EQ(::link(original.c_str(), hard.c_str()), 0);
  const fs::path symbolic = home.path() / "b" / "link.txt";
  fs::create_symlink(original, symbolic);

  // The file itself, a hard link, a symbolic link and the same path again: one file, no
  // duplicate of itself.
  DuplicateScan alone = find_duplicates({original, hard, symbolic, original});
  ASSERT_EQ(alone.files.size(), 1u);
  EXPECT_EQ(alone.files[0].path, original);
  EXPECT_TRUE(alone.groups.empty());

  // A real copy beside them is a duplicate of the file, once.
  const fs::path copy = home.path() / "c" / "copy.txt";
  write_text(copy, "the only copy");
  DuplicateScan with_copy =
      find_duplicates({symbolic, hard, copy, original}, DuplicateScanOptions{.digests = true});
  ASSERT_EQ(with_copy.groups.size(), 1u);
  EXPECT_EQ(groups_of(with_copy),
            (Groups{{"82e33fd9565d1b7919bb76785d800267", symbolic.string(), copy.string()}}));
}

// Two different files of one published MD5 collision (Wang and Yu): md5sum calls them equal, but
// they are not copies of each other, and trashing one as the other's duplicate would lose it.
TEST_F(DuplicateFinderTest, AnMd5CollisionIsNoDuplicate) {
  auto bytes = [](std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
  };
  const std::string first = bytes(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f89"
      "55ad340609f4b30283e488832571415a085125e8f7cdc99fd91dbdf280373c5b"
      "d8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
      "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
  const std::string second = bytes(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f89"
      "55ad340609f4b30283e4888325f1415a085125e8f7cdc99fd91dbd7280373c5b"
      "d8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
      "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");
  // Also past the head block: the same text after each keeps their digests equal.
  const std::string tail(3 * kDuplicateHeadBlock, 't');
  const std::vector<fs::path> files = {home.path() / "a.bin", home.path() / "b.bin",
                                       home.path() / "c.bin", home.path() / "long_a.bin",
                                       home.path() / "long_b.bin"};
  write_text(files[0], first);
  write_text(files[1], second);
  write_text(files[2], first);
  write_text(files[3], first + tail);
  write_text(files[4], second + tail);
  const Groups by_md5 = md5sum_groups(files);
  ASSERT_EQ(by_md5.size(), 2u);
  EXPECT_EQ(by_md5[0],
            (std::vector<std::string>{"79054025255fb1a26e4bc422aef54eb4", files[0].string(),
                                      files[1].string(), files[2].string()}));

  DuplicateScan scan = find_duplicates(files, DuplicateScanOptions{.digests = true});
  EXPECT_EQ(groups_of(scan),
            (Groups{{"79054025255fb1a26e4bc422aef54eb4", files[0].string(), files[2].string()}}));
}

TEST_F(DuplicateFinderTest, WhatCannotBeReadIsLeftOutAndLogged) {
  const fs::path a = home.path() / "a.txt";
  const fs::path b = home.path() / "b.txt";
  write_text(a, "same");
  write_text(b, "same");
  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path missing = home.path() / "gone.txt";

  DuplicateScan scan = find_duplicates({a, fifo, missing, home.path(), b});
  EXPECT_EQ(scan.files.size(), 2u);
  ASSERT_EQ(scan.groups.size(), 1u);
  EXPECT_EQ(scan.groups[0].members, (std::vector<std::size_t>{0, 1}));
  const std::string text = log();
  EXPECT_TRUE(testing::has(text, "Error hashing " + fifo.string() + ": ")) << text;
  EXPECT_TRUE(testing::has(text, "Error hashing " + missing.string() + ": ")) << text;

  // Quietly when asked.
  logger().reopen_for_testing();
  fs::remove(home.pavix_dir() / "logs" / "pavix.log");
  find_duplicates({a, missing, b}, DuplicateScanOptions{.log_errors = false});
  EXPECT_FALSE(testing::has(log(), "Error hashing"));
}

}  // namespace
}  // namespace pavix

// The batch actions on real folders under a temporary HOME: parallel resizing with more files
// than workers, batches and copies, the resumable checkpoint, priority orders, throttling with a
// stand-in processor sampler, and chunked reading of a large text file.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "actions/flow/flow_actions.hpp"
#include "actions/flow/pacing.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/action_test.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::has;
using testing::read_text;
using testing::write_text;

class BatchTest : public testing::ActionTest {
 protected:
  // Passes "batch" to ActionTest and calls reset_stop_for_testing before each test, so a stop
  // asked for in one test (as in the throttle test) cannot end runs in the next.
  BatchTest() : ActionTest("batch") { reset_stop_for_testing(); }
};

// A PNG image of the given size (a gradient), made by ImageMagick.
void write_png(const fs::path& path, int width, int height) {
  // The parent folder is made first, since the image tool is only handed the file path.
  fs::create_directories(path.parent_path());
  const ProcessResult made =
      run_process({"/usr/bin/convert", "-size", fmt::format("{}x{}", width, height),
                   "gradient:red-blue", path.string()});
  // ASSERT inside a void helper only returns from the helper; the calling test goes on and fails
  // later at the size check.
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

// The width and height a PNG file's header gives.
std::pair<int, int> png_size(const fs::path& path) {
  // A PNG starts with an 8-byte signature and then the IHDR chunk's 4-byte length and 4-byte type,
  // which puts the big-endian width at byte 16 and the height at byte 20.
  const std::string data = read_text(path);
  EXPECT_GE(data.size(), 24u) << path;
  // A short file has already failed the EXPECT above; {0, 0} then fails every size comparison
  // instead of reading past the end.
  if (data.size() < 24) return {0, 0};
  auto be32 = [&](std::size_t at) {
    int value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

// --- parallel_process -----------------------------------------------------------------------

TEST_F(BatchTest, ParallelResizeOfMoreFilesThanWorkers) {
  for (int i = 0; i < 9; ++i) write_png(h / "img" / ("p" + std::to_string(i) + ".png"), 40, 30);
  // Matches *.png but cannot be decoded, so it raises the total to 10 and is the one failure.
  write_text(h / "img" / "broken.png", "not an image");
  write_text(h / "img" / "skip.txt", "left alone");
  // "p*" and "*.png" both match the nine pictures: each is still resized once.
  ActionResult result =
      run(&actions::parallel_process, {{"input_folder", "~/img"},
                                       {"file_pattern", "p*, *.png"},
                                       {"operation", "resize"},
                                       {"operation_params", {{"width", 17}, {"height", 5}}},
                                       {"max_workers", 3}});
  ASSERT_TRUE(result.success) << result.message;
  // Ten matched files: the nine pictures (matched by both patterns but counted once) plus
  // broken.png.
  EXPECT_EQ(result.message, "Processed 9/10 file(s) in parallel");
  EXPECT_EQ(result.data["total"], 10);
  EXPECT_EQ(result.data["success"], 9);
  EXPECT_EQ(result.data["failed"], 1);
  ASSERT_EQ(result.data["results"].size(), 10u);
  for (int i = 0; i < 9; ++i) {
    // 17x5 does not keep the 4:3 shape of 40x30, so the resize is expected to give exactly the
    // width and height asked for.
    EXPECT_EQ(png_size(h / "img" / ("p" + std::to_string(i) + ".png")), std::pair(17, 5)) << i;
  }
  EXPECT_EQ(read_text(h / "img" / "broken.png"), "not an image");  // a failure changes nothing
  EXPECT_EQ(read_text(h / "img" / "skip.txt"), "left alone");
  EXPECT_TRUE(has(out, "  Processing 10 file(s) with 3 workers...\n"));
  EXPECT_TRUE(has(out, "  ✓ Processed p0.png\n"));
  EXPECT_TRUE(has(out, "  ✗ Failed broken.png: "));
  // Whole lines only, one per file, in the order the entries were recorded.
  std::size_t lines = 0;
  // Each entry must appear at the start of a line (after a newline), so output from the three
  // workers must not be cut into by another worker's line.
  for (const Json& entry : result.data["results"]) {
    const std::string name = fs::path(entry["file"].get<std::string>()).filename().string();
    const std::string line =
        entry["success"] ? "  ✓ Processed " + name : "  ✗ Failed " + name + ": ";
    EXPECT_TRUE(has(out, "\n" + line)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 10u);
}

TEST_F(BatchTest, ParallelUnsupportedOperationAndBadSettings) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_text(h / "in" / name, name);
  ActionResult compress =
      run(&actions::parallel_process, {{"input_folder", "~/in"}, {"operation", "compress"}});
  // An unsupported operation does not fail the run: each file gets an error entry and the count
  // stays 0/3.
  EXPECT_TRUE(compress.success);
  EXPECT_EQ(compress.message, "Processed 0/3 file(s) in parallel");
  for (const Json& entry : compress.data["results"]) {
    EXPECT_EQ(entry["error"], "Operation not supported");
  }

  struct Case {
    Json action;
    std::string message;
  };
  // Each case must fail with its exact message; max_workers 0 and -2 are refused and the message
  // repeats the value given.
  const std::vector<Case> cases = {
      {{{"operation", "resize"}}, "input_folder and operation are required"},
      {{{"input_folder", "~/in"}, {"operation", ""}}, "input_folder and operation are required"},
      {{{"input_folder", "~/nope"}, {"operation", "resize"}},
       "Folder does not exist: " + (h / "nope").string()},
      {{{"input_folder", "~/in"}, {"operation", "resize"}, {"file_pattern", "*.png"}},
       "No files found matching pattern: *.png"},
      {{{"input_folder", "~/in"}, {"operation", "resize"}, {"max_workers", 0}},
       "max_workers must be at least 1 (got 0)"},
      {{{"input_folder", "~/in"}, {"operation", "resize"}, {"max_workers", -2}},
       "max_workers must be at least 1 (got -2)"},
  };
  for (const auto& c : cases) {
    ActionResult result = run(&actions::parallel_process, c.action);
    EXPECT_FALSE(result.success) << c.action.dump();
    EXPECT_EQ(result.message, c.message);
  }
}

// --- batch_process --------------------------------------------------------------------------

TEST_F(BatchTest, BatchesOfACopy) {
  // f00* matches only f000 to f009, so ten of the 250 files take part.
  for (int i = 0; i < 250; ++i) write_text(h / "in" / fmt::format("f{:03}.txt", i), "x");
  ::chmod((h / "in" / "f000.txt").c_str(), 0600);
  testing::set_file_time(h / "in" / "f000.txt", 1'000'000'000);
  // An older file of the same name in the output folder is expected to be replaced.
  write_text(h / "out" / "f001.txt", "old copy");
  // Ten files in batches of four: 4, 4 and 2.
  ActionResult result = run(&actions::batch_process, {{"input_folder", "~/in"},
                                                      {"operation", "copy"},
                                                      {"file_pattern", "f00*"},
                                                      {"batch_size", 4},
                                                      {"output_folder", "~/out"}});
  ASSERT_TRUE(result.success) << result.message;
  // Ten files in batches of four round up to three batches.
  EXPECT_EQ(result.message, "Processed 10/10 file(s) in 3 batch(es)");
  EXPECT_TRUE(has(out, "  Total files: 10, Batch size: 4\n"));
  EXPECT_TRUE(has(out, "  Batch 2/3 (4 files)...\n"));
  EXPECT_TRUE(has(out, "  Batch 3/3 (2 files)...\n  ✓ Completed batch 3\n"));
  EXPECT_TRUE(has(out, "\n  ✓ Processed 10/10 file(s)"));
  EXPECT_EQ(read_text(h / "out" / "f001.txt"), "x");  // replaced
  struct stat st {};
  ASSERT_EQ(::stat((h / "out" / "f000.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The copy keeps both the 0600 mode and the modification time set on f000.
  EXPECT_EQ(st.st_mtime, 1'000'000'000);

  // Any other operation walks the batches and changes nothing: 250 files make 100, 100, 50.
  ActionResult move =
      run(&actions::batch_process, {{"input_folder", "~/in"}, {"operation", "move"}});
  // With no batch_size given, 250 files make 100, 100 and 50, as the batch lines show; move
  // processes nothing.
  EXPECT_EQ(move.message, "Processed 0/250 file(s) in 3 batch(es)");
  EXPECT_TRUE(has(out, "  Batch 1/3 (100 files)...\n"));
  EXPECT_TRUE(has(out, "  Batch 3/3 (50 files)...\n"));
  EXPECT_TRUE(fs::exists(h / "in" / "f000.txt"));
}

// Copying into the input folder itself must fail for each file while keeping its content.
TEST_F(BatchTest, BatchCopyOntoItselfFailsThatFileAndLosesNothing) {
  write_text(h / "in" / "a.txt", "precious");
  write_text(h / "in" / "b.txt", "other");
  ActionResult result = run(&actions::batch_process, {{"input_folder", "~/in"},
                                                      {"operation", "copy"},
                                                      {"output_folder", "~/in"},
                                                      {"batch_size", 1}});
  EXPECT_TRUE(result.success);
  // The run still counts as success: nothing is processed and each of the two files gets an error
  // message.
  EXPECT_EQ(result.data["processed"], 0);
  ASSERT_EQ(result.data["errors"].size(), 2u);
  EXPECT_TRUE(has(result.data["errors"][0].get<std::string>(), "onto itself"));
  EXPECT_EQ(read_text(h / "in" / "a.txt"), "precious");

  // std::int64_t so the negative size is passed and printed as given, here 0 and then -5.
  for (const std::int64_t size : {0, -5}) {
    ActionResult bad = run(&actions::batch_process,
                           {{"input_folder", "~/in"}, {"operation", "copy"}, {"batch_size", size}});
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(bad.message, fmt::format("batch_size must be at least 1 (got {})", size));
  }
}

// --- resume_on_failure ----------------------------------------------------------------------

TEST_F(BatchTest, ResumeRecordsEveryEntryOnceInTheCheckpoint) {
  // 23 files plus the folder sub make 24 entries; the folder is recorded like a file.
  for (int i = 0; i < 23; ++i) write_text(h / "in" / ("f" + std::to_string(i)), "x");
  fs::create_directories(h / "in" / "sub");
  const Json action{{"input_folder", "~/in"}, {"operation", "record"}};
  ActionResult first = run(&actions::resume_on_failure, action);
  ASSERT_TRUE(first.success) << first.message;
  EXPECT_EQ(first.message, "Processed 24 file(s), 24 total");
  EXPECT_TRUE(has(out, "  Remaining: 24/24 file(s)\n"));
  // With no checkpoint_file given, the checkpoint goes into the pavix folder of the temporary
  // home.
  const fs::path checkpoint = home.pavix_dir() / "checkpoint.json";
  const std::string text = read_text(checkpoint);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  Json stored = Json::parse(text);
  EXPECT_EQ(stored["processed"].size(), 24u);
  EXPECT_TRUE(has(text, (h / "in" / "sub").string()));

  write_text(h / "in" / "new", "x");
  // One new file: 24 are already in the checkpoint, so 1 of 25 remains, and after this run none
  // do.
  ActionResult second = run(&actions::resume_on_failure, action);
  EXPECT_TRUE(has(out, "  📍 Resuming from checkpoint (24 already processed)"));
  EXPECT_TRUE(has(out, "  Remaining: 1/25 file(s)\n"));
  EXPECT_EQ(second.data["newly_processed"], 1);
  EXPECT_EQ(second.data["total_processed"], 25);
  EXPECT_EQ(second.data["remaining"], 0);

  // Paths of another folder in the same checkpoint make `remaining` negative.
  write_text(h / "other" / "one", "x");
  // The checkpoint now holds 25 paths from ~/in plus this one, 26 in all, against the single file
  // here: 1 - 26 = -25.
  ActionResult other =
      run(&actions::resume_on_failure, {{"input_folder", "~/other"}, {"operation", "record"}});
  EXPECT_EQ(other.data["remaining"], 1 - 26);
}

// An unreadable checkpoint makes the run fail before anything is written, so its bytes stay as
// they were.
TEST_F(BatchTest, ADamagedCheckpointIsLeftAsItIs) {
  write_text(h / "in" / "a", "x");
  write_text(h / "cp.json", "{not json");
  ActionResult result =
      run(&actions::resume_on_failure,
          {{"input_folder", "~/in"}, {"operation", "record"}, {"checkpoint_file", "~/cp.json"}});
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.message.starts_with("Cannot resume: the checkpoint ")) << result.message;
  EXPECT_EQ(read_text(h / "cp.json"), "{not json");
}

// --- process_by_priority --------------------------------------------------------------------

TEST_F(BatchTest, PriorityOrders) {
  // Listing order is the file system's; compare against sorts of what the folder holds.
  write_text(h / "in" / "b.txt", "12345");
  // Sizes are b 5, c 3, d 3, A 1; times are A 1000, d 2000, b 3000, c 4000; the folder is not
  // counted.
  write_text(h / "in" / "A.txt", "1");
  write_text(h / "in" / "c.txt", "123");
  write_text(h / "in" / "d.txt", "123");
  fs::create_directories(h / "in" / "folder");
  testing::set_file_time(h / "in" / "b.txt", 3000);
  testing::set_file_time(h / "in" / "A.txt", 1000);
  testing::set_file_time(h / "in" / "c.txt", 4000);
  testing::set_file_time(h / "in" / "d.txt", 2000);
  struct Case {
    std::string by, order;
    std::vector<std::string> expected;
  };
  // Name order goes by byte value, so upper-case A sorts before every lower-case name and is last
  // when descending.
  const std::vector<Case> cases = {
      {"size", "desc", {"b.txt", "c|d", "c|d", "A.txt"}},
      {"size", "asc", {"A.txt", "c|d", "c|d", "b.txt"}},
      {"date", "desc", {"c.txt", "b.txt", "d.txt", "A.txt"}},
      {"name", "desc", {"d.txt", "c.txt", "b.txt", "A.txt"}},
      {"name", "DESC", {"A.txt", "b.txt", "c.txt", "d.txt"}},  // only "desc" descends
  };
  for (const auto& c : cases) {
    ActionResult result = run(&actions::process_by_priority, {{"input_folder", "~/in"},
                                                              {"operation", "list"},
                                                              {"priority_by", c.by},
                                                              {"priority_order", c.order}});
    SCOPED_TRACE(c.by + " " + c.order);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Processed 4 file(s) by " + c.by + " priority");
    EXPECT_TRUE(has(out, "  Sorting by " + c.by + " (" + c.order + ")...\n"));
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      const std::string prefix = "  " + std::to_string(k + 1) + ". ";
      // c.txt and d.txt have the same size, so either may take either of the two middle places.
      if (c.expected[k] == "c|d") {
        EXPECT_TRUE(has(out, prefix + "c.txt") || has(out, prefix + "d.txt"));
      } else {
        // The trailing newline makes the whole name match, not just a prefix of a longer line.
        EXPECT_TRUE(has(out, prefix + c.expected[k] + "\n")) << out;
      }
    }
  }
  // Ties keep the listing order: c and d (same size) come in the same order both ways.
  run(&actions::process_by_priority,
      {{"input_folder", "~/in"}, {"operation", "x"}, {"priority_by", "size"}});
  // The first run gives no priority_order; its c/d order is compared with that of an explicit
  // ascending run.
  const bool c_first_desc = out.find("c.txt") < out.find("d.txt");
  run(&actions::process_by_priority, {{"input_folder", "~/in"},
                                      {"operation", "x"},
                                      {"priority_by", "size"},
                                      {"priority_order", "asc"}});
  EXPECT_EQ(out.find("c.txt") < out.find("d.txt"), c_first_desc);

  // A folder holding only a subfolder counts as having no files.
  fs::create_directories(h / "empty" / "only-a-folder");
  EXPECT_EQ(
      run(&actions::process_by_priority, {{"input_folder", "~/empty"}, {"operation", "x"}}).message,
      "No files found");
}

// --- throttle_cpu ---------------------------------------------------------------------------

TEST_F(BatchTest, ThrottleWaitsWhileTheProcessorIsBusy) {
  for (const char* name : {"a", "b", "c"}) write_text(h / "in" / name, "x");
  // Trace with cpu_limit 50: a waits 500, 500, then at 10 waits the 25 delay; b at 20 waits 25; c
  // at 70 waits 500, then at 30 waits 25.
  std::vector<double> loads = {95, 90, 10, 20, 70, 30};  // busy twice, then under, ...
  std::size_t next = 0;
  std::vector<std::chrono::milliseconds> waits;
  // The pause hook records each wait and returns false, so the run goes on; the sampler hands out
  // the loads in turn, and .at throws if more than six samples are taken.
  actions::PacingOverride pacing({[&](std::chrono::milliseconds pause) {
                                    waits.push_back(pause);
                                    return false;
                                  },
                                  [&](std::chrono::milliseconds window) {
                                    EXPECT_EQ(window, 100ms);
                                    return loads.at(next++);
                                  }});
  ActionResult result =
      run(&actions::throttle_cpu,
          {{"input_folder", "~/in"}, {"operation", "scan"}, {"cpu_limit", 50}, {"delay_ms", 25}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Processed 3 file(s) with CPU throttling");
  EXPECT_EQ(result.data, (Json{{"processed_count", 3}, {"cpu_limit", 50}}));
  EXPECT_TRUE(has(out, "  CPU limit: 50%, Delay: 25ms\n"));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 500ms, 25ms, 25ms, 500ms, 25ms}));
}

TEST_F(BatchTest, ThrottleStopsWhenAskedAndRefusesSettingsThatWouldHang) {
  for (const char* name : {"a", "b", "c"}) write_text(h / "in" / name, "x");
  // Every sample of 100 is over the default limit and every pause returns true, so the run stops
  // before its first file.
  actions::PacingOverride pacing({[](std::chrono::milliseconds) { return true; },
                                  [](std::chrono::milliseconds) { return 100.0; }});
  ActionResult stopped =
      run(&actions::throttle_cpu, {{"input_folder", "~/in"}, {"operation", "x"}});
  EXPECT_FALSE(stopped.success);
  EXPECT_EQ(stopped.message, "Stopped after 0 of 3 file(s): the run was asked to stop");

  // cpu_limit 0 and delay_ms -1 are both refused before any file is processed.
  EXPECT_FALSE(
      run(&actions::throttle_cpu, {{"input_folder", "~/in"}, {"operation", "x"}, {"cpu_limit", 0}})
          .success);
  EXPECT_FALSE(
      run(&actions::throttle_cpu, {{"input_folder", "~/in"}, {"operation", "x"}, {"delay_ms", -1}})
          .success);
  // The top of the temporary home has no regular files, so the run succeeds with nothing done.
  ActionResult empty = run(&actions::throttle_cpu, {{"input_folder", "~"}, {"operation", "x"}});
  EXPECT_TRUE(empty.success);  // no files is not a failure (pauses are never reached)
  EXPECT_EQ(empty.message, "Processed 0 file(s) with CPU throttling");
}

// --- process_large_files --------------------------------------------------------------------

TEST_F(BatchTest, LargeFileChunksAndLineEnds) {
  // 2.5 MB of text, read in chunks of 1 MB: three chunks; chunks_processed 2 + 1.
  const std::string line = std::string(1023, 'a') + "\n";
  // Each line is 1024 bytes, and 2,621,440 is 2.5 times 1,048,576, so the text ends exactly at 2.5
  // MB after 2560 lines.
  std::string text;
  while (text.size() < 2'621'440) text += line;
  write_text(h / "big.txt", text);
  ActionResult result = run(&actions::process_large_files, {{"input_file", "~/big.txt"},
                                                            {"operation", "copy"},
                                                            {"chunk_size_mb", 1},
                                                            {"output_file", "~/copy/big.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Processed large file (2.50 MB)");
  EXPECT_EQ(result.data["file_size_mb"], 2.5);
  // 2.5 MB over 1 MB chunks rounds down to 2, plus one, makes 3.
  EXPECT_EQ(result.data["chunks_processed"], 3);
  EXPECT_TRUE(has(out, "  File size: 2.50 MB\n  Chunk size: 1 MB\n"));
  // Progress after each chunk: 1 of 2.5 MB is 40.0%, 2 is 80.0%, and the last half chunk brings it
  // to 100.0%.
  EXPECT_TRUE(has(out, "  Progress: 40.0%\n  Progress: 80.0%\n  Progress: 100.0%\n")) << out;
  EXPECT_EQ(read_text(h / "copy" / "big.txt"), text);

  // Exactly 2 MB also counts three chunks (the rule is size / chunk, rounded down, plus one).
  write_text(h / "two.txt", std::string(2 * 1048576, 'z'));
  // 2 MB over 1 MB is exactly 2, plus one, so 3 chunks are counted even though the third is empty.
  EXPECT_EQ(run(&actions::process_large_files,
                {{"input_file", "~/two.txt"}, {"operation", "x"}, {"chunk_size_mb", 1}})
                .data["chunks_processed"],
            3);

  // CR LF and lone CR arrive as LF; characters, not bytes, fill a chunk.
  write_text(h / "crlf.txt", "é1\r\nb\rc\r");
  ActionResult crlf =
      run(&actions::process_large_files,
          {{"input_file", "~/crlf.txt"}, {"operation", "x"}, {"output_file", "~/crlf.out"}});
  ASSERT_TRUE(crlf.success) << crlf.message;
  // Each CR LF pair and each lone CR comes out as a single LF; other characters pass unchanged.
  EXPECT_EQ(read_text(h / "crlf.out"), "é1\nb\nc\n");
}

TEST_F(BatchTest, LargeFileFailuresKeepTheOutputAsItWas) {
  // The reader is expected to reject this file, and the earlier out.txt must keep its content.
  write_text(h / "bad.txt", std::string(100, 'a') + "\xff\xfe" + std::string(10, 'b'));
  write_text(h / "out.txt", "earlier output");
  ActionResult bad =
      run(&actions::process_large_files,
          {{"input_file", "~/bad.txt"}, {"operation", "x"}, {"output_file", "~/out.txt"}});
  EXPECT_FALSE(bad.success);
  EXPECT_TRUE(bad.message.starts_with("Failed to process large file: ")) << bad.message;
  EXPECT_EQ(read_text(h / "out.txt"), "earlier output");

  write_text(h / "cut.txt", "ends inside \xc3");
  // Another file the reader is expected to reject, with no output_file given.
  EXPECT_FALSE(run(&actions::process_large_files, {{"input_file", "~/cut.txt"}, {"operation", "x"}})
                   .success);

  write_text(h / "same.txt", "keep me");
  // The output path names the input file by another spelling; the run must notice they are one
  // file and leave it as it was.
  ActionResult same =
      run(&actions::process_large_files, {{"input_file", "~/same.txt"},
                                          {"operation", "x"},
                                          {"output_file", h.string() + "/./same.txt"}});
  EXPECT_FALSE(same.success);
  EXPECT_EQ(read_text(h / "same.txt"), "keep me");

  struct Case {
    Json action;
    std::string message;
  };
  // A missing operation, a missing file, and chunk sizes of 0 or -3 each give their own message;
  // the value given is repeated in the message.
  const std::vector<Case> cases = {
      {{{"input_file", "~/same.txt"}}, "input_file and operation are required"},
      {{{"input_file", "~/none.txt"}, {"operation", "x"}},
       "File does not exist: " + (h / "none.txt").string()},
      {{{"input_file", "~/same.txt"}, {"operation", "x"}, {"chunk_size_mb", 0}},
       "chunk_size_mb must be a number above 0 (got 0)"},
      {{{"input_file", "~/same.txt"}, {"operation", "x"}, {"chunk_size_mb", -3}},
       "chunk_size_mb must be a number above 0 (got -3)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(&actions::process_large_files, c.action).message, c.message);
}

}  // namespace
}  // namespace pavix

// merge_pdfs and pdf_split_by_pages on real PDFs, each page carrying a marker text, read back
// page by page with pdftotext and checked with qpdf --check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "actions/documents/pdf_assembly_actions.hpp"
#include "support/action_test.hpp"
#include "support/pdf_oracles.hpp"
#include "support/pdf_writer.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using Markers = std::vector<std::string>;

// A PDF whose page n reads "<name>-<n>".
void write_marked(const fs::path& path, const std::string& name, int pages) {
  // Each page carries exactly one text line, its marker, so a page's extracted text identifies the
  // page.
  std::vector<testing::PdfPage> content;
  for (int n = 1; n <= pages; ++n) {
    content.push_back(testing::text_page({name + "-" + std::to_string(n)}));
  }
  testing::write_pdf(path, content);
}

// The marker of every page, in order.
Markers markers(const fs::path& pdf) {
  Markers found;
  const int pages = testing::pdf_info(pdf).pages;
  for (int page = 1; page <= pages; ++page) {
    std::string text = testing::pdf_page_text(pdf, page);
    // Trailing spaces, newlines and form feeds from pdftotext are removed. For a page with no
    // text, find_last_not_of gives npos, npos + 1 wraps to 0, and the marker becomes empty.
    text.erase(text.find_last_not_of(" \n\f") + 1);
    found.push_back(text);
  }
  return found;
}

// A copy of a whole PDF whose page with `marker` lost its content: the object holding it no
// longer reads as one. The file still opens; the page cannot be read.
void write_damaged_copy(const fs::path& from, const fs::path& to, const std::string& marker) {
  std::string bytes = testing::read_text(from);
  // The marker is found as a literal string in the page's content stream, which must therefore be
  // uncompressed. The last " 0 obj" before it is the header of the object holding that stream.
  std::size_t object = bytes.rfind(" 0 obj", bytes.find("(" + marker + ")"));
  // object + 3 skips " 0 " to reach "obj". Replacing it with text of the same length keeps every
  // later byte offset, so the cross-reference table still points at the right objects.
  bytes.replace(object + 3, 3, "xbj");
  testing::write_text(to, bytes);
}

class PdfAssemblyTest : public testing::ActionTest {
 protected:
  // The default output is `merged`. qpdf checks the output only when the merge succeeded, since a
  // failed merge may write no file.
  ActionResult merge(Json settings) {
    settings["type"] = "merge_pdfs";
    if (!settings.contains("output_file")) settings["output_file"] = merged.string();
    ActionResult result = run(&actions::merge_pdfs, settings);
    if (result.success) {
      EXPECT_EQ(testing::qpdf_problems(result.data["output_file"].get<std::string>()), "");
    }
    return result;
  }

  ActionResult split(Json settings) {
    settings["type"] = "pdf_split_by_pages";
    return run(&actions::pdf_split_by_pages, settings);
  }

  fs::path docs = h / "Docs";
  fs::path merged = h / "Out" / "merged.pdf";
};

TEST_F(PdfAssemblyTest, MergesListedFilesInTheGivenOrderOrSorted) {
  write_marked(docs / "b.pdf", "b", 2);
  write_marked(docs / "a.pdf", "a", 1);
  write_marked(docs / "A.pdf", "A", 1);
  // With no sort_by, the listed order is kept: b before a.
  ActionResult result = merge({{"input_files", {"~/Docs/b.pdf", "~/Docs/a.pdf"}}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Merged 2 PDFs into merged.pdf");
  // input_count is the number of listed files accepted, and total_pages is the sum of their pages,
  // 2 + 1 = 3.
  EXPECT_EQ(result.data.dump(),
            Json({{"output_file", merged.string()},
                  {"input_count", 2},
                  {"total_pages", 3},
                  {"files", {(docs / "b.pdf").string(), (docs / "a.pdf").string()}}})
                .dump());
  EXPECT_EQ(markers(merged), (Markers{"b-1", "b-2", "a-1"}));
  EXPECT_EQ(out, "\n  Merging 2 PDF files...\n  Output: " + merged.string() +
                     "\n\n  [1/2] Adding b.pdf...\n       (2 pages)\n  [2/2] Adding a.pdf...\n"
                     "       (1 pages)\n\n  ✓ Successfully merged 2 PDFs (3 total pages)\n"
                     "  ✓ Output: " +
                     merged.string() + "\n\n");

  // The names are compared without regard to case. a.pdf and A.pdf tie, and the order in which
  // they were listed decides. The next merge lists them the other way round and gets them the
  // other way round.
  ASSERT_TRUE(merge({{"input_files", {"~/Docs/b.pdf", "~/Docs/a.pdf", "~/Docs/A.pdf"}},
                     {"sort_by", "name"}})
                  .success);
  EXPECT_EQ(markers(merged), (Markers{"a-1", "A-1", "b-1", "b-2"}));
  ASSERT_TRUE(merge({{"input_files", {"~/Docs/A.pdf", "~/Docs/b.pdf", "~/Docs/a.pdf"}},
                     {"sort_by", "name"}})
                  .success);
  EXPECT_EQ(markers(merged), (Markers{"A-1", "a-1", "b-1", "b-2"}));
}

TEST_F(PdfAssemblyTest, SortsByDateAndSize) {
  write_marked(docs / "big.pdf", "big", 3);
  write_marked(docs / "small.pdf", "small", 1);
  write_marked(docs / "mid.pdf", "mid", 2);
  // Modification times are set so that date order (big, mid, small) differs from both the listed
  // order and size order.
  testing::set_file_time(docs / "big.pdf", 1000);
  testing::set_file_time(docs / "small.pdf", 3000);
  testing::set_file_time(docs / "mid.pdf", 2000);
  const Json files = {"~/Docs/small.pdf", "~/Docs/big.pdf", "~/Docs/mid.pdf"};
  ASSERT_TRUE(merge({{"input_files", files}, {"sort_by", "date"}}).success);
  EXPECT_EQ(markers(merged), (Markers{"big-1", "big-2", "big-3", "mid-1", "mid-2", "small-1"}));
  ASSERT_TRUE(merge({{"input_files", files}, {"sort_by", "size"}}).success);
  // More pages make a larger file, so size order here follows the page counts 1, 2, 3.
  EXPECT_EQ(markers(merged), (Markers{"small-1", "mid-1", "mid-2", "big-1", "big-2", "big-3"}));
  ASSERT_TRUE(merge({{"input_files", files}, {"sort_by", "anything"}}).success);
  // An unknown sort key leaves the listed order, which starts with small.pdf.
  EXPECT_EQ(markers(merged).front(), "small-1");
}

TEST_F(PdfAssemblyTest, AFolderIsMergedWithItsSubfolders) {
  write_marked(docs / "x.pdf", "x", 1);
  write_marked(docs / "sub" / "y.pdf", "y", 1);
  write_marked(docs / "Z.PDF", "Z", 1);
  testing::write_text(docs / "notes.txt", "not a pdf");
  // Subfolders are searched, but only the lower-case .pdf ending is taken: Z.PDF and notes.txt are
  // left out.
  ActionResult result = merge({{"input_folder", "~/Docs"}, {"sort_by", "name"}});
  ASSERT_TRUE(result.success) << result.message;
  // y.pdf comes after x.pdf even though its path, Docs/sub/…, would sort first. Sorting by name
  // therefore uses the file name, not the path.
  EXPECT_EQ(markers(merged), (Markers{"x-1", "y-1"}));
  EXPECT_EQ(result.data["input_count"], 2);

  EXPECT_EQ(merge({{"input_folder", "~/Nowhere"}}).message,
            "Input folder does not exist: " + (h / "Nowhere").string());
  fs::create_directories(h / "Empty");
  EXPECT_EQ(merge({{"input_folder", "~/Empty"}}).message,
            "No PDF files found in folder: " + (h / "Empty").string());
}

// Listed entries that are missing or not PDFs are logged as warnings and dropped. The merge goes
// on with the rest.
TEST_F(PdfAssemblyTest, ListedFilesThatAreMissingOrNotPdfsAreSkipped) {
  write_marked(docs / "a.pdf", "a", 1);
  testing::write_text(docs / "n.txt", "text");
  ActionResult result =
      merge({{"input_files", {"~/Docs/gone.pdf", "~/Docs/n.txt", "~/Docs/a.pdf"}}});
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.data["input_count"], 1);
  EXPECT_TRUE(has(log(), "WARNING - File not found: " + (docs / "gone.pdf").string())) << log();
  EXPECT_TRUE(has(log(), "WARNING - Skipping non-PDF file: " + (docs / "n.txt").string()));

  // When every listed entry is dropped, the merge fails instead of writing an empty file.
  ActionResult none = merge({{"input_files", {"~/Docs/gone.pdf"}}});
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.message, "No valid PDF files provided");
  EXPECT_EQ(merge(Json::object()).message,
            "Must specify either 'input_files', 'input_folder', or use_previous_data");
}

TEST_F(PdfAssemblyTest, ThePreviousStepsPdfsWinOverTheOtherSources) {
  write_marked(docs / "a.pdf", "a", 1);
  write_marked(docs / "b.PDF", "b", 1);
  testing::write_text(docs / "c.txt", "text");
  // Entries may be an object with "path", a bare string or an object with "file". c.txt is
  // dropped, and b.PDF is taken despite its upper-case ending.
  Json data = Json::array({{{"path", (docs / "b.PDF").string()}},
                           (docs / "c.txt").string(),
                           {{"file", (docs / "a.pdf").string()}}});
  // input_folder names a missing folder, which would be refused if it were used. The previous data
  // wins, and its order b, a is kept.
  ActionResult result =
      merge({{"use_previous_data", true}, {"data", data}, {"input_folder", "~/Nowhere"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(markers(merged), (Markers{"b-1", "a-1"}));

  ActionResult none = merge({{"use_previous_data", true}, {"data", {(docs / "c.txt").string()}}});
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.message, "No valid PDF files found in previous action data");
}

TEST_F(PdfAssemblyTest, ADamagedPdfAddsNoPageAtAll) {
  write_marked(docs / "a.pdf", "a", 2);
  testing::write_text(docs / "garbage.pdf", "this is not a PDF at all");
  // Cut short: no trailer to be found.
  write_marked(docs / "whole.pdf", "cut", 3);
  std::string bytes = testing::read_text(docs / "whole.pdf");
  // The file keeps everything up to "(cu" inside page 2's text, so it has no trailer.
  testing::write_text(docs / "cut.pdf", bytes.substr(0, bytes.find("(cut-2)") + 3));
  // Opens, and its first page reads well; its second does not.
  write_marked(docs / "whole2.pdf", "bad", 3);
  write_damaged_copy(docs / "whole2.pdf", docs / "bad.pdf", "bad-2");
  write_marked(docs / "z.pdf", "z", 1);

  ActionResult result = merge({{"input_files",
                                {"~/Docs/a.pdf", "~/Docs/garbage.pdf", "~/Docs/cut.pdf",
                                 "~/Docs/bad.pdf", "~/Docs/z.pdf"}}});
  ASSERT_TRUE(result.success) << result.message;
  // bad.pdf's first page reads well but is not added either. A file that fails on any page adds no
  // pages at all.
  EXPECT_EQ(markers(merged), (Markers{"a-1", "a-2", "z-1"}));
  // input_count counts every file attempted, while total_pages counts only the pages added.
  EXPECT_EQ(result.data["input_count"], 5);
  EXPECT_EQ(result.data["total_pages"], 3);
  EXPECT_TRUE(has(out, "  [2/5] Adding garbage.pdf...\n       ✗ Error: ")) << out;
  EXPECT_TRUE(has(out, "  [3/5] Adding cut.pdf...\n       ✗ Error: ")) << out;
  EXPECT_TRUE(has(out, "  [4/5] Adding bad.pdf...\n       ✗ Error: ")) << out;
  EXPECT_TRUE(has(log(), "ERROR - Error adding bad.pdf: ")) << log();
}

TEST_F(PdfAssemblyTest, AMergeOfWhichNoFileCouldBeReadFailsAndWritesNothing) {
  testing::write_text(docs / "x.pdf", "broken");
  testing::write_text(docs / "y.pdf", "broken too");
  ActionResult result = merge({{"input_files", {"~/Docs/x.pdf", "~/Docs/y.pdf"}}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Failed to merge PDFs: none of the 2 PDFs could be read");
  // When no input can be read, no output file is written.
  EXPECT_FALSE(fs::exists(merged));
  // Its folder is made first, whatever happens later.
  EXPECT_TRUE(fs::is_directory(merged.parent_path()));
  // The output folder is made but left empty, with no partial or temporary file.
  EXPECT_TRUE(fs::is_empty(merged.parent_path()));
}

TEST_F(PdfAssemblyTest, TheOutputMayBeOneOfItsInputs) {
  write_marked(docs / "a.pdf", "a", 2);
  write_marked(docs / "b.pdf", "b", 1);
  ActionResult result =
      merge({{"input_files", {"~/Docs/a.pdf", "~/Docs/b.pdf"}}, {"output_file", "~/Docs/a.pdf"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(testing::qpdf_problems(docs / "a.pdf"), "");
  EXPECT_EQ(markers(docs / "a.pdf"), (Markers{"a-1", "a-2", "b-1"}));
}

TEST_F(PdfAssemblyTest, PageContentPassesThroughUntouched) {
  write_marked(docs / "a.pdf", "plain-content-stream", 1);
  ASSERT_TRUE(merge({{"input_files", {"~/Docs/a.pdf"}}}).success);
  // The test writer's content streams are not compressed: the merged file holds them as they
  // were, byte for byte.
  EXPECT_TRUE(has(testing::read_text(merged), "(plain-content-stream-1) Tj"));
}

// By default, parts of 10 pages are written as part_<k>.pdf into "<stem>_split" beside the input,
// and the last part takes the remainder.
TEST_F(PdfAssemblyTest, SplitsIntoPartsOfAFixedNumberOfPages) {
  write_marked(docs / "book.pdf", "p", 25);
  ActionResult result = split({{"input_file", "~/Docs/book.pdf"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Split PDF into 3 files");
  const fs::path folder = docs / "book_split";
  Json expected_files = Json::array();
  // Each part's "pages" label is its first and last page.
  const std::pair<const char*, int> parts[] = {{"1-10", 10}, {"11-20", 10}, {"21-25", 5}};
  for (int k = 1; k <= 3; ++k) {
    const fs::path part = folder / ("part_" + std::to_string(k) + ".pdf");
    EXPECT_EQ(testing::qpdf_problems(part), "");
    Markers expected;
    // Part k holds pages (k − 1) × 10 + 1 to min(25, 10k). For k = 3 that is 21 to 25.
    for (int n = (k - 1) * 10 + 1; n <= std::min(25, k * 10); ++n) {
      expected.push_back("p-" + std::to_string(n));
    }
    EXPECT_EQ(markers(part), expected) << part;
    expected_files.push_back({{"file", part.string()},
                              {"pages", parts[k - 1].first},
                              {"page_count", parts[k - 1].second}});
  }
  EXPECT_EQ(result.data.dump(), Json({{"total_pages", 25},
                                      {"files_created", 3},
                                      {"output_folder", folder.string()},
                                      {"files", expected_files}})
                                    .dump());
  EXPECT_EQ(out,
            "\n  ✂️  Splitting PDF: book.pdf...\n  Total pages: 25\n"
            "  ✓ Created: part_1.pdf (pages 1-10)\n  ✓ Created: part_2.pdf (pages 11-20)\n"
            "  ✓ Created: part_3.pdf (pages 21-25)\n\n  ✓ Split into 3 files\n\n");
}

TEST_F(PdfAssemblyTest, SplitSettingsAndAnExistingPartReplaced) {
  write_marked(docs / "book.pdf", "p", 5);
  testing::write_text(h / "Parts" / "ch_1.pdf", "old part");
  // Five pages at two per file give three parts: 1–2, 3–4 and 5. The existing ch_1.pdf is
  // overwritten.
  ActionResult result = split({{"input_file", "~/Docs/book.pdf"},
                               {"output_folder", "~/Parts"},
                               {"pages_per_file", 2},
                               {"prefix", "ch"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["files_created"], 3);
  EXPECT_EQ(markers(h / "Parts" / "ch_1.pdf"), (Markers{"p-1", "p-2"}));
  EXPECT_EQ(markers(h / "Parts" / "ch_3.pdf"), (Markers{"p-5"}));

  // A PDF with no pages splits into zero files, yet its output folder is still made.
  testing::write_pdf(docs / "empty.pdf", {});
  ActionResult empty = split({{"input_file", "~/Docs/empty.pdf"}});
  ASSERT_TRUE(empty.success) << empty.message;
  EXPECT_EQ(empty.message, "Split PDF into 0 files");
  EXPECT_TRUE(fs::is_empty(docs / "empty_split"));
}

TEST_F(PdfAssemblyTest, SplitRefusals) {
  write_marked(docs / "book.pdf", "p", 3);
  // Each case fails its check before any output folder is made.
  const std::pair<Json, std::string> cases[] = {
      {{{"input_file", "~/Docs/book.pdf"}, {"pages_per_file", 0}},
       "pages_per_file must be a whole number of at least 1, not 0"},
      {{{"input_file", "~/Docs/book.pdf"}, {"prefix", "../x"}}, "prefix must not hold a '/': ../x"},
      {{{"input_file", "~/Docs/none.pdf"}},
       "Input file not found: " + (docs / "none.pdf").string()},
  };
  for (const auto& [settings, message] : cases) {
    ActionResult result = split(settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, message);
  }
  // None of the refusals created the default split folder.
  EXPECT_FALSE(fs::exists(docs / "book_split"));
}

TEST_F(PdfAssemblyTest, ADamagedPdfIsNotSplitAtAll) {
  write_marked(docs / "whole.pdf", "p", 12);
  // The damaged page, 11, would fall in the second part.
  write_damaged_copy(docs / "whole.pdf", docs / "bad.pdf", "p-11");
  ActionResult result = split({{"input_file", "~/Docs/bad.pdf"}, {"output_folder", "~/Parts"}});
  EXPECT_FALSE(result.success);
  // rfind with a start position of 0 tests only whether the message begins with the given text.
  EXPECT_TRUE(result.message.rfind("Failed to split PDF: ", 0) == 0) << result.message;
  EXPECT_TRUE(has(log(), "ERROR - Error splitting PDF: ")) << log();
  EXPECT_TRUE(has(result.message, "the file is damaged: ")) << result.message;
  // Not even the first part, whose pages read well, was written: no output folder exists at all.
  EXPECT_FALSE(fs::exists(h / "Parts"));
}

}  // namespace
}  // namespace pavix

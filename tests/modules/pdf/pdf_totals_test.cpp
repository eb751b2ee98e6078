// extract_pdf_totals over real PDFs written by the test PDF writer.
#include "actions/documents/pdf_totals.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "actions/catalogue.hpp"
#include "actions/documents/receipt_date.hpp"
#include "actions/documents/total_pattern.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/pdf_writer.hpp"
#include "support/receipts.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/path_text.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::PdfPage;
using testing::text_page;
using testing::write_pdf;

// The pattern of earlier versions, which read plain amounts only.
constexpr const char* kPlainPattern = R"((?:total|amount|sum)[:\s]*\$?\s*(\d+\.?\d*))";

using testing::has;

// Each test gets its own temporary home with the Receipts folder inside it, and a state manager
// for the "receipts" workflow that remembers processed files from one run to the next within the
// test.
class PdfTotalsTest : public ::testing::Test {
 protected:
  // The logger is reopened on entry and on exit, the same pairing ActionTest uses, around the
  // temporary home that log() reads from.
  PdfTotalsTest() { logger().reopen_for_testing(); }
  ~PdfTotalsTest() override { logger().reopen_for_testing(); }

  // The type is always forced and input_folder is filled in unless the caller set one, so a test
  // passes only the keys it varies.
  ActionResult run(Json settings = Json::object()) {
    settings["type"] = "extract_pdf_totals";
    if (!settings.contains("input_folder")) settings["input_folder"] = folder.string();
    ActionSettings action(settings);
    ActionContext context;
    // state is dereferenced at every call, so a StateManager swapped in by a test is the one that
    // gets used.
    return actions::extract_pdf_totals(action, context, *state);
  }

  std::string log() { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  testing::TempHome home;
  // This is the folder the action uses when no input_folder is given, as
  // DefaultFolderIsReceiptsInHome checks.
  fs::path folder = home.path() / "Receipts";
  std::unique_ptr<StateManager> state = std::make_unique<StateManager>("receipts");
};

// One document per text; the amount each pattern must read from it.
struct TextCase {
  const char* text;
  // An empty value means no record is expected for the document at all.
  std::optional<double> plain;     // with the plain pattern given in the settings
  std::optional<double> default_;  // with the default pattern
};

// Example: for "Total: $1,234.56" the plain pattern's \d+\.?\d* stops at the comma and reads 1,
// while the default pattern reads 1234.56; where several amounts appear, the last match wins, as
// in 11.00 after the subtotal.
TEST_F(PdfTotalsTest, ReadsTheLastAmountOfEachDocumentWithEitherPattern) {
  const TextCase cases[] = {
      {"Subtotal: 10.00 Tax: 1.00 Total: 11.00", 11.0, 11.0},
      {"TOTAL 45", 45.0, 45.0},
      {"Total: $1,234.56", 1.0, 1234.56},
      {"Total € 12.00", std::nullopt, 12.0},
      {"Summary of charges", std::nullopt, std::nullopt},
      {"Amount Due: $79.92", std::nullopt, 79.92},
      {"Total Amount: 5", 5.0, 5.0},
      {"Total: 20.00 Amount Tendered: 50.00 Change: 30.00", 20.0, 20.0},
      {"Tendered Amount: 50.00", 50.0, std::nullopt},
      {"Total 45.20 Total Savings 3.00 Total Tax 1.20", 45.2, 45.2},
      {"Total: 100.00 Amount Paid: 100.00 Balance Due: $0.00", 100.0, 100.0},
      {"Total Payable: USD 310.00", std::nullopt, 310.0},
      {"Total: 12,50 EUR", 12.0, 12.5},
      {"Total: 1 234,50 EUR", 1.0, 1234.5},
  };
  // A null pattern leaves the "pattern" key out, so the action falls back to its default pattern.
  for (const char* pattern : {kPlainPattern, static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(pattern ? "plain pattern" : "default pattern");
    // Clearing both the folder and the state lets the second pass see all the documents as new
    // again.
    fs::remove_all(folder);
    state->clear_processed_files();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // The zero-padded names r00.pdf, r01.pdf and so on are rebuilt from the index when the
      // results are checked.
      write_pdf(folder / fmt::format("r{:02d}.pdf", i), {text_page({cases[i].text})});
    }
    Json settings = Json::object();
    if (pattern) settings["pattern"] = pattern;
    ActionResult result = run(settings);
    ASSERT_TRUE(result.success) << result.message;
    // processed counts every document that was read, including those with no amount.
    EXPECT_EQ(result.data["processed"], std::size(cases));

    std::map<std::string, double> read;
    // Records exist only for documents in which an amount was found, so a missing key means no
    // amount.
    for (const auto& record : result.data["data"]) read[record["file"]] = record["total"];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      std::string name = fmt::format("r{:02d}.pdf", i);
      std::optional<double> expected = pattern ? cases[i].plain : cases[i].default_;
      SCOPED_TRACE(cases[i].text);
      if (expected) {
        ASSERT_TRUE(read.count(name));
        EXPECT_DOUBLE_EQ(read[name], *expected);
      } else {
        EXPECT_FALSE(read.count(name));
        // No amount is still a document read to the end.
        EXPECT_TRUE(state->is_file_processed(folder / name));
      }
    }
  }
}

// Three documents: one with a total, one without, and one that has a PDF header but no valid body.
TEST_F(PdfTotalsTest, RecordsKeysStateAndMessages) {
  write_pdf(folder / "with_total.pdf", {text_page({"Coffee 3.50", "Total: 3.50"})});
  write_pdf(folder / "without_total.pdf", {text_page({"Just a letter"})});
  testing::write_text(folder / "damaged.pdf", "%PDF-1.4\nthis is not a PDF body\n");

  ActionResult result = run(Json{{"currency", "EUR"}});
  ASSERT_TRUE(result.success);
  // The damaged document still counts as processed in the message, though it gets no processed
  // mark in the state.
  EXPECT_EQ(result.message, "Processed 3 PDF files, extracted 1 totals");
  EXPECT_EQ(result.data["processed"], 3);
  EXPECT_EQ(result.data["extracted"], 1);
  ASSERT_EQ(result.data["data"].size(), 1u);
  const Json& record = result.data["data"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // The order of the keys is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "path", "total", "currency", "extracted_at",
                                            "receipt_date"}));
  EXPECT_EQ(record["file"], "with_total.pdf");
  EXPECT_EQ(record["path"], (folder / "with_total.pdf").string());
  EXPECT_TRUE(record["total"].is_number_float());
  EXPECT_EQ(record["total"], 3.5);
  EXPECT_EQ(record["currency"], "EUR");
  // In a date-time of the form YYYY-MM-DDThh:mm:ss the date takes ten characters, so index 10 must
  // be the T.
  EXPECT_EQ(record["extracted_at"].get<std::string>().substr(10, 1), "T");
  EXPECT_TRUE(record["receipt_date"].is_null());  // the text shows no date

  EXPECT_TRUE(state->is_file_processed(folder / "with_total.pdf"));
  EXPECT_TRUE(state->is_file_processed(folder / "without_total.pdf"));
  // A document that failed is not marked, which is what lets a later run try it again.
  EXPECT_FALSE(state->is_file_processed(folder / "damaged.pdf"));
  std::map<std::string, Json> metadata;
  for (const auto& entry : state->state()["processed_files"]) {
    metadata[fs::path(entry["path"].get<std::string>()).filename()] = entry["metadata"];
  }
  // Metadata holds the total and the currency when an amount was found, and only a null total when
  // none was.
  EXPECT_EQ(metadata["with_total.pdf"], (Json{{"total", 3.5}, {"currency", "EUR"}}));
  EXPECT_EQ(metadata["without_total.pdf"], (Json{{"total", nullptr}}));

  std::string text = log();
  EXPECT_TRUE(has(text, " - INFO - Processing 3 new PDF files\n"));
  EXPECT_TRUE(has(text, " - INFO - Extracted total EUR3.5 from with_total.pdf\n"));
  EXPECT_TRUE(has(text, " - WARNING - No total found in without_total.pdf\n"));
  // Only the prefix with the full path is checked; the parser's own message follows it.
  EXPECT_TRUE(has(text, " - ERROR - Error processing " + (folder / "damaged.pdf").string() + ": "));

  // The damaged document is tried again, and only it.
  result = run();
  // The two documents marked earlier are skipped, so processed counts only the damaged one.
  EXPECT_EQ(result.message, "Processed 1 PDF files, extracted 0 totals");
  // Repaired, it is read like any other.
  write_pdf(folder / "damaged.pdf", {text_page({"Total 7"})});
  result = run();
  EXPECT_EQ(result.message, "Processed 1 PDF files, extracted 1 totals");
  result = run();
  // The message differs from "No PDF files found" because files exist but all of them are marked.
  EXPECT_EQ(result.message, "No new PDF files to process");
  EXPECT_EQ(result.data, (Json{{"processed", 0}, {"extracted", 0}, {"data", Json::array()}}));
}

// An upper-case .PDF extension, a file in a subfolder and a folder whose name ends in .pdf are all
// ignored.
TEST_F(PdfTotalsTest, TakesOnlyLowerCasePdfNamesDirectlyInTheFolder) {
  write_pdf(folder / "report.PDF", {text_page({"Total 1"})});
  write_pdf(folder / "sub" / "inner.pdf", {text_page({"Total 2"})});
  fs::create_directories(folder / "folder.pdf");
  ActionResult result = run();
  EXPECT_EQ(result.message, "No PDF files found to process");
  EXPECT_EQ(result.data, (Json{{"processed", 0}, {"extracted", 0}, {"data", Json::array()}}));

  // A name starting with a dot is still taken.
  write_pdf(folder / ".hidden.pdf", {text_page({"Total 3"})});
  result = run();
  EXPECT_EQ(result.message, "Processed 1 PDF files, extracted 1 totals");
  EXPECT_EQ(result.data["data"][0]["file"], ".hidden.pdf");
}

TEST_F(PdfTotalsTest, MissingFolderFails) {
  ActionResult result = run(Json{{"input_folder", (home.path() / "nowhere").string()}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Input folder does not exist: " + (home.path() / "nowhere").string());
}

// This bypasses run() so that no input_folder is set, and the action falls back to Receipts under
// the home.
TEST_F(PdfTotalsTest, DefaultFolderIsReceiptsInHome) {
  write_pdf(home.path() / "Receipts" / "a.pdf", {text_page({"Total 9.99"})});
  Json settings = Json{{"type", "extract_pdf_totals"}};
  ActionSettings action(settings);
  ActionContext context;
  ActionResult result = actions::extract_pdf_totals(action, context, *state);
  EXPECT_EQ(result.message, "Processed 1 PDF files, extracted 1 totals");
  EXPECT_EQ(result.data["data"][0]["path"], (home.path() / "Receipts" / "a.pdf").string());
}

// The pattern is rejected once, before any document is read, so a.pdf keeps no mark.
TEST_F(PdfTotalsTest, InvalidPatternFailsOnceAndReadsNothing) {
  write_pdf(folder / "a.pdf", {text_page({"Total 1"})});
  ActionResult result = run(Json{{"pattern", "total (\\d+"}});
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(has(result.message, "Invalid pattern 'total (\\d+': missing closing parenthesis"))
      << result.message;
  EXPECT_FALSE(state->is_file_processed(folder / "a.pdf"));
}

// Groups decide the value; a value that is no finite amount fails only its document, which
// stays unprocessed.
TEST_F(PdfTotalsTest, GroupRulesAndAmountsThatAreNoNumber) {
  // Every case below reads this one text, and the expected totals trace the group rules against
  // it.
  write_pdf(folder / "a.pdf", {text_page({"Total 12.50 EUR"})});
  struct Case {
    const char* pattern;
    std::optional<double> total;  // none: the document fails
    const char* error;
  };
  // Traced on "Total 12.50 EUR": groups "12" and "50" joined give 1250; with no group, the digits
  // of the whole match give 12.5; a group that took no part gives the empty text ''; four groups
  // "12", ".", "50" plus an unused one give 12.5.
  const Case cases[] = {
      {R"(total (\d+)\.(\d+))", 1250.0, ""},
      {R"(total \d+\.\d+)", 12.5, ""},
      {R"(total (x)?\d+)", std::nullopt, "no amount in the matched text ''"},
      {"total|amount|sum", std::nullopt, "no amount in the matched text 'Total'"},
      {R"(total ([\d.]+ EUR)\.?)", 12.5, ""},
      {R"(total (\d+)(\.)(\d+)(\.)?)", 12.5, ""},
      {R"((\d*))", std::nullopt, "no amount in the matched text ''"},
  };
  // The state is cleared for each case so the same a.pdf is read again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    state->clear_processed_files();
    ActionResult result = run(Json{{"pattern", c.pattern}});
    ASSERT_TRUE(result.success);
    if (c.total) {
      ASSERT_EQ(result.data["extracted"], 1);
      EXPECT_DOUBLE_EQ(result.data["data"][0]["total"].get<double>(), *c.total);
    } else {
      EXPECT_EQ(result.data["extracted"], 0);
      EXPECT_FALSE(state->is_file_processed(folder / "a.pdf"));
      if (*c.error) {
        EXPECT_TRUE(has(log(), c.error)) << log();
      }
    }
  }

  PdfPage long_number;
  // A text of "Total " followed by 400 nines, built as a single run on the page.
  long_number.runs.push_back({10, 400, "Total " + std::string(400, '9'), "Helvetica", 1});
  // The first page yields a digit string too large to be a number, and the second yields "1.2.3",
  // which is no amount.
  const std::pair<PdfPage, const char*> failing[] = {
      {long_number, R"(total (\d+))"},
      {text_page({"Total 1.2.3"}), R"(total ([\d.]+))"},
  };
  for (const auto& [page, pattern] : failing) {
    write_pdf(folder / "a.pdf", {page});
    state->clear_processed_files();
    ActionResult result = run(Json{{"pattern", pattern}});
    EXPECT_EQ(result.data["extracted"], 0);
    EXPECT_FALSE(state->is_file_processed(folder / "a.pdf"));
  }
  // Both failures went to the log and not just to the counts.
  EXPECT_TRUE(has(log(), "no amount in the matched text '1.2.3'"));
  EXPECT_TRUE(has(log(), "is too large to be a number"));
}

// qpdf encrypts the copy with the user password "secret", the owner password "owner" and a 256-bit
// key, so the text cannot be read without a password.
TEST_F(PdfTotalsTest, PasswordProtectedPdfIsAnErrorAndRetried) {
  const fs::path plain = home.path() / "plain.pdf";
  write_pdf(plain, {text_page({"Total: 88.00"})});
  fs::create_directories(folder);
  ProcessResult qpdf = run_process({"/usr/bin/qpdf", "--encrypt", "secret", "owner", "256", "--",
                                    plain.string(), (folder / "locked.pdf").string()});
  ASSERT_EQ(qpdf.exit_code, 0) << qpdf.err;

  ActionResult result = run();
  EXPECT_EQ(result.message, "Processed 1 PDF files, extracted 0 totals");
  // A locked document fails like a damaged one and stays unmarked, so a later run tries it again.
  EXPECT_FALSE(state->is_file_processed(folder / "locked.pdf"));
  EXPECT_TRUE(has(log(), "Error processing " + (folder / "locked.pdf").string() +
                             ": the PDF is password-protected\n"));
  // It is reported as an error, never as a document with no total.
  EXPECT_FALSE(has(log(), "No total found"));
}

// With pages joined in their order, the last amount is the 2.00 on the second page; the third page
// adds none.
TEST_F(PdfTotalsTest, PagesAreJoinedInOrder) {
  write_pdf(folder / "two.pdf", {text_page({"Total: 1.00"}), text_page({"Total: 2.00"}),
                                 text_page({"Notes, no amount"})});
  ActionResult result = run();
  EXPECT_EQ(result.data["data"][0]["total"], 2.0);
}

// The receipts set: every total read correctly by the default pattern; the share the plain
// pattern reads is reported for comparison.
TEST_F(PdfTotalsTest, RealisticReceiptsAreReadCorrectly) {
  auto receipts = testing::realistic_receipts();
  for (const auto& receipt : receipts) write_pdf(folder / receipt.name, receipt.pages);
  // Returns how many receipts were read exactly as expected; only the default pattern also has its
  // currency and date checked, and each miss reported, while for the plain pattern the count is
  // all that matters.
  auto correct_share = [&](const char* pattern) {
    state->clear_processed_files();
    Json settings = Json::object();
    if (pattern) settings["pattern"] = pattern;
    ActionResult result = run(settings);
    std::map<std::string, double> read;
    for (const auto& record : result.data["data"]) read[record["file"]] = record["total"];
    if (!pattern) {
      for (const auto& record : result.data["data"]) {
        const std::string name = record["file"];
        auto receipt = std::find_if(receipts.begin(), receipts.end(),
                                    [&](const auto& r) { return r.name == name; });
        if (receipt == receipts.end()) {
          ADD_FAILURE() << "a record of no receipt: " << name;
          continue;
        }
        // A receipt that states no currency is expected to come back as "$".
        EXPECT_EQ(record["currency"], receipt->currency.value_or("$")) << name;
        EXPECT_EQ(record["receipt_date"], receipt->date ? Json(*receipt->date) : Json()) << name;
      }
    }
    std::size_t correct = 0;
    for (const auto& receipt : receipts) {
      auto found = read.find(receipt.name);
      // A receipt counts as right when its total was read to within 1e-9, or when none was
      // expected and no record exists.
      bool ok = receipt.total
                    ? found != read.end() && std::abs(found->second - *receipt.total) < 1e-9
                    : found == read.end();
      if (ok) {
        ++correct;
      } else if (!pattern) {
        ADD_FAILURE() << receipt.name << ": expected "
                      << (receipt.total ? std::to_string(*receipt.total) : "none") << ", read "
                      << (found != read.end() ? std::to_string(found->second) : "none");
      }
    }
    return correct;
  };
  // Each call clears the state first, so both patterns read the whole set.
  std::size_t with_default = correct_share(nullptr);
  std::size_t with_plain = correct_share(kPlainPattern);
  EXPECT_EQ(with_default, receipts.size());
  // The counts are stored as test properties, for example in gtest's XML output.
  RecordProperty("receipts", static_cast<int>(receipts.size()));
  RecordProperty("correct_with_default_pattern", static_cast<int>(with_default));
  RecordProperty("correct_with_plain_pattern", static_cast<int>(with_plain));
  std::printf("receipts read correctly: default pattern %zu/%zu, plain pattern %zu/%zu\n",
              with_default, receipts.size(), with_plain, receipts.size());
}

// Amounts as the world writes them, read by the default pattern, with the currency written
// next to them. The text is matched as it stands (no PDF in between), so that blanks such as
// the narrow no-break space, which the PDF fonts cannot show, are covered too.
TEST(TotalPatternText, AmountsAndCurrenciesAsWritten) {
  // Each case gives a text, the total the default pattern must read from it (none means no match)
  // and the currency found next to the match.
  struct Case {
    const char* text;
    std::optional<double> total;
    std::optional<std::string> currency;
  };
  const Case cases[] = {
      {"TOTAL TTC 12,30 €", 12.30, "€"},
      {"Total: 1.234,56 EUR", 1234.56, "EUR"},
      {"Total: 1 234,50 €", 1234.50, "€"},
      {"Total: 1\u00a0234,50\u00a0€", 1234.50, "€"},
      {"Total\u202f: 1\u202f234,50\u202f€", 1234.50, "€"},
      {"Total CHF 1'250.00", 1250.00, "CHF"},
      {"Total CHF 1\u2019250.00", 1250.00, "CHF"},
      {"Total: 1,234", 1234.0, std::nullopt},
      {"Total: 1,234.56", 1234.56, std::nullopt},
      {"Total 1.234.567", 1234567.0, std::nullopt},
      {"Total: 1.234", 1.234, std::nullopt},  // one point: a decimal point
      {"Total: 12,5", 12.5, std::nullopt},
      {"Total 45", 45.0, std::nullopt},
      {"Total: 1 234", 1234.0, std::nullopt},
      {"Subtotal 1 234,50 Total 1 300,00 €", 1300.0, "€"},
      {"Total 0,00 €", std::nullopt, std::nullopt},
      {"Total: 12,3456", std::nullopt, std::nullopt},  // no amount this pattern would cut short
      {"Total: $1,234.56", 1234.56, "$"},
      {"Total € 12.00", 12.0, "€"},
      {"TOTAL £23.40", 23.40, "£"},
      {"Total ¥1,280", 1280.0, "¥"},
      {"TOTAL C$56.78", 56.78, "C$"},
      {"Total: US$ 12.00", 12.0, "US$"},
      {"Total A$12", 12.0, "A$"},
      {"Total: 87.30 EUR", 87.30, "EUR"},
      {"Total: 87.30 eur", 87.30, "EUR"},
      {"Total Payable: USD 310.00", 310.0, "USD"},
      {"Total: Rs. 1,250.00", 1250.0, "Rs"},
      {"Total: 125,00 kr", 125.0, "kr"},
      {"Total 9,99 zł", 9.99, "zł"},
      {"Amount Due: ₹ 1,499.00", 1499.0, "₹"},
      {"Total: 12.00 Eurostar", 12.0, std::nullopt},  // a word that only begins like a code
  };
  // The pattern runs on plain strings here, with no PDF involved.
  TotalPattern pattern(kDefaultTotalPattern);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<TotalMatch> match = pattern.last_match(c.text);
    // A match must exist exactly when a total is expected; for "Total 0,00 €" and "Total: 12,3456"
    // none is expected.
    ASSERT_EQ(match.has_value(), c.total.has_value());
    if (!match) continue;
    // One point with three digits after it, as in 1.234, reads as a decimal point, while two
    // points, as in 1.234.567, read as grouping.
    EXPECT_DOUBLE_EQ(written_amount(match->value), *c.total);
    // The currency is looked up around the matched span; "eur" comes back as "EUR", and "Eurostar"
    // gives none.
    EXPECT_EQ(currency_next_to(c.text, match->begin, match->end), c.currency);
  }
}

// A pattern of the user's keeps the plain reading of its value; the currency next to what it
// captured is still found.
TEST(TotalPatternText, APatternFromTheSettingsKeepsItsReading) {
  // The plain pattern captures only "1" from "1,234.56", and amount_from_match reads it as 1.0,
  // not 1234.56.
  TotalPattern pattern(kPlainPattern);
  std::string text = "Total: $1,234.56";
  std::optional<TotalMatch> match = pattern.last_match(text);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->value, "1");
  EXPECT_DOUBLE_EQ(amount_from_match(match->value), 1.0);
  EXPECT_EQ(currency_next_to(text, match->begin, match->end), "$");

  // Here the capture is "€12.50", and the currency is still found for it.
  TotalPattern whole("total: (\\S+)");
  match = whole.last_match("Total: €12.50 paid");
  ASSERT_TRUE(match);
  EXPECT_EQ(currency_next_to("Total: €12.50 paid", match->begin, match->end), "€");
}

// receipt_date gives an ISO date; an order that stays open, as in 03/04/2025, is settled by the
// currency: "$" and "US$" put the month first, "€", "£" and "CHF" put the day first, and "", "¥"
// or "C$" leave it undecided.
TEST(ReceiptDate, CommonFormsAndTheirOrder) {
  struct Case {
    const char* text;
    const char* currency;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"Date: 2025-01-15", "", "2025-01-15"},
      {"2025/01/20 19:05", "", "2025-01-20"},
      {"2025-01-15T10:30:00", "", "2025-01-15"},
      {"15/01/2025", "", "2025-01-15"},
      {"01/15/2025 14:32", "", "2025-01-15"},
      {"15.03.2025", "", "2025-03-15"},
      {"03/04/2025", "$", "2025-03-04"},
      {"03/04/2025", "US$", "2025-03-04"},
      {"03/04/2025", "€", "2025-04-03"},
      {"03/04/25", "£", "2025-04-03"},
      {"03.04.2025", "CHF", "2025-04-03"},
      {"03/04/2025", "", std::nullopt},
      {"03/04/2025", "¥", std::nullopt},
      {"03/04/2025", "C$", std::nullopt},
      {"04/04/2025", "", "2025-04-04"},                          // either way round the same day
      {"Printed 03/04/2025, due 15/04/2025", "", "2025-04-03"},  // the text shows the order
      {"03/04/2025 and 04/15/2025 and 15/04/2025", "$", std::nullopt},  // both orders
      {"15 January 2025", "", "2025-01-15"},
      {"Jan 15, 2025", "", "2025-01-15"},
      {"January 15 2025", "", "2025-01-15"},
      {"15-Jan-25", "", "2025-01-15"},
      {"15-Jan-2025", "", "2025-01-15"},
      {"1st March 2025", "", "2025-03-01"},
      {"March 3rd, 2025", "", "2025-03-03"},
      {"Sept. 9, 2025", "", "2025-09-09"},
      {"15. März 2025", "", "2025-03-15"},
      {"15 MÄRZ 2025", "", "2025-03-15"},
      {"1er mars 2025", "", "2025-03-01"},
      {"le 3 février 2025", "", "2025-02-03"},
      {"15 de enero 2025", "", std::nullopt},
      {"Due date: 2025-02-16   Invoice date: 2025-01-17", "", "2025-01-17"},
      {"Due: 2025-02-16", "", "2025-02-16"},  // the only date there is
      {"29/02/2024", "", "2024-02-29"},
      {"29/02/2025", "", std::nullopt},
      {"31/04/2025", "", std::nullopt},
      {"Feb 30, 2025", "", std::nullopt},
      {"Version 1.2.3.4", "", std::nullopt},
      {"Invoice INV-2025-0117", "", std::nullopt},
      {"Tel 555-12-34", "", std::nullopt},
      {"Total 12.50 at 10:30", "", std::nullopt},
      {"Order 1/2/3", "", std::nullopt},
      {"Bistro Amsel, Berlin, 15.03.2025", "EUR", "2025-03-15"},
  };
  // Example: in "Printed 03/04/2025, due 15/04/2025", 15 can only be a day, so the text fixes
  // day-first order and the first date reads as 3 April.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.currency);
    EXPECT_EQ(receipt_date(c.text, c.currency), c.date);
  }
}

// Only regular files are read: a FIFO (which would block a reader for ever) and a link to a
// device are passed over and reported, never opened; a file too large for any document fails
// as a document that can't be read, without being read.
TEST_F(PdfTotalsTest, SpecialFilesArePassedOverAndReported) {
  write_pdf(folder / "real.pdf", {text_page({"Total: 5.00"})});
  ASSERT_EQ(::mkfifo((folder / "pipe.pdf").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", folder / "zero.pdf");
  { std::ofstream big(folder / "big.pdf"); }
  // One byte over kMaxPdfBytes is enough for the document to be refused.
  fs::resize_file(folder / "big.pdf", kMaxPdfBytes + 1);  // sparse: nothing is written

  ActionResult result = run();
  ASSERT_TRUE(result.success);
  // Processed counts real.pdf and big.pdf; the two skipped names are listed in the message itself.
  EXPECT_EQ(result.message,
            "Processed 2 PDF files, extracted 1 totals (skipped 2 files that are not a regular "
            "file: pipe.pdf, zero.pdf)");
  EXPECT_FALSE(state->is_file_processed(folder / "pipe.pdf"));
  // The oversized file is an error, so it stays unmarked like any document that failed.
  EXPECT_FALSE(state->is_file_processed(folder / "big.pdf"));
  EXPECT_TRUE(has(log(), "Skipped " + (folder / "pipe.pdf").string() + ": it is a FIFO"));
  EXPECT_TRUE(
      has(log(), "Skipped " + (folder / "zero.pdf").string() + ": it is a character device"));
  EXPECT_TRUE(has(log(), "big.pdf: larger than the 256 MB allowed"));

  // With big.pdf gone, only the skipped files remain, and they are reported again on every run.
  fs::remove(folder / "big.pdf");
  result = run();
  EXPECT_EQ(result.message,
            "No new PDF files to process (skipped 2 files that are not a regular file: "
            "pipe.pdf, zero.pdf)");
}

// Byte 0xE9 is not valid UTF-8, so the file name in the record shows U+FFFD, while
// path_from_stored_text gives back the exact path.
TEST_F(PdfTotalsTest, ANameThatIsNotUtf8IsReadOnce) {
  const fs::path odd = folder / "caf\xe9.pdf";
  write_pdf(odd, {text_page({"Total: 4.20 €"})});
  ActionResult result = run();
  ASSERT_EQ(result.data["extracted"], 1);
  const Json& record = result.data["data"][0];
  EXPECT_EQ(record["file"], "caf\uFFFD.pdf");
  EXPECT_EQ(path_from_stored_text(record["path"].get<std::string>()), odd);
  EXPECT_EQ(record["currency"], "€");
  // A new StateManager for the same workflow still counts the file as processed.
  state = std::make_unique<StateManager>("receipts");
  EXPECT_EQ(run().message, "No new PDF files to process");
}

TEST(PdfTotalsCatalogue, ExampleShowsTheDefaultPattern) {
  const CatalogueEntry* entry = find_catalogue_entry("extract_pdf_totals");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->module, Module::pdf);
  std::string_view doc = entry->documentation;
  // The value lies between "\"pattern\": " (11 characters) and the "  # optional" note, and is
  // parsed as a JSON string.
  std::size_t at = doc.find("\"pattern\": ");
  ASSERT_NE(at, std::string_view::npos);
  std::size_t end = doc.find("  # optional", at);
  Json value = Json::parse(doc.substr(at + 11, end - at - 11));
  EXPECT_EQ(value.get<std::string>(), kDefaultTotalPattern);
  // The planner's cut ends at the first line with a closing brace: the example's last line.
  std::size_t first_brace = doc.find('}');
  // The six characters are four spaces, the brace and a newline, so the brace stands alone on an
  // indented line.
  EXPECT_EQ(doc.substr(first_brace - 4, 6), "    }\n");
}

}  // namespace
}  // namespace pavix

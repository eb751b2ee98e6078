// extract_text_with_ai, extract_invoice_data, document_classification and extract_contract_terms
// against a local stand-in for the Messages API: the exact requests, the JSON slice of a reply
// (held against Python's re), replies wrapped in prose, invalid or empty ones, a service that is
// overloaded once, the processed marks, the CSV cells that must not start a formula, and the
// category folders that only the allowed list may name.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "actions/documents/ai_documents.hpp"
#include "actions/documents/ai_extraction_actions.hpp"
#include "formats/pdf_text.hpp"
#include "support/action_test.hpp"
#include "support/docx_writer.hpp"
#include "support/fake_messages_api.hpp"
#include "support/json_keys.hpp"
#include "support/pdf_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/text_checks.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::FakeMessagesApi;
using testing::has;
using testing::keys_of;
using testing::MarkedMessagesApi;
using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

class AiExtractionTest : public testing::ActionTest {
 protected:
  AiExtractionTest() : ActionTest("ai-extraction-test") {}
  std::string user_message(const Json& body) { return body["messages"][0]["content"]; }
  MarkedMessagesApi service;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-ant-test-key"};
  ScopedEnv base{"ANTHROPIC_BASE_URL", service.base_url()};
};

TEST(JsonReplySlice, TakesWhatPythonsReTakes) {
  const std::vector<std::string> replies = {
      "Here you go: {\"a\": 1} done",
      "{\"items\": [{\"x\": 1}, {\"y\": 2}], \"total\": 3}",
      "{\"a\": {\"b\": {\"c\": 1}}}",
      "{\"first\": 1} and {\"second\": 2}",
      "no braces at all",
      "only an opening { here",
      "} closing first then {\"ok\": true}",
      "{\"a\": \"}\"} trailing }",
      "{\"x\": {\"y\": 1} tail",
      "",
  };
  Json expected = testing::run_python(
      "import json, re, sys\n"
      "pattern = r'\\{[^{]*(?:\\{[^}]*\\}[^{]*)*\\}'\n"
      "out = []\n"
      "for reply in json.loads(sys.argv[1]):\n"
      "    m = re.search(pattern, reply)\n"
      "    out.append(m.group(0) if m else None)\n"
      "print(json.dumps(out))\n",
      {Json(replies).dump()});
  ASSERT_EQ(expected.size(), replies.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    std::optional<std::string> slice = json_reply_slice(replies[i]);
    EXPECT_EQ(slice ? Json(*slice) : Json(), expected[i]) << replies[i];
  }
}

TEST_F(AiExtractionTest, TextExtractionSendsEachNewDocumentOnceWithTheSemanticSettings) {
  write_text(home.pavix_dir() / "config.json",
             R"({"semantic_model": "claude-test-model", "semantic_max_tokens": 1234})");
  const fs::path docs = h / "Docs";
  const std::string long_text = "doc-long " + std::string(60000, 'x');
  write_text(docs / "long.txt", long_text);
  testing::write_pdf(docs / "scan.pdf", {testing::text_page({"doc-pdf Alpha"})});
  testing::write_docx(docs / "memo.docx", testing::docx_paragraph("doc-word Gamma"));
  write_text(docs / "notes.md", "not a taken type");
  service.answer("doc-long", "Long answer");
  service.answer("doc-pdf", "");  // an empty text block
  service.answer("doc-word", "Wörd answer");

  const Json action = {{"input_folder", "~/Docs"}, {"query", "the parties"}};
  ActionResult result = run(&actions::extract_text_with_ai, action);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Processed 3 files with AI extraction");
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"processed", "extracted", "query", "data"}));

  const Json body = service.body_about("doc-long");
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"model", "max_tokens", "temperature", "system", "messages"}));
  EXPECT_EQ(body["model"], "claude-test-model");
  EXPECT_EQ(body["max_tokens"], 1234);
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["system"],
            "You are extracting specific information from a document.\n\nQuery: the parties\n\n"
            "Extract ONLY the information that matches the query. Be concise and structured.\n"
            "Return the extracted information in a clear, organized format.\n"
            "If no relevant information is found, return \"No relevant information found.\" ");
  EXPECT_EQ(user_message(body), "Document: long.txt\n\nContent:\n" + long_text.substr(0, 50000) +
                                    "\n\n[Content truncated...]\n\nExtract the requested "
                                    "information:");
  EXPECT_TRUE(
      has(user_message(service.body_about("doc-word")), "Content:\ndoc-word Gamma\n\n\nExtract"));
  EXPECT_TRUE(has(log(), "Truncated long.txt to 50000 characters"));

  std::map<std::string, Json> by_file;
  for (const Json& record : result.data["data"]) by_file[record["file"]] = record;
  ASSERT_EQ(by_file.size(), 3u);
  EXPECT_EQ(
      keys_of(by_file["long.txt"]),
      (std::vector<std::string>{"file", "path", "extracted_content", "query", "extracted_at"}));
  EXPECT_EQ(by_file["scan.pdf"]["extracted_content"], "No content extracted");
  EXPECT_EQ(by_file["memo.docx"]["path"], (docs / "memo.docx").string());
  EXPECT_TRUE(state.is_file_processed(docs / "memo.docx"));
  EXPECT_EQ(state.state()["processed_files"].size(), 3u);
  EXPECT_TRUE(has(out, "  Found 3 files total (3 to process)\n"));
  EXPECT_TRUE(has(out, "       ✓ Extracted 11 characters\n"));

  ActionResult again = run(&actions::extract_text_with_ai, action);
  EXPECT_EQ(again.message, "No new files to process");
  EXPECT_EQ(service.bodies().size(), 3u);
}

TEST_F(AiExtractionTest, TextExtractionLimitsTriesFailuresAgainAndRetriesAnOverload) {
  const fs::path docs = h / "Docs";
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    write_text(docs / name, std::string("doc-") + name);
  }
  service.answer("doc-", "fine");
  const Json action = {{"input_folder", "~/Docs"}, {"max_files", 2}};
  ActionResult first = run(&actions::extract_text_with_ai, action);
  EXPECT_EQ(first.data["processed"], 2);
  EXPECT_TRUE(has(log(), "Limited processing to 2 files (found 3)"));
  ActionResult second = run(&actions::extract_text_with_ai, action);
  EXPECT_EQ(second.data["extracted"], 1);

  write_text(docs / "d.txt", "doc-bad");
  write_text(docs / "e.txt", "doc-busy");
  MarkedMessagesApi failing;
  ScopedEnv other_base{"ANTHROPIC_BASE_URL", failing.base_url()};
  failing.fail("doc-bad", 400, "cannot read that");
  failing.answer("doc-bad", "now fine");
  failing.reply("doc-busy", FakeMessagesApi::error_reply(529, "overloaded_error", "Overloaded")
                                .with_header("retry-after-ms", "0"));
  failing.answer("doc-busy", "after the overload");
  ActionResult third = run(&actions::extract_text_with_ai, action);
  EXPECT_EQ(third.data["extracted"], 1);
  EXPECT_TRUE(has(out, "       ✗ Error: HTTP 400 api_error: cannot read that\n"));
  EXPECT_TRUE(state.is_file_processed(docs / "e.txt"));
  EXPECT_FALSE(state.is_file_processed(docs / "d.txt"));
  ActionResult fourth = run(&actions::extract_text_with_ai, action);
  EXPECT_EQ(fourth.data["extracted"], 1);
  EXPECT_EQ(fourth.data["data"][0]["extracted_content"], "now fine");
}

TEST_F(AiExtractionTest, TextExtractionEarlyOutcomes) {
  fs::create_directories(h / "Empty");
  ActionResult none = run(&actions::extract_text_with_ai, {{"input_folder", "~/Empty"}});
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.message, "No files found with types ['.pdf', '.txt', '.docx']");
  EXPECT_EQ(none.data, Json::parse(R"({"processed": 0, "extracted": 0, "data": []})"));
  EXPECT_EQ(run(&actions::extract_text_with_ai, {{"input_folder", "~/Missing"}}).message,
            "Input folder does not exist: " + (h / "Missing").string());
  write_text(h / "Empty" / "a.txt", "text");
  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  EXPECT_EQ(run(&actions::extract_text_with_ai, {{"input_folder", "~/Empty"}}).message,
            "API key not configured. Run: pavix configure");
  EXPECT_TRUE(service.bodies().empty());
}

TEST_F(AiExtractionTest, InvoicesAreReadAndSavedAsCsvWhoseTextNeverStartsAFormula) {
  const fs::path folder = h / "Invoices";
  testing::write_pdf(folder / "inv1.pdf", {testing::text_page({"doc-inv1 Total 100"})});
  testing::write_pdf(folder / "inv2.pdf", {testing::text_page({"doc-inv2 Total 200"})});
  testing::write_pdf(folder / "inv3.pdf", {testing::text_page({"doc-inv3"})});
  testing::write_pdf(folder / "inv4.pdf", {testing::text_page({"doc-inv4"})});
  write_text(folder / "broken.pdf", "not a pdf at all");
  service.answer("doc-inv1",
                 "Sure! Here is the data:\n"
                 R"J({"vendor_name": "=HYPERLINK(\"http://x\")", "invoice_number": "-5A",)J"
                 R"J( "invoice_date": "2025-01-15", "line_items": null, "subtotal": "+SUM(A1)",)J"
                 R"( "tax_amount": "-3.20", "total_amount": -12.5, "currency": "@USD"})"
                 "\nLet me know.");
  service.answer(
      "doc-inv2",
      R"({"vendor_name": "Acme, Inc.", "invoice_number": "A-7", "line_items": [)"
      R"({"description": "Bolt", "quantity": 2, "unit_price": 1.5},)"
      R"({"description": "Nut", "quantity": 1, "unit_price": 0.5}], "total_amount": 200.0})");
  service.answer("doc-inv3", "I could not find an invoice here.");
  service.answer("doc-inv4", "{vendor_name: oops}");
  ActionResult result =
      run(&actions::extract_invoice_data,
          {{"input_folder", "~/Invoices"}, {"output_format", "csv"}, {"output_file", "~/out.csv"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Extracted data from 2 invoice(s) (3 errors)");
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"extracted_count", "invoices", "errors", "output_file"}));
  EXPECT_EQ(result.data["output_file"], (h / "out.csv").string());
  std::vector<std::string> errors = result.data["errors"];
  for (const char* start :
       {"Could not parse AI response for inv3.pdf",
        "Failed to extract from inv4.pdf: ", "Failed to extract from broken.pdf: "}) {
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [&](const std::string& e) { return e.rfind(start, 0) == 0; }),
              1)
        << start;
  }

  const Json body = service.body_about("doc-inv1");
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "max_tokens", "messages"}));
  EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(body["max_tokens"], 2000);
  EXPECT_EQ(user_message(body),
            "Extract invoice data from this document. Return a JSON object with these fields:\n"
            "- vendor_name: string\n- invoice_number: string\n"
            "- invoice_date: string (YYYY-MM-DD format)\n"
            "- line_items: array of objects with description, quantity, unit_price\n"
            "- subtotal: number\n- tax_amount: number\n- total_amount: number\n"
            "- currency: string (e.g., \"USD\", \"EUR\")\n\n"
            "If a field is not found, use null. Be precise with numbers.\n\nInvoice text:\n" +
                pdf_text_by_pages(folder / "inv1.pdf") + "\n");

  const std::string csv = read_text(h / "out.csv");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "filename,vendor_name,invoice_number,invoice_date,subtotal,tax_amount,total_amount,"
            "currency,items_count");
  EXPECT_TRUE(has(csv,
                  "\r\ninv1.pdf,\"'=HYPERLINK(\"\"http://x\"\")\",'-5A,2025-01-15,'+SUM(A1),"
                  "-3.20,-12.5,'@USD,0\r\n"))
      << csv;
  EXPECT_TRUE(has(csv, "\r\ninv2.pdf,\"Acme, Inc.\",A-7,,,,200.0,,2\r\n")) << csv;
  EXPECT_TRUE(has(out, "  ✓ Extracted: Acme, Inc. - $200.0\n"));
  EXPECT_TRUE(has(out, "  ✓ Extracted: =HYPERLINK(\"http://x\") - $-12.5\n"));
  for (const Json& invoice : result.data["invoices"]) {
    const std::vector<std::string> keys = keys_of(invoice);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()),
              (std::vector<std::string>{"filename", "file_path"}));
  }
}

TEST_F(AiExtractionTest, OneInvoiceFileSavedAsJsonAndTheFailures) {
  testing::write_pdf(h / "bill.PDF", {testing::text_page({"doc-bill"})});
  service.answer("doc-bill", R"({"vendor_name": "Café Größe"})");
  ActionResult result = run(&actions::extract_invoice_data,
                            {{"input_folder", "~/bill.PDF"}, {"output_file", "~/bill.json"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(h / "bill.json"),
            "[\n  {\n    \"vendor_name\": \"Caf\\u00e9 Gr\\u00f6\\u00dfe\",\n    \"filename\": "
            "\"bill.PDF\",\n    \"file_path\": \"" +
                (h / "bill.PDF").string() + "\"\n  }\n]");
  EXPECT_TRUE(has(out, "  ✓ Extracted: Café Größe - $0\n"));

  service.answer("doc-bill", "nothing");
  ActionResult failed = run(&actions::extract_invoice_data, {{"input_folder", "~/bill.PDF"}});
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.message, "Extracted data from 0 invoice(s) (1 errors)");
  EXPECT_EQ(failed.data["output_file"], nullptr);

  fs::create_directories(h / "None");
  EXPECT_EQ(run(&actions::extract_invoice_data, {{"input_folder", "~/None"}}).message,
            "No PDF files found matching pattern: *.pdf");
  EXPECT_EQ(run(&actions::extract_invoice_data, {{"input_folder", "~/Gone"}}).message,
            "Path does not exist: " + (h / "Gone").string());
  EXPECT_EQ(run(&actions::extract_invoice_data, {}).message, "input_folder is required");
  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  EXPECT_EQ(run(&actions::extract_invoice_data, {{"input_folder", "~/bill.PDF"}}).message,
            "Anthropic API key not configured. Run: pavix configure");
}

TEST_F(AiExtractionTest, ClassificationSortsIntoListedCategoryFoldersOnly) {
  const fs::path inbox = h / "Inbox";
  const std::string long_text = "doc-inv " + std::string(5000, 'i');
  write_text(inbox / "invoice.txt", long_text);
  write_text(inbox / "invoice" / "invoice.txt", "an earlier invoice");
  write_text(inbox / "taxes.txt", "doc-tax");
  write_text(inbox / "note.txt", "doc-note");
  service.answer("doc-inv", "  Invoice \n");
  service.answer("doc-tax", "tax form");
  service.answer("doc-note", "LETTER");
  ActionResult result =
      run(&actions::document_classification,
          {{"input_folder", "~/Inbox"}, {"organize", true}, {"output_file", "~/classes.json"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Classified 3 document(s)");
  EXPECT_EQ(read_text(inbox / "invoice" / "invoice.txt"), "an earlier invoice");
  EXPECT_EQ(read_text(inbox / "invoice" / "invoice_1.txt"), long_text);
  EXPECT_TRUE(fs::exists(inbox / "other" / "taxes.txt"));
  EXPECT_TRUE(fs::exists(inbox / "letter" / "note.txt"));
  EXPECT_EQ(recorded_moves().size(), 3u);
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"classified_count", "classifications", "category_counts",
                                      "errors", "organized"}));
  EXPECT_EQ(result.data["category_counts"].size(), 3u);
  EXPECT_EQ(read_json_file(h / "classes.json"), result.data["classifications"]);
  EXPECT_TRUE(has(out, "  🏷️  Document Classifier\n  Classifying 3 document(s)...\n"));
  EXPECT_TRUE(has(out, "  ✓ invoice\n    → Moved to invoice/\n"));

  const Json body = service.body_about("doc-inv");
  EXPECT_EQ(body["max_tokens"], 50);
  EXPECT_FALSE(body.contains("temperature"));
  EXPECT_EQ(user_message(body),
            "Classify this document into ONE of these categories: invoice, contract, receipt, "
            "report, letter, other\n\nReturn only the category name, nothing else.\n\n"
            "Document text:\n" +
                long_text.substr(0, 2000) + "\n");
}

TEST_F(AiExtractionTest, ClassificationNeverLetsTheAnswerNameAFolder) {
  const fs::path inbox = h / "Inbox";
  write_text(inbox / "a.txt", "doc-a");
  write_text(inbox / "b.txt", "doc-b");
  write_text(inbox / "c.txt", "doc-c");
  write_text(inbox / "d.txt", "doc-d");
  write_text(h / "outside" / "keep.txt", "x");
  fs::create_symlink(h / "outside", inbox / "ok");
  service.answer("doc-a", "../up");      // listed by the user, yet no folder name
  service.answer("doc-b", "../../etc");  // not listed: other, which is not listed either
  service.answer("doc-c", "ok");         // listed, but its folder is a link
  service.fail("doc-d", 400, "refused");
  ActionResult result =
      run(&actions::document_classification,
          {{"input_folder", "~/Inbox"}, {"categories", {"../up", "ok"}}, {"organize", true}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Classified 3 document(s) (3 errors)");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(inbox / name)) << name;
  }
  EXPECT_TRUE(fs::is_symlink(inbox / "ok"));
  EXPECT_EQ(testing::tree_listing(h / "outside"), (std::vector<std::string>{"keep.txt"}));
  EXPECT_TRUE(has(out, "    → Left in place: other is not one of the categories\n"));
  std::set<std::string> errors;
  for (const Json& e : result.data["errors"]) errors.insert(e.get<std::string>());
  EXPECT_TRUE(errors.count("d.txt: HTTP 400 api_error: refused"));
  EXPECT_TRUE(errors.count("a.txt: the category '../up' cannot name a folder: it holds a '/'"));
  EXPECT_TRUE(recorded_moves().empty());

  write_text(inbox / "z.txt", "zzz");
  service.fail("zzz", 400, "down");
  ActionResult failed = run(&actions::document_classification,
                            {{"input_folder", "~/Inbox"}, {"file_pattern", "z.txt"}});
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.message, "Classified 0 document(s) (1 errors)");
}

TEST_F(AiExtractionTest, ContractTermsFromAReplyWrappedInProse) {
  testing::write_pdf(h / "lease.pdf", {testing::text_page({"doc-lease between A and B"})});
  service.answer("doc-lease",
                 "The terms:\n```json\n"
                 R"({"parties": ["Ann\u001b[31m", "Bob"], "effective_date": "2025-02-01",)"
                 R"( "payment_terms": {"amount": 900, "frequency": "monthly", "due_date": "1st"}})"
                 "\n```");
  ActionResult result = run(&actions::extract_contract_terms,
                            {{"input_file", "~/lease.pdf"}, {"output_file", "~/terms.json"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Extracted contract terms from lease.pdf");
  EXPECT_EQ(result.data["contract_terms"]["payment_terms"]["amount"], 900);
  EXPECT_EQ(result.data["contract_terms"]["source_file"], "lease.pdf");
  EXPECT_EQ(result.data["output_file"], (h / "terms.json").string());
  EXPECT_EQ(read_json_file(h / "terms.json"), result.data["contract_terms"]);
  EXPECT_TRUE(has(out, "    Parties: Ann[31m, Bob\n    Effective Date: 2025-02-01\n"));

  const Json body = service.body_about("doc-lease");
  EXPECT_EQ(body["max_tokens"], 4000);
  EXPECT_TRUE(has(user_message(body),
                  "- other_important_terms: array of other key terms\n\n"
                  "Contract text:\n" +
                      pdf_text_by_pages(h / "lease.pdf") + "\n"));

  service.answer("doc-lease", "I found no terms.");
  ActionResult none = run(&actions::extract_contract_terms, {{"input_file", "~/lease.pdf"}});
  EXPECT_EQ(none.message, "Could not extract contract terms");
  EXPECT_TRUE(has(out, "Processing lease.pdf"));
  service.fail("doc-lease", 400, "nope");
  EXPECT_THROW(run(&actions::extract_contract_terms, {{"input_file", "~/lease.pdf"}}), Error);
  EXPECT_EQ(run(&actions::extract_contract_terms, {{"input_file", "~/none.pdf"}}).message,
            "File does not exist: " + (h / "none.pdf").string());
  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  EXPECT_EQ(run(&actions::extract_contract_terms, {{"input_file", "~/lease.pdf"}}).message,
            "Anthropic API key not configured");
}

}  // namespace
}  // namespace pavix

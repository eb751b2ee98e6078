// extract_contract_terms: the AI service reads the key terms of one contract PDF as JSON.
#include <fmt/format.h>

#include "actions/common/ai_service.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/report_file.hpp"
#include "actions/documents/ai_documents.hpp"
#include "actions/documents/ai_extraction_actions.hpp"
#include "config/config_store.hpp"
#include "formats/pdf_text.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Checks the AI client, the input path and the API key, then sends the contract's PDF text to the
// AI service with a fixed request for named term fields and expects one JSON object back. The
// object is tagged with the file name and summarised on the terminal through parties_text and the
// effective date. It is optionally written as a JSON report and then returned as the action's
// data. kContractTokens caps the reply length and kSentCharacters caps how much contract text is
// sent.
constexpr int kContractTokens = 4000;
// Only this leading stretch of the contract text is sent, so terms found later in a long contract
// are never seen by the service.
constexpr std::size_t kSentCharacters = 8000;

// The prompt lists the wanted fields with their formats, then appends the truncated contract text.
std::string contract_request(std::string_view text) {
  return fmt::format(
      "Extract key contract terms from this document. Return a JSON object with these fields:\n"
      "- parties: array of party names\n"
      "- effective_date: string (YYYY-MM-DD)\n"
      "- termination_date: string (YYYY-MM-DD) or null\n"
      "- key_obligations: array of main obligations\n"
      "- payment_terms: object with amount, frequency, due_date\n"
      "- termination_clause: string summary\n"
      "- other_important_terms: array of other key terms\n"
      "\n"
      "Contract text:\n"
      "{}\n",
      utf8_prefix(text, kSentCharacters));
}

// The parties as one line: a list joined by ", ", empty when missing or null.
std::string parties_text(const Json& terms) {
  // A missing key and an explicit null both come back as null here, so both print as an empty
  // list.
  const Json parties = terms.value("parties", Json());
  if (parties.is_null()) return "";
  // A non-array value, such as a single string, is shown as it stands; an array ["A", "B"] gives
  // "A, B".
  if (!parties.is_array()) return display_form(parties);
  std::vector<std::string> names;
  for (const Json& party : parties) names.push_back(display_form(party));
  return join(names, ", ");
}

}  // namespace

ActionResult actions::extract_contract_terms(const ActionSettings& settings, ActionContext&,
                                             StateManager&) {
  // The AI client check comes first, so a missing client fails before any setting or file is
  // looked at.
  if (auto missing = missing_ai_client("for contract analysis")) {
    return ActionResult::failure(*missing);
  }
  const std::string input_text = settings.get_string("input_file");
  const std::string output_file = settings.get_string("output_file");
  if (input_text.empty()) return ActionResult::failure("input_file is required");
  const fs::path input = resolve_path(input_text);
  // With the error_code overload, a filesystem error reads as "does not exist" instead of
  // throwing.
  std::error_code ec;
  if (!fs::exists(input, ec))
    return ActionResult::failure("File does not exist: " + input.string());
  const std::optional<std::string> key = get_api_key();
  if (!key) return ActionResult::failure("Anthropic API key not configured");

  const std::string name = input.filename().string();
  print_line();
  print_line("  📑 Contract Terms Extractor");
  print_line("  Processing " + strip_control_chars(name) + "...");
  print_line();

  // A document that cannot be read, a service error or invalid JSON fail the action as errors.
  ai::MessageRequest request;
  request.model = kActionModel;
  request.max_tokens = kContractTokens;
  request.user_message = contract_request(pdf_text_by_pages(input));
  std::optional<Json> terms = ask_for_json_object(*key, request, settings.json());
  if (!terms) return ActionResult::failure("Could not extract contract terms");
  (*terms)["source_file"] = name;

  const Json effective = terms->value("effective_date", Json());
  print_line("  ✓ Extracted terms from " + strip_control_chars(name));
  // Names and dates come from the service's reply, so control characters are stripped before they
  // reach the terminal.
  print_line("    Parties: " + strip_control_chars(parties_text(*terms)));
  print_line("    Effective Date: " +
             strip_control_chars(effective.is_null() ? "N/A" : display_form(effective)));

  std::optional<fs::path> saved;
  if (!output_file.empty()) {
    saved = write_json_report(output_file, *terms);
    print_line();
    print_line("  💾 Saved to " + strip_control_chars(saved->string()));
  }
  Json data = Json::object();
  data["contract_terms"] = std::move(*terms);
  // Null when no output_file was given, so callers can tell a saved report from a result kept only
  // in memory.
  data["output_file"] = saved ? Json(saved->string()) : Json();
  return ActionResult::ok("Extracted contract terms from " + name, std::move(data));
}

}  // namespace pavix

#include "support/receipts_workflow.hpp"

#include <stdexcept>

#include "support/pdf_writer.hpp"
#include "support/receipts.hpp"
#include "support/temp_home.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace pavix::testing {
namespace fs = std::filesystem;

std::map<std::string, double> write_generated_receipts(const fs::path& folder, int first,
                                                       int count) {
  std::map<std::string, double> totals;
  for (int n = first; n < first + count; ++n) {
    double total = 0;
    std::string name = "receipt_" + std::to_string(n) + ".pdf";
    write_pdf(folder / name, {generated_receipt(n, 3 + n % 5, &total)});
    totals[name] = total;
  }
  return totals;
}

void store_receipts_workflow(const fs::path& home, const std::string& id, const std::string& folder,
                             const std::string& book, const std::string& sheet) {
  Json workflow = {
      {"id", id},
      {"instruction", "Extract totals from PDFs in " + folder + " and save to Excel"},
      {"triggers", Json::array()},
      {"actions", Json::array({{{"type", "extract_pdf_totals"}, {"input_folder", folder}},
                               {{"type", "append_to_excel"},
                                {"file", book},
                                {"sheet", sheet},
                                {"columns", {"File", "Amount", "Currency", "Receipt Date"}},
                                {"use_previous_data", true}}})},
      {"created_by", "ai"},
      {"clarifications", Json::object()}};
  write_text(home / ".pavix" / "workflows" / (id + ".json"), to_stored_json(workflow));
}

Json workbook_rows(const fs::path& book, const std::string& sheet) {
  ProcessResult read = run_process({"/usr/bin/python3", "-c", R"PY(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])[sys.argv[2]]
print(json.dumps([list(r) for r in ws.iter_rows(values_only=True)], default=str))
)PY",
                                    book.string(), sheet});
  if (read.exit_code != 0)
    throw std::runtime_error("openpyxl cannot read the workbook: " + read.err);
  return Json::parse(read.out);
}

std::map<std::string, int> file_counts(const Json& rows) {
  std::map<std::string, int> counts;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].empty() || !rows[i][0].is_string()) continue;
    ++counts[rows[i][0].get<std::string>()];
  }
  return counts;
}

}  // namespace pavix::testing

// Documents from data rows as whole `pavix run` processes: 1,000 personalised one-page PDFs
// (create_personalized_pdfs), 1,000 certificates (generate_certificates) and 1,000 filled Word
// documents (fill_word_template) from one CSV file, on both processors and on one. Wall time and
// CPU time per document, and peak memory.
//
// The inputs are made once per bench run in a temporary HOME and removed at the end; set
// PAVIX_BENCH_ROWS to try another size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the row count from PAVIX_BENCH_ROWS, or uses 1000 if it is unset. The same value sizes the
// CSV and divides the reported figures, so the per-document numbers match the rows written.
// std::stoul throws on text that does not start with a number.
std::size_t row_count() {
  const char* rows = std::getenv("PAVIX_BENCH_ROWS");
  return rows ? std::stoul(rows) : 1000;
}

// Writes three inputs into data: people.csv (a header plus rows numbered 1 to rows, with CRLF line
// ends), an HTML page with {field} placeholders, and letter.docx. The three workflows built in
// bench_home read these files.
void write_inputs(const fs::path& data, std::size_t rows) {
  static const char* kNames[] = {"Ann Lee",   "Bob Stone",  "Chloé Martin",
                                 "Dev Patel", "Eve O'Neil", "Fumiko Sato"};
  std::ofstream csv(data / "people.csv", std::ios::binary);
  csv << "name,course,date,city,amount\r\n";
  for (std::size_t i = 1; i <= rows; ++i) {
    // Each field is derived from i. For i = 1 the row is "Bob Stone 1,Course 1,2025-02-11,City
    // 1,3.50". The month stays within 1 to 9, so the single "0" prefix always gives two digits,
    // and the day falls between 10 and 19.
    csv << kNames[i % 6] << ' ' << i << ",Course " << i % 17 << ",2025-0" << 1 + i % 9 << "-1"
        << i % 10 << ",City " << i % 31 << ',' << i * 3 << ".50\r\n";
  }
  std::ofstream(data / "page.html", std::ios::binary)
      << "<html><body>\n<h1>Dear {name},</h1>\n<p>Thank you for joining {course} on {date}.</p>\n"
         "<p>Your invoice from {city} comes to ${amount}.</p>\n<p>Kind regards,</p>\n"
         "<p>The team</p>\n</body></html>\n";
  // A letter with split tags, a header, and ten paragraphs of body text.
  std::string body;
  // Every run opens a w:t with xml:space="preserve". The first tag in each paragraph is cut across
  // two runs ("{{ na" and "me }}"), so filling it needs text joined from more than one run.
  const std::string w = "<w:r><w:t xml:space=\"preserve\">";
  for (int p = 0; p < 10; ++p) {
    body += "<w:p>" + w + "Dear {{ na</w:t></w:r>" + w + "me }}, about {{ course }} on " +
            "{{ date }} in {{ city }}: the amount is {{ amount }}.</w:t></w:r></w:p>";
  }
  // Python's zipfile builds the package: a content-types part, the body, a header holding {{ name
  // }}, and a 51,200-byte binary media part that is copied but never filled. The body goes in as
  // argv[2] and the output path as argv[1].
  const pavix::bench::Measured made = pavix::bench::run_program(
      {"/usr/bin/python3", "-c",
       "import sys, zipfile\n"
       "W = 'xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"'\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.writestr('[Content_Types].xml', '<?xml version=\"1.0\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>')\n"
       "    z.writestr('word/document.xml', '<w:document ' + W + '><w:body>' + sys.argv[2] + "
       "'</w:body></w:document>')\n"
       "    z.writestr('word/header1.xml', '<w:hdr ' + W + '><w:p><w:r><w:t>{{ name "
       "}}</w:t></w:r></w:p></w:hdr>')\n"
       "    z.writestr('word/media/logo.bin', bytes(range(256)) * 200)\n",
       (data / "letter.docx").string(), body},
      data, 0);
  // This runs inside bench_home's static initialiser, so the exception leaves the static unset and
  // escapes to the caller.
  if (made.exit_code != 0) throw std::runtime_error("cannot write the Word template");
}

// Builds the temporary home, its inputs and the three workflows on the first call, and returns the
// same path afterwards. Each workflow writes to its own output folder under the home.
const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = pavix::bench::make_home();
    const fs::path data = h / "data";
    fs::create_directories(data);
    write_inputs(data, row_count());
    // The id doubles as the instruction; each workflow has no triggers and a single action.
    auto workflow = [&](const char* id, pavix::Json action) {
      pavix::bench::write_workflow(h, {{"id", id},
                                       {"instruction", id},
                                       {"triggers", pavix::Json::array()},
                                       {"actions", {std::move(action)}}});
    };
    workflow("pdfs", {{"type", "create_personalized_pdfs"},
                      {"template_html", (data / "page.html").string()},
                      {"data_file", (data / "people.csv").string()},
                      {"output_folder", (h / "out_pdfs").string()}});
    workflow("certificates", {{"type", "generate_certificates"},
                              {"attendees_file", (data / "people.csv").string()},
                              {"output_folder", (h / "out_certificates").string()}});
    workflow("letters", {{"type", "fill_word_template"},
                         {"template_file", (data / "letter.docx").string()},
                         {"data_file", (data / "people.csv").string()},
                         {"output_folder", (h / "out_letters").string()}});
    return h;
  }();
  return home;
}

// Each iteration is one whole `pavix run` limited to cpus processors. A failed run still goes into
// runs, but SkipWithError marks the result.
void run_case(benchmark::State& state, const char* workflow, int cpus) {
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    pavix::bench::Measured m = pavix::bench::run_pavix(bench_home(), {"run", workflow}, cpus);
    if (m.exit_code != 0) state.SkipWithError("the run failed");
    runs.push_back(m);
  }
  // Passing the row count makes report give time and CPU per document, since one run makes
  // row_count() documents.
  pavix::bench::report(state, runs, static_cast<double>(row_count()));
}

void BM_PersonalizedPdfs(benchmark::State& state) {
  run_case(state, "pdfs", static_cast<int>(state.range(0)));
}
void BM_Certificates(benchmark::State& state) {
  run_case(state, "certificates", static_cast<int>(state.range(0)));
}
void BM_WordLetters(benchmark::State& state) {
  run_case(state, "letters", static_cast<int>(state.range(0)));
}

// Argument: the processors the run may use (0: all, 1: one).
void settings(benchmark::internal::Benchmark* b) {
  // Three real-time iterations per argument, so each benchmark runs twice: with Arg(0) on all
  // processors and with Arg(1) on one.
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(0)->Arg(1);
}

}  // namespace

BENCHMARK(BM_PersonalizedPdfs)->Apply(settings);
BENCHMARK(BM_Certificates)->Apply(settings);
BENCHMARK(BM_WordLetters)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If no benchmark ran, this call first builds the inputs and then removes them.
  fs::remove_all(bench_home());
}

#include "support/cli_runner.hpp"

#include "support/temp_home.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix::testing {

std::filesystem::path pavix_binary() {
  return PAVIX_BINARY_PATH;
}

CliRun run_pavix(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::string& input, const std::vector<std::string>& environment) {
  std::vector<std::string> argv{pavix_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.input = input;
  options.environment = {"HOME=" + home.string(),
                         "PAVIX_DEPLOYMENT_FILE=" + (home / "deployment.json").string()};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  options.timeout = std::chrono::seconds(60);
  options.working_dir = home;
  ProcessResult result = run_process(argv, options);
  return {result.exit_code, result.out, result.err};
}

void store_workflow(const std::filesystem::path& home, const std::string& id, const Json& actions) {
  write_text(home / ".pavix" / "workflows" / (id + ".json"),
             to_stored_json(Json{{"id", id}, {"instruction", "test"}, {"actions", actions}}));
}

}  // namespace pavix::testing

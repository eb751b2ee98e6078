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

pid_t find_run_process(const std::string& id) {
  const std::string wanted = pavix_binary().string() + '\0' + "run" + '\0' + id + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      if (read_text(entry.path() / "cmdline") == wanted) return std::stoi(name);
    } catch (const std::exception&) {
    }
  }
  return -1;
}

}  // namespace pavix::testing

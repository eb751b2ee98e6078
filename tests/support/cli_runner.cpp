/*
 * Runs the built pavix executable for tests, either to completion or in the background. run_pavix
 * and run_pavix_binary pass a temporary HOME, a deployment file inside it, that HOME as working
 * folder and a 60-second limit to the shared process runner, then return the exit code and both
 * outputs. SpawnedPavix forks and execs a copy whose output goes to a file in HOME; it can be
 * signalled, is reaped by wait(), and is killed on destruction if still running. Helpers also lay
 * out a copy of the program missing one module, write a workflow file, and find a running `pavix
 * run` through /proc.
 */
#include "support/cli_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "support/temp_home.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

// The test's own environment, copied into each spawned child.
extern char** environ;

namespace pavix::testing {

std::filesystem::path pavix_binary() {
  return PAVIX_BINARY_PATH;
}

std::filesystem::path pavix_binary_without_module(const std::filesystem::path& folder,
                                                  const std::string& module) {
  namespace fs = std::filesystem;
  // The copy mirrors the build's layout: the program in bin, its modules in lib/pavix.
  const fs::path bin = folder / "bin" / "pavix";
  const fs::path modules = folder / "lib" / "pavix";
  fs::create_directories(bin.parent_path());
  fs::create_directories(modules);
  fs::copy_file(pavix_binary(), bin, fs::copy_options::overwrite_existing);
  fs::permissions(bin, fs::perms(0755));
  // For a module "x", every file in the build's lib/pavix folder is copied except pavix_x.so.
  const std::string left_out = "pavix_" + module + ".so";
  for (const auto& entry : fs::directory_iterator(pavix_binary().parent_path() / "lib" / "pavix")) {
    if (entry.path().filename() == left_out) continue;
    fs::copy_file(entry.path(), modules / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
  return bin;
}

CliRun run_pavix(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::string& input, const std::vector<std::string>& environment) {
  return run_pavix_binary(pavix_binary(), home, args, input, environment);
}

CliRun run_pavix_binary(const std::filesystem::path& binary, const std::filesystem::path& home,
                        const std::vector<std::string>& args, const std::string& input,
                        const std::vector<std::string>& environment) {
  std::vector<std::string> argv{binary.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.input = input;
  // HOME and PAVIX_DEPLOYMENT_FILE come first; the caller's entries follow them.
  options.environment = {"HOME=" + home.string(),
                         "PAVIX_DEPLOYMENT_FILE=" + (home / "deployment.json").string()};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  options.timeout = std::chrono::seconds(60);
  options.working_dir = home;
  ProcessResult result = run_process(argv, options);
  return {result.exit_code, result.out, result.err};
}

SpawnedPavix::SpawnedPavix(const std::filesystem::path& home, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
  // Process id plus a counter gives each spawned process its own output file, even when several
  // share one home.
  static std::atomic<int> serial{0};
  output_ = home / (".spawned-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  std::vector<std::string> argv{pavix_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "PAVIX_DEPLOYMENT_FILE=" + (home / "deployment.json").string()};
  // Inherits the test's environment but leaves out its HOME and PAVIX_DEPLOYMENT_FILE, so the
  // child sees only the ones pointing into `home`.
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    if (!text.starts_with("HOME=") && !text.starts_with("PAVIX_DEPLOYMENT_FILE=")) {
      env.emplace_back(text);
    }
  }
  env.insert(env.end(), environment.begin(), environment.end());
  // Everything the child needs is prepared before the fork: it only redirects and execs.
  std::vector<char*> raw_argv, raw_env;
  // These pointers point into the strings of argv and env, which stay alive in this constructor
  // until after execve.
  for (auto& a : argv) raw_argv.push_back(a.data());
  raw_argv.push_back(nullptr);
  for (auto& e : env) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);
  // O_CLOEXEC keeps these descriptors from reaching the executed program, except as the copies
  // dup2 makes on 0, 1 and 2.
  int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Standard input is /dev/null, so a child that reads input sees end of file at once.
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) throw std::runtime_error("cannot prepare a spawned pavix");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // 126 when the folder change fails, 127 when execve fails: wait() then reports those codes.
    if (::chdir(home.c_str()) != 0) ::_exit(126);
    ::execve(raw_argv[0], raw_argv.data(), raw_env.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  // The parent's copies of both descriptors are closed before this check, so a failed fork leaks
  // neither.
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

SpawnedPavix::~SpawnedPavix() {
  // An exit code means the child was already reaped; otherwise a live child is killed and reaped
  // here.
  if (!exit_code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  std::error_code ec;
  std::filesystem::remove(output_, ec);
}

void SpawnedPavix::signal(int number) const {
  ::kill(pid_, number);
}

int SpawnedPavix::wait() {
  // The cached code keeps a second call from calling waitpid on a process already reaped.
  if (exit_code_) return *exit_code_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // A child ended by SIGKILL (signal 9) reports 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_code_;
}

std::string SpawnedPavix::output() const {
  return read_text(output_);
}

void store_workflow(const std::filesystem::path& home, const std::string& id, const Json& actions) {
  // The stored workflow has the given id, the instruction "test" and the given actions.
  write_text(home / ".pavix" / "workflows" / (id + ".json"),
             to_stored_json(Json{{"id", id}, {"instruction", "test"}, {"actions", actions}}));
}

pid_t find_run_process(const std::string& id) {
  // /proc/<pid>/cmdline holds each argument followed by a NUL byte, so this matches only "<binary>
  // run <id>" with no further arguments.
  const std::string wanted = pavix_binary().string() + '\0' + "run" + '\0' + id + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only folders named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      // A process that ends during the scan makes the read throw; it is skipped.
      if (read_text(entry.path() / "cmdline") == wanted) return std::stoi(name);
    } catch (const std::exception&) {
    }
  }
  return -1;
}

}  // namespace pavix::testing

// What the net module's tests share: a temporary HOME with its own deployment settings, a fake
// server on 127.0.0.1, handlers run with their terminal output captured, and the log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/action_handler.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"

namespace pavix {

using testing::has;

class NetTest : public ::testing::Test {
 protected:
  NetTest() {
    logger().reopen_for_testing();
    if (const char* file = std::getenv("PAVIX_DEPLOYMENT_FILE")) previous_deployment_ = file;
    ::setenv("PAVIX_DEPLOYMENT_FILE", (home.path() / "deployment.json").c_str(), 1);
  }
  ~NetTest() override {
    logger().reopen_for_testing();
    if (previous_deployment_.empty()) {
      ::unsetenv("PAVIX_DEPLOYMENT_FILE");
    } else {
      ::setenv("PAVIX_DEPLOYMENT_FILE", previous_deployment_.c_str(), 1);
    }
  }

  void deployment(const Json& settings) {
    testing::write_text(home.path() / "deployment.json", settings.dump(2));
  }

  // Runs the handler on the action (its previous-step context given or empty), keeping what it
  // printed in `out`.
  ActionResult run(HandlerFunction handler, const Json& action,
                   ActionContext context = ActionContext()) {
    StateManager state("net-test");
    ::testing::internal::CaptureStdout();
    ActionResult result = handler(ActionSettings(action), context, state);
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return result;
  }

  std::string log() const { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  testing::TempHome home;
  testing::FakeHttpServer server;
  std::string out;

 private:
  std::string previous_deployment_;
};

}  // namespace pavix

// system_info_report with what it reads made replaceable: the roots of /proc and /sys and the
// wait between the two processor samples, so that tests run it on fixture trees at once.
#pragma once

#include <chrono>
#include <functional>

#include "actions/files/system_figures.hpp"
#include "engine/action_handler.hpp"

namespace pavix {

struct SystemReportSources {
  SystemRoots roots;
  // Waits the given time between the two samples; returns true when the run was stopped
  // meanwhile (wait_unless_stopped by default, which Ctrl-C and the daemon's stop wake at once).
  std::function<bool(std::chrono::milliseconds)> wait;
};

// The live sources: /proc, /sys and wait_unless_stopped.
SystemReportSources live_system_sources();

ActionResult system_info_report_from(const ActionSettings& settings,
                                     const SystemReportSources& sources);

}  // namespace pavix

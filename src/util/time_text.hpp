// Local-time texts: stored timestamps, log stamps and the compact stamps of ids.
#pragma once

#include <chrono>
#include <string>

namespace pavix {

using Clock = std::chrono::system_clock;

// ISO 8601 local time without a zone, "YYYY-MM-DDTHH:MM:SS.ffffff"; the fraction is left out
// when the microseconds are exactly zero.
std::string iso_local(Clock::time_point when);
std::string iso_now();

// "YYYY-MM-DD HH:MM:SS,mmm", the stamp of a log entry.
std::string log_stamp(Clock::time_point when);

// strftime of local time, e.g. "%Y%m%d_%H%M%S".
std::string local_strftime(Clock::time_point when, const char* format);

}  // namespace pavix

// Putting an action's output file in place. Where the output lands (a symbolic link is
// written through, a read-only file refused), and the commit that makes the inputs an action
// consumed count as processed exactly when its output holds them, whatever moment the process
// dies at (StateManager: pending marks and output intents). Every action that writes a file
// out of the previous step's records commits it through commit_output.
#pragma once

#include <filesystem>

namespace pavix {

class AtomicFileWriter;
class StateManager;

// The file an output meant for `requested` is written to: the final target of a symbolic link
// (the link stays, the file it points to gets the content, in its own folder), else the path
// itself. Throws pavix::Error when the file exists and is read-only (unless `writing` is false:
// a caller that may end up writing nothing).
std::filesystem::path output_target(const std::filesystem::path& requested, bool writing = true);

// Syncs the writer's temporary file, journals the intent to put it in place when the running
// action consumes pending marks, and renames it over its target. Throws pavix::Error when the
// output cannot be put in place or the intent cannot be journaled; the target is then
// unchanged and the marks will be dropped.
void commit_output(StateManager& state, AtomicFileWriter& writer);

}  // namespace pavix

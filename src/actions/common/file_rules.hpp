// The rules every file action shares: how a clashing name is made free, and moves and copies
// that never replace an existing file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/errors.hpp"

namespace pavix {

class AtomicFileWriter;
class StateManager;

// A move that could not be recorded for undo, and so was not made. Every later move of the run
// would meet the same: a file loop ends at it.
struct UndoRecordError : Error {
  using Error::Error;
};

// The last suffix of a file name with its dot ("backup.tar.gz": ".gz"); empty when there is
// none, for a name that starts with its only dot (".bashrc") and for a name ending in a dot.
std::string last_suffix(std::string_view name);

// Whether two paths name one file: the same path once made absolute, or the same existing file
// by another name (a link, a hard link).
bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// `<stem>_<n><ext>` for n = 1, 2, ... in the target's folder, the first that does not exist;
// the target itself when it is free. <ext> is the last suffix only ("backup.tar_1.gz"), and a
// name that starts with its only dot has none (".bashrc_1").
std::filesystem::path free_name(const std::filesystem::path& target);

// Moves `source` to `target` without ever replacing an existing file: when `target` is taken
// (also by a race), the next free name is claimed. Across file systems the file is copied with
// its permission bits and timestamps into a hidden temporary file in the target's folder,
// synced, renamed into place, and only then the source removed, so the target's name never
// holds part of a file; a partial copy is removed on failure. Returns the path the file arrived
// at. Throws pavix::Error.
std::filesystem::path move_file_no_replace(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// move_file_no_replace, with the move recorded in the running execution's file operations so
// that `pavix undo` can put the file back. Every action that moves a user's file moves it so:
// the move is journaled as an intent before the rename and confirmed after it
// (StateManager::record_move_intent), so that a run ended at any point leaves no move
// unrecorded. Throws UndoRecordError, having moved nothing, when the intent cannot be journaled.
std::filesystem::path move_for_undo(StateManager& state, const std::filesystem::path& source,
                                    const std::filesystem::path& target);

// Puts the writer's file in place at its target, or under the next free name when that is
// taken (also by a race): a new output that never replaces a file. Returns where it landed.
std::filesystem::path commit_to_free_name(AtomicFileWriter& writer);

// Moves `source` to `target`, replacing whatever file or link holds that name (a link is
// replaced, never written through). Across file systems the file is copied into a hidden
// temporary file beside the target, synced, renamed over it, then the source removed. Throws
// pavix::Error.
void move_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target);

// move_file_replacing, recorded for undo like move_for_undo. Returns `target`.
std::filesystem::path move_replacing_for_undo(StateManager& state,
                                              const std::filesystem::path& source,
                                              const std::filesystem::path& target);

// Moves `source` to exactly `target` unless something exists there; returns false (nothing
// changed) when the name is taken. Across file systems as move_file_no_replace.
bool move_file_if_free(const std::filesystem::path& source, const std::filesystem::path& target);

// The system calls a move of one file makes. Tests replace them to play file systems that have
// neither no-replace renames nor hard links (FAT) and failures no disk makes on demand.
struct MoveSystemCalls {
  int (*rename_noreplace)(const char* from, const char* to);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
};
MoveSystemCalls& move_system_calls();

// Writes the whole of the open file `in` into the open file `out`, with copy_file_range where
// the file systems allow it. `source` and `target` name the two in errors. Throws pavix::Error.
void copy_file_contents(int in, int out, const std::filesystem::path& source,
                        const std::filesystem::path& target);

// Makes the move of `source` to `destination` that `move` carries out (returning false, having
// moved nothing, when the name is taken) recorded for undo as move_for_undo's are: journaled
// before, confirmed after; outside a run it only moves. For what moves otherwise than a file
// (a folder). Returns what `move` returned; throws UndoRecordError, having moved nothing, when
// the move cannot be journaled.
bool move_recorded_for_undo(StateManager& state, const std::filesystem::path& source,
                            const std::filesystem::path& destination,
                            const std::function<bool()>& move);

// Copies data, permission bits and access/modification times to a free name at or after
// `target` (never replacing a file). Returns the path of the copy. Throws pavix::Error.
std::filesystem::path copy_file_no_replace(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// Copies the regular file `source` (a link, a FIFO or a device is refused, never opened through)
// into the folder open as `folder_fd` under `name`: the copy, with its data, permission bits and
// times, is made in a hidden temporary file in that folder and renamed into place, so the name
// only ever holds a whole file. With `replace`, whatever holds the name is replaced in that one
// rename (a link is replaced, never written through); without it nothing is replaced and false
// is returned when the name is taken. `target` names the result in messages. The temporary file
// is named `temporary` when given (else a fresh random name); with `sync` its data reaches the
// disk before the rename. Throws pavix::Error; the temporary file is removed on failure.
bool copy_file_into(const std::filesystem::path& source, int folder_fd, const std::string& name,
                    bool replace, const std::filesystem::path& target,
                    const std::string& temporary = {}, bool sync = false);

// Replaces `target` with a copy of `source` (copy_file_into the target's folder, replacing).
void copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace pavix

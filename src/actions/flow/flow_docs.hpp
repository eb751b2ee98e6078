// Planner documentation of the flow-control actions (logging, folder watching, conditions, chained
// workflows, batch processing): per type its description line, free text and a full example
// settings object, from which the planner's catalogue entry is cut. Included by the catalogue.
#pragma once

#include <string_view>

namespace pavix::actions::docs {

// clang-format off
inline constexpr std::string_view watch_folder = R"DOC(List the files of a folder that this workflow has not processed yet

Nothing is marked as processed here, so the same files are listed again next time unless a later
step marks them. The paths go to the next step under files.

    {
        "type": "watch_folder",
        "folder": "~/Downloads",  # optional, default "~/Documents"
        "pattern": "*.pdf"  # optional, default "*"; one pattern, in the folder itself
    }
)DOC";

// Text for log_message: the first line is the description, then free text, then an example object
// whose # notes give each setting's status and default. The level is lowercased before it is
// matched, so "Warning" logs at warning too. The message also appears in the result's text after
// "Logged message: ".
inline constexpr std::string_view log_message = R"DOC(Write a message to the log at a chosen level

The message goes to the log file only; nothing is printed. Any level other than the four
below logs at info.

    {
        "type": "log_message",
        "message": "Backup finished",
        "level": "info"  # optional, default "info"; debug, info, warning or error
    }
)DOC";

// Text for watch_folder_trigger. Its default folder is ~/Downloads, unlike watch_folder's
// ~/Documents. interval_seconds may be 0 and is rounded to whole milliseconds. max_runs counts
// only polls that found a new file, so polls that find nothing never end the watch.
inline constexpr std::string_view watch_folder_trigger = R"DOC(Poll a folder and mark new files as processed until stopped

Blocks the run while it watches; with max_runs 0 until the process is interrupted. It starts no
other workflow.

    {
        "type": "watch_folder_trigger",
        "folder": "~/Downloads",  # optional, default "~/Downloads"
        "file_pattern": "*.pdf",  # optional, default "*"; one pattern, in the folder itself
        "interval_seconds": 60,  # optional, default 60; pause between polls
        "max_runs": 1  # optional, default 0 (no limit); stop after this many polls that found new files
    }
)DOC";

// Text for conditional_action; its if_true list holds one action written as a workflow action
// would be.
inline constexpr std::string_view conditional_action = R"DOC(Run one of two action lists depending on a test of the previous result

The test reads one field of the previous step's data. ==, != compare exactly; >, <, >=, <=
compare numbers; contains looks for the value in the field's text. The chosen actions run one
after another, without previous data.

    {
        "type": "conditional_action",
        "condition": {"field": "disk_percent_used", "operator": ">", "value": 80},  # required; field of the previous step's data, operator ==, !=, >, <, >=, <= or contains, value; also "if_true" and "if_false": lists of actions written like workflow actions
        "if_true": [{"type": "send_email", "to": "you@example.com", "subject": "Disk almost full"}],  # optional, default []; actions run when the test holds
        "if_false": []  # optional, default []; actions run when it does not
    }
)DOC";

// Text for chain_workflow; the example names the stored workflow by its id, and condition refers
// to how the previous action of this workflow ended.
inline constexpr std::string_view chain_workflow = R"DOC(Run another stored workflow from within this one

The other workflow runs in full, with its own state; a failed chained run fails this action.

    {
        "type": "chain_workflow",
        "workflow_id": "weekly-backup",
        "condition": "on_success",  # optional, default "on_success"; on_success, on_failure (of the previous action) or always
        "pass_data": false  # optional, default false; hand the previous action's result to the chained run
    }
)DOC";

// Text for parallel_process. In the code, max_workers must be at least 1, and a value above 1024
// still starts only 1024 workers. width and height must lie between 1 and 1,000,000. Any operation
// other than resize reports each file as failed with "Operation not supported".
inline constexpr std::string_view parallel_process = R"DOC(Apply an operation to many files in parallel

Only the operation resize changes files: each image is resized to exactly the given width and
height and saved over the original.

    {
        "type": "parallel_process",
        "input_folder": "~/Pictures/Export",
        "operation": "resize",  # required; resize is the only operation that changes files
        "file_pattern": "*.jpg,*.png",  # optional, default "*"; comma-separated patterns, in the folder itself
        "max_workers": 4,  # optional, default the number of processors
        "operation_params": {"width": 800, "height": 600}  # optional, default width 800 and height 600
    }
)DOC";

// Text for batch_process; output_folder matters only to copy, and batch_size sets how many files
// make up one batch.
inline constexpr std::string_view batch_process = R"DOC(Apply an operation to files in batches

Only the operation copy does work: it copies each file into output_folder, replacing a file of
the same name.

    {
        "type": "batch_process",
        "input_folder": "~/Documents/Reports",
        "operation": "copy",  # required; copy is the only operation that does work
        "output_folder": "~/Backups/Reports",  # optional, default none; where copy puts the files
        "file_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns, in the folder itself
        "batch_size": 100  # optional, default 100; files per batch
    }
)DOC";

// Text for resume_on_failure; workflows that keep the default checkpoint path all read and extend
// the same record.
inline constexpr std::string_view resume_on_failure = R"DOC(Apply an operation to files with a checkpoint so that a later run resumes

Records every entry of the folder in the checkpoint without changing it; a later run skips what
the checkpoint holds. The checkpoint is never cleared.

    {
        "type": "resume_on_failure",
        "input_folder": "~/Documents/Inbox",
        "operation": "record",  # required; a label, the files are not changed
        "checkpoint_file": "~/.pavix/inbox_checkpoint.json"  # optional, default "~/.pavix/checkpoint.json", shared by all workflows that keep it
    }
)DOC";

// Text for process_by_priority. The code sorts stably, so files with equal keys keep the listing
// order. A priority_by other than size, date or name leaves the listing order unchanged, and any
// priority_order other than desc sorts ascending. A folder without files fails.
inline constexpr std::string_view process_by_priority = R"DOC(Apply an operation to files in order of size, date or name

Lists the files lying directly in the folder in the chosen order without changing them.

    {
        "type": "process_by_priority",
        "input_folder": "~/Downloads",
        "operation": "list",  # required; a label, the files are not changed
        "priority_by": "size",  # optional, default "size"; size, date or name
        "priority_order": "desc"  # optional, default "desc"; desc, or asc for ascending
    }
)DOC";

// Text for throttle_cpu. While the load sampled over 100 ms is above the limit, the walk waits in
// 500 ms steps. A stop before the last file fails the action.
inline constexpr std::string_view throttle_cpu = R"DOC(Apply an operation to files with pauses that limit processor use

Walks the files lying directly in the folder without changing them, waiting while the processor
is busier than the limit.

    {
        "type": "throttle_cpu",
        "input_folder": "~/Videos",
        "operation": "scan",  # required; a label, the files are not changed
        "cpu_limit": 50,  # optional, default 50; percent of the whole processor
        "delay_ms": 100  # optional, default 100; pause after each file
    }
)DOC";

// Text for process_large_files. chunk_size_mb times 1,048,576 is used as a count of characters,
// not bytes. The output receives the text with every CR LF and lone CR turned into LF. It is
// replaced only after the whole input was read, and naming the input file as the output fails.
inline constexpr std::string_view process_large_files = R"DOC(Process one large file in chunks

Reads a UTF-8 text file chunk by chunk and, with output_file, writes the text there.

    {
        "type": "process_large_files",
        "input_file": "~/Data/server.log",
        "operation": "copy",  # required; a label; the text is copied to output_file when one is given
        "chunk_size_mb": 100,  # optional, default 100
        "output_file": "~/Data/server_copy.log"  # optional, default none; receives the text
    }
)DOC";

// clang-format on

}  // namespace pavix::actions::docs

// Planner documentation of the file and folder actions (transfer, organising, duplicates and
// search, restructuring, archives and backups, encryption, disk reports, AI organisation): per type
// its description line, free text and a full example settings object, from which the planner's
// catalogue entry is cut. Included by the catalogue.
#pragma once

#include <string_view>

namespace pavix::actions::docs {

// clang-format off
inline constexpr std::string_view move_to_trash = R"DOC(Move files that were not accessed, not modified or created longer ago than a number of days into the system trash, with a dry-run mode

Only the entries lying directly in the folder are examined. Files go to the desktop trash, from
which the user can restore them; nothing is deleted permanently.

    {
        "type": "move_to_trash",
        "folder": "~/Downloads",  # optional, default "~/Downloads"; its direct entries only
        "criteria": "not_accessed",  # optional, default "not_accessed"; not_accessed, not_modified or older_than (created)
        "days": 90,  # optional, default 365
        "file_pattern": "*.zip",  # optional, default "*"; one pattern (no comma list)
        "dry_run": false  # optional, default false; only list what would be moved
    }
)DOC";

inline constexpr std::string_view move_files = R"DOC(Move files matching a pattern (or the previous step's files) into a destination folder, recording each move for undo

The source folder is searched with all its sub-folders; the files arrive side by side in the
destination (the sub-folder structure is not kept). A name that is taken gets _1, _2 and so on;
no file is ever replaced. "pavix undo" moves the files back.

    {
        "type": "move_files",
        "source_folder": "~/Downloads",  # optional, default "~/Downloads"; searched with its sub-folders
        "destination_folder": "~/Documents/PDFs",  # optional, default "~/Documents"
        "file_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns such as "*.png,*.jpg"
        "create_destination": true,  # optional, default true; create the destination when missing
        "use_previous_data": false  # optional, default false; move the previous step's files instead of searching
    }
)DOC";

// The defaults differ from move_files (source ~/Documents, destination ~/Backups), so editing one
// entry does not carry over to the other. The example's "*.xlsx,*.pdf" is two patterns, and a file
// matching either is copied once.
inline constexpr std::string_view copy_files = R"DOC(Copy files matching a pattern (or the previous step's files) into a destination folder, keeping their timestamps and permission bits

The source folder is searched with all its sub-folders; the copies arrive side by side in the
destination. A name that is taken gets _1, _2 and so on; no file is ever replaced.

    {
        "type": "copy_files",
        "source_folder": "~/Documents/Reports",  # optional, default "~/Documents"; searched with its sub-folders
        "destination_folder": "~/Backups/Reports",  # optional, default "~/Backups"
        "file_pattern": "*.xlsx,*.pdf",  # optional, default "*"; comma-separated patterns
        "create_destination": true,  # optional, default true; create the destination when missing
        "use_previous_data": false  # optional, default false; copy the previous step's files instead of searching
    }
)DOC";

inline constexpr std::string_view rename_files = R"DOC(Replace a piece of text in file names, with a preview mode

The text is found case-sensitively anywhere in the name, extension included, and every
occurrence is replaced. A new name that is taken gets _1, _2 and so on.

    {
        "type": "rename_files",
        "folder": "~/Pictures/Holiday",  # optional, default "~/Documents"; searched with its sub-folders
        "find": "IMG_",
        "replace": "holiday_",  # optional, default ""; an empty text removes the found text
        "file_pattern": "*.jpg",  # optional, default "*"; comma-separated patterns
        "preview": false,  # optional, default false; only report the new names
        "use_previous_data": false  # optional, default false; rename the previous step's files
    }
)DOC";

// With the default "YYYY/MM" and date_source "modified", a file last modified in March 2024 goes
// to <source>/2024/03. With "YYYY/MM-Name" it goes to 2024/03-March instead. A file that is
// already in that folder is not moved.
inline constexpr std::string_view organize_by_date = R"DOC(File files into year/month (or year/month/day) folders by their modification, creation or access date

The date folders are made inside the source folder (inside each file's own folder for the
previous step's files). The source folder is searched with all its sub-folders. A name that is
taken gets _1, _2 and so on; files already in their date folder stay. Moves can be undone.

    {
        "type": "organize_by_date",
        "source_folder": "~/Pictures/Camera",  # optional, default "~/Documents"; searched with its sub-folders
        "file_pattern": "*.jpg,*.png",  # optional, default "*"; comma-separated patterns
        "format": "YYYY/MM",  # optional, default "YYYY/MM"; YYYY/MM, YYYY/MM-Name (2024/03-March) or YYYY-MM-DD (year/month/day folders)
        "date_source": "modified",  # optional, default "modified"; modified, created or accessed
        "move": true,  # optional, default true; false copies
        "use_previous_data": false  # optional, default false; file the previous step's files
    }
)DOC";

// Because a custom "categories" table replaces the built-in one entirely, the example's table
// (Images and Documents only) leaves a .mp4 file where it is. Comparison is in lower case, so
// PHOTO.JPG still matches ".jpg".
inline constexpr std::string_view organize_by_type = R"DOC(File files into category folders by extension, with an optional custom category table

Default categories: Images, Documents, Spreadsheets, Presentations, Videos, Audio, Archives and
Code. Extensions are compared in lower case and written with their dot. Files of no category
stay where they are, and so do files already in their category folder. A name that is taken
gets _1, _2 and so on. Moves can be undone.

    {
        "type": "organize_by_type",
        "source_folder": "~/Downloads",  # optional, default "~/Downloads"; its whole tree is sorted
        "destination_folder": "~/Documents/Sorted",  # optional, default the source folder; where the category folders go
        "move": true,  # optional, default true; false copies
        "use_previous_data": false,  # optional, default false; sort the previous step's files
        "categories": {"Images": [".jpg", ".png"], "Documents": [".pdf", ".docx"]}  # optional, default the built-in table; replaces it entirely
    }
)DOC";

// "At least" makes the boundary inclusive. With the default 100, a file of exactly 100 MB goes to
// Large_Files and one of 99.9 MB goes to Regular_Files.
inline constexpr std::string_view organize_by_size = R"DOC(Split files into a large-files folder and a regular-files folder at a size threshold

Files of at least the threshold go to Large_Files, all others to Regular_Files, both made inside
the source folder. A name that is taken gets _1, _2 and so on. Moves can be undone.

    {
        "type": "organize_by_size",
        "source_folder": "~/Downloads",  # optional, default "~/Downloads"; its whole tree is sorted
        "size_threshold_mb": 100,  # optional, default 100; files of at least this size are large
        "move": true,  # optional, default true; false copies
        "use_previous_data": false  # optional, default false; sort the previous step's files
    }
)DOC";

// The first pattern in the order written wins. Invoice_q1_report_a.pdf matches both "Invoice_*"
// and "*_report_*" and goes to Invoices because that key is written first. "patterns" is the only
// key without a default.
inline constexpr std::string_view organize_by_name_pattern = R"DOC(File files into named folders by matching their names against wildcard patterns

Patterns are shell wildcards matched case-sensitively against file names; the first matching
pattern, in the order written, chooses the folder. Files matching none stay where they are. A
name that is taken gets _1, _2 and so on. Moves can be undone.

    {
        "type": "organize_by_name_pattern",
        "source_folder": "~/Documents",  # optional, default "~/Documents"; its whole tree is sorted
        "move": true,  # optional, default true; false copies
        "use_previous_data": false,  # optional, default false; sort the previous step's files
        "patterns": {"Invoices": "Invoice_*", "Reports": "*_report_*"}
    }
)DOC";

// The default action is list_only, so nothing moves until "trash" is given. In a group of three
// identical files with keep "oldest", the two newer ones go to the trash and the oldest stays.
inline constexpr std::string_view deduplicate_files = R"DOC(Find files with identical content and list them or move all but one of each group to the trash

Files are compared by MD5 digest. The folder is searched with all its sub-folders. Removed
duplicates go to the desktop trash, from which the user can restore them.

    {
        "type": "deduplicate_files",
        "folder": "~/Pictures",  # optional, default "~/Documents"; searched with its sub-folders
        "file_pattern": "*.jpg,*.png",  # optional, default "*"; comma-separated patterns
        "action": "trash",  # optional, default "list_only"; list_only or trash
        "keep": "oldest",  # optional, default "oldest"; oldest or newest, the file of each group that stays
        "use_previous_data": false  # optional, default false; check the previous step's files
    }
)DOC";

// Unlike the move and copy entries, an existing output_file is replaced. Folder contents keep the
// folder's own name as their top level, so ~/Documents/Project/src/a.txt is stored as
// Project/src/a.txt. file_pattern takes a single pattern, not a comma list.
inline constexpr std::string_view compress_files = R"DOC(Pack a file, a folder or the previous step's files into a zip, tar or tar.gz archive

Files of a folder are stored under the folder's own name (Project/src/a.txt); single files and
the previous step's files under their bare names.

    {
        "type": "compress_files",
        "source": "~/Documents/Project",  # optional, default "~/Documents"; a file or a folder
        "format": "zip",  # optional, default "zip"; zip, tar or tar.gz
        "file_pattern": "*",  # optional, default "*"; one pattern for the files of a folder
        "top_level_only": false,  # optional, default false; only the files lying directly in the folder
        "use_previous_data": false,  # optional, default false; pack the previous step's files
        "output_file": "~/Archives/project_{date}.zip"  # optional, default "~/archive.zip"; replaced when it exists; {date} and {time} are filled in
    }
)DOC";

// archive_file becomes required only when use_previous_data is false. With previous data, only the
// first handed-on file is unpacked, and any others are ignored. The destination defaults to the
// archive's own folder.
inline constexpr std::string_view extract_archive = R"DOC(Unpack a zip or tar archive into a folder

Reads .zip, .tar, .tar.gz, .tgz, .tar.bz2 and .tar.xz archives. No member is written outside
the destination, through a link, or as a device; a bomb stops before the disk fills.

    {
        "type": "extract_archive",
        "archive_file": "~/Downloads/photos.zip",  # required unless use_previous_data is true
        "destination": "~/Pictures",  # optional, default the archive's own folder
        "create_folder": true,  # optional, default true; unpack into a sub-folder named after the archive
        "use_previous_data": false  # optional, default false; unpack the previous step's first file
    }
)DOC";

// Because a backup of the same name is never replaced, the stamp sets how often a run can produce
// something new. With YYYY-MM-DD, a second run on the same day finds the name taken. With
// YYYY-MM-DD_HH-MM, that happens only within the same minute.
inline constexpr std::string_view backup_folder = R"DOC(Copy a folder, or zip it, into a backup location under a dated name

The backup is named after the folder and the date, such as Documents_2025-01-15; an existing
backup of the same name is never replaced, so with the default stamp back up at most once a day.

    {
        "type": "backup_folder",
        "source_folder": "~/Documents",  # optional, default "~/Documents"
        "backup_location": "~/Backups",  # optional, default "~/Backups"
        "compression": true,  # optional, default false; true writes a zip archive instead of a folder copy
        "timestamp_format": "YYYY-MM-DD_HH-MM"  # optional, default "YYYY-MM-DD"; YYYY-MM-DD or YYYY-MM-DD_HH-MM
    }
)DOC";

// The records carry path and file fields, which previous_data_files in file_rules.hpp accepts when
// a later step sets use_previous_data. Depth counts from the folder: max_depth 1 keeps only direct
// children, and recursive false has the same reach.
inline constexpr std::string_view find_files = R"DOC(Search a folder by name pattern, size, modification age and depth, returning file records for the next step

The usual first step: the records (file, path, size_mb, extension, modified, ...) go to the next
step, which takes them with use_previous_data. Nothing is printed or changed.

    {
        "type": "find_files",
        "folder": "~/Documents",  # optional, default "~/Documents"
        "name_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns
        "min_size_mb": 1,  # optional, default none
        "max_size_mb": 500,  # optional, default none
        "modified_within_days": 30,  # optional, default none
        "recursive": true,  # optional, default true; false searches the folder itself only
        "max_depth": 3,  # optional, default none; 1 = direct children only
        "exclude_hidden": true,  # optional, default false; skip names beginning with a dot
        "exclude_system": true,  # optional, default false; skip Library, Applications, .cache, .ssh and the like
        "sort_by": "size",  # optional, default none; size (largest first), name or modified (newest first)
        "limit": 50  # optional, default none; at most this many files
    }
)DOC";

// Each entry is taken relative to base_path, and missing parents are created too. So
// "src/components" also creates src, and listing "src" again later changes nothing because
// existing folders are left as they are.
inline constexpr std::string_view create_folder_structure = R"DOC(Create a list of (nested) folders under a base folder

Missing parent folders are created too; existing folders are left as they are.

    {
        "type": "create_folder_structure",
        "base_path": "~/Documents/Projects/Website",  # optional, default "~/Documents"
        "structure": ["src/components", "src/styles", "docs", "assets/images"]
    }
)DOC";

// The default duplicate handling here is skip, while flatten_hierarchy defaults to rename. A taken
// name becomes name_1.ext under rename. A source folder is removed after moving only if nothing at
// all remains in it, so a single skipped file keeps it.
inline constexpr std::string_view merge_folders = R"DOC(Merge two or more folder trees into one destination, keeping their inner structure

Files keep their path relative to their source folder. When moving (recorded for undo), each
source folder is removed afterwards if nothing at all is left in it.

    {
        "type": "merge_folders",
        "source_folders": ["~/Documents/Old Laptop", "~/Documents/Desktop Backup"],
        "destination_folder": "~/Documents/Merged",  # optional, default "~/Documents/Merged"
        "move": false,  # optional, default false; true moves instead of copying
        "handle_duplicates": "rename"  # optional, default "skip"; skip, rename (name_1.ext) or overwrite
    }
)DOC";

// remove_empty_folders has effect only in place, that is when destination_folder is absent and
// defaults to the source folder. Flattening ~/Pictures/Imports/a/b/x.jpg in place leaves
// ~/Pictures/Imports/x.jpg and removes a and b once they are empty.
inline constexpr std::string_view flatten_hierarchy = R"DOC(Move every file of a tree to one level, in the tree's top folder or in another folder

Flattening in place moves the nested files up into the top folder and removes the emptied
sub-folders. Moves are recorded for undo.

    {
        "type": "flatten_hierarchy",
        "source_folder": "~/Pictures/Imports",  # optional, default "~/Documents"
        "destination_folder": "~/Pictures/All Imports",  # optional, default the source folder (flatten in place)
        "handle_duplicates": "rename",  # optional, default "rename"; rename (name_1.ext), skip or overwrite
        "remove_empty_folders": true  # optional, default true; only when flattening in place
    }
)DOC";

// This is one of the few entries that deletes permanently rather than to the trash, and only with
// delete_extra true. A destination file is copied over again only when update_existing is true and
// the source copy is newer.
inline constexpr std::string_view sync_folders = R"DOC(Make a destination tree a one-way copy of a source tree

New files are copied, files newer in the source are copied again; the source is never changed.
With delete_extra, destination files that the source lacks are deleted permanently. Symbolic
links are not followed; one folder may not lie inside the other.

    {
        "type": "sync_folders",
        "source_folder": "~/Documents/Projects",  # optional, default "~/Documents"
        "destination_folder": "~/Backups/Projects",  # optional, default "~/Backups"
        "delete_extra": false,  # optional, default false; permanently delete destination files the source lacks
        "update_existing": true  # optional, default true; copy again files that are newer in the source
    }
)DOC";

// The documented default for min_size_mb is 1, while the example uses 100. With top_n 10, up to
// ten folders and ten files are listed. disk_free_gb and disk_percent_used are named so that a
// conditional_action can test them.
inline constexpr std::string_view analyze_disk_space = R"DOC(Report volume usage and the largest folders and files directly inside a folder

The data holds disk_free_gb and disk_percent_used (for a following conditional_action) and the
largest items as records under data. Measuring a home folder may take a while.

    {
        "type": "analyze_disk_space",
        "folder": "~",  # optional, default the home folder
        "top_n": 10,  # optional, default 10; number of folders and of files listed
        "include_subdirs": true,  # optional, default true; also measure the direct sub-folders
        "min_size_mb": 100  # optional, default 1; smallest size listed
    }
)DOC";

// The run takes at least one second, so workflows that chain it should allow for that. Process
// listing is off by default, and top_n_processes matters only when include_processes is true.
inline constexpr std::string_view system_info_report = R"DOC(Report platform, processor, memory, disk, network and process figures

The data holds one row per figure (category, metric, value) under data, ready for a spreadsheet
or an e-mail step. Takes at least one second.

    {
        "type": "system_info_report",
        "include_processes": true,  # optional, default false; also list the busiest processes
        "top_n_processes": 5  # optional, default 5
    }
)DOC";

// password is the only key without a default. The example's output folder shows the default
// naming: input ~/Documents/Private gives ~/Documents/Private_encrypted. Since no action decrypts,
// losing the password leaves the .enc files unreadable through this program. pattern takes one
// pattern only.
inline constexpr std::string_view encrypt_files = R"DOC(Encrypt the files of a folder (or the previous step's files) with a password into `.enc` files in an output folder

Each file becomes NAME.enc (a Fernet token, key derived from the password); the originals are
left untouched. There is no decrypting action, so the password must be kept.

    {
        "type": "encrypt_files",
        "input_folder": "~/Documents/Private",  # optional, default the working folder; its direct files
        "password": "YOUR_PASSWORD",
        "output_folder": "~/Documents/Private_encrypted",  # optional, default a sibling folder named after the input folder plus _encrypted
        "pattern": "*",  # optional, default "*"; one pattern (no comma list)
        "use_previous_data": false  # optional, default false; encrypt the previous step's files
    }
)DOC";

// file_path is the only key and has no default, so the example object is also the smallest valid
// one. It may name a folder as well as a file.
inline constexpr std::string_view get_file_info = R"DOC(Report the metadata of one file or folder

Returns name, path, size, created, modified and accessed times, permissions and extension.

    {
        "type": "get_file_info",
        "file_path": "~/Documents/report.pdf"
    }
)DOC";

// The algorithm defaults to sha256, and the four listed names are the only documented choices. The
// digest comes back as lower-case hex under the key hash, which a later step can compare directly.
inline constexpr std::string_view hash_file = R"DOC(Compute the digest of one file

The digest is printed and returned in lower-case hex under hash.

    {
        "type": "hash_file",
        "file_path": "~/Downloads/installer.iso",
        "algorithm": "sha256"  # optional, default "sha256"; md5, sha1, sha256 or sha512
    }
)DOC";

// dry_run defaults to true, so a run shows only the plan until false is set explicitly. At most
// max_files files are considered (100 by default). exclude_pattern accepts a comma list, unlike
// the single-pattern keys of move_to_trash and encrypt_files.
inline constexpr std::string_view ai_organize_files = R"DOC(Ask the AI service for a folder structure that serves a stated goal and move the files of one folder into it

Needs the Anthropic API key (pavix configure). Only the files lying directly in the folder are
organised, into sub-folders of it; no file is replaced. Without dry_run false only the plan is shown.

    {
        "type": "ai_organize_files",
        "source_folder": "~/Downloads",
        "organization_goal": "separate work and personal files",  # optional, default "organize files into logical categories"
        "dry_run": false,  # optional, default true; true only shows the plan
        "create_folders": true,  # optional, default true; create the planned folders
        "max_files": 100,  # optional, default 100; at most this many files
        "exclude_pattern": "*.tmp,*.part"  # optional, default none; comma-separated patterns of files to leave alone
    }
)DOC";

// With sidecar storage, ~/Documents/contract.pdf gets the hidden file
// ~/Documents/.contract.pdf.tags.json beside it. Tags are added rather than replaced, so tagging
// with "work" twice adds to the same set. use_previous_data adds the previous step's files to the
// listed ones.
inline constexpr std::string_view tag_files = R"DOC(Attach tags to files in hidden sidecar files

Each file gets a hidden .NAME.tags.json beside it holding its tags (or, with storage xattr, the
desktop's user.xdg.tags attribute); tagging again adds to them.

    {
        "type": "tag_files",
        "files": ["~/Documents/contract.pdf", "~/Documents/invoice_march.pdf"],
        "tags": ["work", "2024"],
        "storage": "sidecar",  # optional, default "sidecar"; or "xattr" (extended attribute user.xdg.tags)
        "use_previous_data": false  # optional, default false; also tags the previous step's files, and lets entries of files be records with a path
    }
)DOC";

// At most 50 files are checked with one request each, so a run sends up to 50 requests and larger
// trees are covered only in part. Scores below similarity_threshold (0.7 by default) are dropped
// before max_results limits the list.
inline constexpr std::string_view find_similar_files = R"DOC(Score how similar each file of a tree is to a reference file with the AI service

Needs the Anthropic API key (pavix configure). Reads text and PDF files; sends one short request
per file for at most 50 files.

    {
        "type": "find_similar_files",
        "reference_file": "~/Documents/Contracts/lease_2024.pdf",
        "search_folder": "~/Documents",
        "similarity_threshold": 0.7,  # optional, default 0.7; lowest score kept, 0.0 to 1.0
        "max_results": 10,  # optional, default 10
        "output_file": "~/Documents/similar_files.json"  # optional, default none; JSON report
    }
)DOC";

// At most 20 entries are handled per run, so a folder of 50 matching files needs three runs. With
// the scheme "{date}_{description}", the new name is the YYYYMMDD date, an underscore and the
// description, followed by the kept extension.
inline constexpr std::string_view auto_rename_smart = R"DOC(Rename files to short descriptive names proposed by the AI service from their content

Needs the Anthropic API key (pavix configure). At most 20 entries of the folder itself are
renamed per run; the extension is kept and no file is replaced. Without dry_run false nothing is
renamed.

    {
        "type": "auto_rename_smart",
        "input_folder": "~/Documents/Scans",
        "file_pattern": "*.pdf",  # optional, default "*"; comma-separated patterns, in the folder itself
        "dry_run": false,  # optional, default true; true only prints the proposed names
        "naming_scheme": "{date}_{description}"  # optional, default "{description}"; also {original}, the old name; {date} is YYYYMMDD
    }
)DOC";

// folder and output_file carry no default. With include_content true, each entry gains at most the
// first 500 characters of its file, so long documents are only partly indexed. Folders appear in
// the index as well as files.
inline constexpr std::string_view create_index = R"DOC(Write a searchable JSON index of a tree, optionally with a preview of each file's content

Every matching file and folder of the tree is listed with its relative path, size and
modification time.

    {
        "type": "create_index",
        "folder": "~/Documents",
        "output_file": "~/Documents/index.json",
        "include_content": false,  # optional, default false; add the first 500 characters of each file
        "file_pattern": "*.pdf,*.txt,*.md"  # optional, default "*"; comma-separated patterns
    }
)DOC";

// Unlike find_similar_files, the 0.5 cutoff is fixed rather than configurable, and at most 50
// files are judged. Because only names and paths are scored, a file named scan001.pdf can miss a
// tax query whatever it holds.
inline constexpr std::string_view find_related = R"DOC(Score how related each file of a tree is to a text query with the AI service, judging by name and path

Needs the Anthropic API key (pavix configure). Only names and paths are judged, not contents;
files scoring at least 0.5 are kept, at most 50 files are checked.

    {
        "type": "find_related",
        "query": "tax documents for 2024",
        "search_folder": "~/Documents",
        "max_results": 10,  # optional, default 10
        "output_file": "~/Documents/related_files.json"  # optional, default none; JSON report
    }
)DOC";

// dry_run defaults to true, so nothing changes until it is set false. With compress true, a
// project is deleted only once its zip is complete. With compress false, the folder is moved into
// archive_folder instead. A project counts as inactive only if none of its files were modified
// within inactive_days.
inline constexpr std::string_view archive_old_projects = R"DOC(Zip (then delete) or move away every project folder in which no file was modified for a number of days

Each direct sub-folder of the projects folder is a project. A project is deleted only after its
zip archive was written completely. Without dry_run false nothing is changed.

    {
        "type": "archive_old_projects",
        "projects_folder": "~/Projects",
        "archive_folder": "~/Archive/Projects",
        "inactive_days": 90,  # optional, default 90
        "compress": true,  # optional, default true; zip and then delete the project (false moves it)
        "dry_run": false  # optional, default true; true only reports
    }
)DOC";

// dry_run defaults to true and only counts files. With false, deletion is permanent, not to the
// trash. With age_days 30, only files not modified for 30 days are matched, so a .log written
// yesterday stays.
inline constexpr std::string_view clean_temp_files = R"DOC(Delete files matching temporary-file patterns that were not modified for a number of days

Deletion is permanent. Without dry_run false the files are only counted.

    {
        "type": "clean_temp_files",
        "folders": ["/tmp"],  # optional, default the system's temporary folder; searched with their sub-folders
        "age_days": 30,  # optional, default 30; files not modified for this many days
        "file_patterns": ["*.tmp", "*.cache", "*.log"],  # optional, default ["*.tmp", "*.cache", "*.log"]
        "dry_run": true  # optional, default true; false deletes permanently
    }
)DOC";

// The documented default minimum is 100 MB, while the example raises it to 500. The CSV's folder
// must already exist. Its columns are path, name and size_mb, in that order.
inline constexpr std::string_view find_large_files = R"DOC(List the largest files of a tree above a minimum size

The files are listed largest first, with their size in MB.

    {
        "type": "find_large_files",
        "folder": "~",
        "min_size_mb": 500,  # optional, default 100
        "top_n": 20,  # optional, default 20; number of files listed
        "output_file": "~/large_files.csv"  # optional, default none; CSV report (path, name, size_mb), its folder must exist
    }
)DOC";

// The "content" method digests only the first 1024 bytes, so two files sharing their opening bytes
// but differing later fall into one group. The "name" method groups same-named files without
// reading them at all. Nothing is deleted whichever method is used.
inline constexpr std::string_view duplicate_finder_smart = R"DOC(Group the files of a tree by content digest, by a digest of their first bytes, or by name, and report the groups

Nothing is deleted. The report maps each digest or name to the paths that share it.

    {
        "type": "duplicate_finder_smart",
        "folder": "~/Documents",
        "method": "hash",  # optional, default "hash"; hash (whole content), content (first 1024 bytes) or name
        "output_file": "~/Documents/duplicates.json"  # optional, default none; JSON report, its folder must exist
    }
)DOC";

// Only direct entries of the folder are sorted, and sub-folders are left alone. Under "both", a
// file goes first into its type folder and then into a YYYY-MM folder inside it. Because a failing
// file is listed while the others go on, a run can finish partly done.
inline constexpr std::string_view organize_downloads = R"DOC(Sort the files lying directly in the Downloads folder by type, by month or by both, previewing by default

Categories: Documents, Images, Videos, Audio, Archives, Code and Other. Sub-folders are left
alone. Without dry_run false nothing is moved. A name that is taken gets _1, _2 and so on; a
file that cannot be moved is listed and the others go on. Moves can be undone.

    {
        "type": "organize_downloads",
        "downloads_folder": "~/Downloads",  # optional, default the Downloads folder of the home folder
        "organization_scheme": "type",  # optional, default "type"; type, date (YYYY-MM folders) or both (type, then month)
        "dry_run": false  # optional, default true; true only reports what would move
    }
)DOC";

// With keep_daily 7, the eighth run's new copy is completed first and then the oldest backup_*
// folder is deleted, leaving seven. keep_daily 0 disables deletion. Folders not named backup_* are
// never touched.
inline constexpr std::string_view backup_rotation = R"DOC(Make a timestamped copy of a folder and delete the oldest copies beyond a count

Copies are named backup_YYYYMMDD_HHMMSS; only folders named backup_* in the backup folder are
ever deleted, and only after the new copy is complete.

    {
        "type": "backup_rotation",
        "source_folder": "~/Documents/Projects",
        "backup_folder": "~/Backups/Projects",
        "keep_daily": 7  # optional, default 7; number of copies kept (0 keeps all)
    }
)DOC";

// The alert is inclusive: with the default 90, a volume at exactly 90 percent sets
// alert_triggered. send_alert does not send mail by itself; delivery needs a following
// conditional_action.
inline constexpr std::string_view monitor_disk_space = R"DOC(Report the usage of the volume holding a path and flag it when above a threshold

The data holds percent_used and alert_triggered; to be told, follow it with a conditional_action
on alert_triggered that sends a message.

    {
        "type": "monitor_disk_space",
        "path": "~",  # optional, default the home folder; any path on the volume
        "threshold_percent": 90,  # optional, default 90; alert at or above this usage
        "send_alert": false,  # optional, default false; announce the alert for alert_email
        "alert_email": "you@example.com"  # optional, default none; address for the alert
    }
)DOC";

// dry_run defaults to true and only counts. Age is measured by last access here, unlike
// clean_temp_files, which uses modification. "zip" is the only accepted compression value. The
// original is deleted only after its own archive is written.
inline constexpr std::string_view compress_old_files = R"DOC(Zip every file not accessed for a number of days into an archive beside it, optionally deleting the original

Each selected file gets its own NAME.zip in its folder. Without dry_run false nothing is written.

    {
        "type": "compress_old_files",
        "folder": "~/Documents/Reports",
        "age_days": 180,  # optional, default 180; files not accessed for this many days
        "file_pattern": "*.csv,*.log",  # optional, default "*"; comma-separated patterns
        "compression": "zip",  # optional, default "zip"; the only format
        "delete_original": false,  # optional, default false; delete each file once its zip is written
        "dry_run": false  # optional, default true; true only counts
    }
)DOC";

// Paths in the records are relative to input_folder, so the JSON stays valid if the tree is moved.
// include_hash adds an MD5 digest per file, which means reading every file in full.
inline constexpr std::string_view file_metadata_extractor = R"DOC(Collect the metadata of every file of a tree, optionally with MD5 digests, and save it as JSON

Each record holds the path relative to the folder, name, extension, size and times.

    {
        "type": "file_metadata_extractor",
        "input_folder": "~/Documents/Projects",
        "output_file": "~/Documents/metadata.json",  # optional, default none; JSON report
        "include_hash": false  # optional, default false; add the MD5 digest of each file
    }
)DOC";

// clang-format on

}  // namespace pavix::actions::docs

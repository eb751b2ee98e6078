// Reading what the archive actions wrote with independent tools: Python's zipfile and tarfile,
// `unzip -t` and `tar -t`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/action_test.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix::testing {

// {"names": [...], "contents": {name: text}, "methods": [...], "utf8": [...], "bad": null}
// for a zip (methods: 8 is deflate; utf8: the UTF-8 name flag; bad: the first entry whose CRC
// fails), {"names", "contents"} for a tar of any compression.
inline Json read_archive(const std::filesystem::path& path) {
  static const char* kReader = R"PY(
import json, sys, tarfile, zipfile
path = sys.argv[1]
if zipfile.is_zipfile(path):
    z = zipfile.ZipFile(path)
    infos = z.infolist()
    print(json.dumps({"names": [i.filename for i in infos],
                      "contents": {i.filename: z.read(i).decode("utf-8", "replace") for i in infos},
                      "methods": [i.compress_type for i in infos],
                      "utf8": [bool(i.flag_bits & 0x800) for i in infos],
                      "bad": z.testzip()}))
else:
    t = tarfile.open(path)
    members = t.getmembers()
    print(json.dumps({"names": [m.name for m in members],
                      "contents": {m.name: t.extractfile(m).read().decode("utf-8", "replace")
                                   for m in members if m.isfile()}}))
)PY";
  return run_python(kReader, {path.string()});
}

// Exit code of `unzip -t -q <archive>` (0: every entry's data tests good).
inline int unzip_test(const std::filesystem::path& path) {
  return run_process({"/usr/bin/unzip", "-t", "-q", path.string()}).exit_code;
}

// `tar -tf <archive>` lines (tar detects the compression itself).
inline std::vector<std::string> tar_list(const std::filesystem::path& path) {
  ProcessResult listed = run_process({"/usr/bin/tar", "-tf", path.string()});
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < listed.out.size()) {
    std::size_t end = listed.out.find('\n', start);
    names.push_back(listed.out.substr(start, end - start));
    start = end == std::string::npos ? listed.out.size() : end + 1;
  }
  if (listed.exit_code != 0) names.push_back("tar failed: " + listed.err);
  return names;
}

}  // namespace pavix::testing

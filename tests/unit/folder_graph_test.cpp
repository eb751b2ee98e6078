// The folders of src/ form a one-way graph: a folder's files include headers of folders below it
// only, never of a folder that includes it back. The engine knows no action; the completion
// scripts know no command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pavix {
namespace {
namespace fs = std::filesystem;

using Graph = std::map<std::string, std::set<std::string>>;

// Top folder of src/ -> the top folders its files include from.
Graph include_graph() {
  static const std::regex kInclude(R"(#include\s+"([^"/]+)/)");
  const fs::path src = fs::path(PAVIX_SOURCE_DIR) / "src";
  Graph graph;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), src);
    if (std::distance(relative.begin(), relative.end()) < 2) continue;  // main.cpp
    const std::string folder = relative.begin()->string();
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    for (std::sregex_iterator it(content.begin(), content.end(), kInclude), end; it != end; ++it) {
      const std::string target = (*it)[1];
      if (target != folder && fs::is_directory(src / target)) graph[folder].insert(target);
    }
  }
  return graph;
}

// A cycle through `folder`, as "a -> b -> a", or "".
std::string find_cycle(const Graph& graph, const std::string& folder,
                       std::vector<std::string>& path, std::set<std::string>& done) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == folder) {
      std::string text;
      for (std::size_t j = i; j < path.size(); ++j) text += path[j] + " -> ";
      return text + folder;
    }
  }
  if (done.count(folder)) return "";
  path.push_back(folder);
  if (auto it = graph.find(folder); it != graph.end()) {
    for (const std::string& next : it->second) {
      std::string cycle = find_cycle(graph, next, path, done);
      if (!cycle.empty()) return cycle;
    }
  }
  path.pop_back();
  done.insert(folder);
  return "";
}

TEST(FolderGraph, HasNoCycle) {
  const Graph graph = include_graph();
  ASSERT_FALSE(graph.empty());
  std::set<std::string> done;
  for (const auto& [folder, targets] : graph) {
    std::vector<std::string> path;
    std::string cycle = find_cycle(graph, folder, path, done);
    EXPECT_TRUE(cycle.empty()) << cycle;
  }
}

TEST(FolderGraph, LowerLayersKnowNothingAboveThem) {
  const Graph graph = include_graph();
  auto includes = [&](const std::string& from, const std::string& to) {
    auto it = graph.find(from);
    return it != graph.end() && it->second.count(to) > 0;
  };
  EXPECT_FALSE(includes("engine", "actions"));
  EXPECT_FALSE(includes("engine", "cli"));
  EXPECT_FALSE(includes("completion", "cli"));
  EXPECT_FALSE(includes("storage", "engine"));
  EXPECT_FALSE(includes("util", "storage"));
  EXPECT_FALSE(includes("formats", "actions"));
}

}  // namespace
}  // namespace pavix

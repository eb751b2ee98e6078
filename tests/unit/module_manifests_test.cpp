// Every module this build produces serves exactly the catalogue rows that name it: a row that
// no module serves, a handler that no row names, or a row naming the wrong module fails here
// rather than telling a user to reinstall.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "actions/catalogue.hpp"
#include "engine/modules.hpp"

namespace pavix {
namespace {

// The modules of this build, as the loader knows them.
std::set<std::string> built_modules() {
  std::set<std::string> modules;
  for (std::string_view name : built_module_names()) modules.emplace(name);
  return modules;
}

std::string listed(const std::set<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "(none)" : text;
}

TEST(ModuleManifests, EachModuleServesExactlyTheCatalogueRowsThatNameIt) {
  const std::set<std::string> modules = built_modules();
  ASSERT_FALSE(modules.empty());
  for (const std::string& name : modules) {
    SCOPED_TRACE("module " + name);
    const ModuleManifest& manifest = ModuleLoader::instance().manifest(name);
    EXPECT_EQ(name, manifest.name);

    std::set<std::string> served;
    for (const ModuleHandlerEntry& entry : manifest.handlers) {
      EXPECT_NE(entry.handler, nullptr) << entry.type;
      EXPECT_TRUE(served.insert(entry.type).second) << entry.type << " is listed twice";
    }
    std::set<std::string> rows;
    for (const CatalogueEntry& entry : action_catalogue()) {
      if (module_name(entry.module) == name) rows.emplace(entry.type);
    }

    std::set<std::string> unnamed, unserved;
    for (const auto& type : served) {
      if (!rows.count(type)) unnamed.insert(type);
    }
    for (const auto& type : rows) {
      if (!served.count(type)) unserved.insert(type);
    }
    EXPECT_TRUE(unnamed.empty()) << "handlers of the module that no catalogue row assigns "
                                    "to it: "
                                 << listed(unnamed);
    EXPECT_TRUE(unserved.empty()) << "catalogue rows naming the module that its manifest "
                                     "does not serve: "
                                  << listed(unserved);
  }
}

TEST(ModuleManifests, EveryRowHasWhatServesIt) {
  const std::set<std::string> modules = built_modules();
  for (const CatalogueEntry& entry : action_catalogue()) {
    SCOPED_TRACE(std::string(entry.type));
    if (entry.module == Module::core) {
      EXPECT_NE(entry.handler, nullptr) << "a core type needs its handler";
    } else {
      EXPECT_EQ(entry.handler, nullptr) << "a module type is served by its module only";
      EXPECT_TRUE(modules.count(std::string(module_name(entry.module))))
          << "the row names module '" << module_name(entry.module)
          << "', which this build does not produce";
    }
  }
}

}  // namespace
}  // namespace pavix

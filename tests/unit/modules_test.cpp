#include "engine/modules.hpp"

#include <gtest/gtest.h>

#include "desktop/desktop.hpp"
#include "engine/action_registry.hpp"
#include "storage/state_manager.hpp"
#include "support/temp_home.hpp"
#include "support/test_module.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace {

class ModulesTest : public ::testing::Test {
 protected:
  testing::TempHome home;
};

TEST_F(ModulesTest, TestModuleIsFoundBesideTheExecutableAndServesItsHandler) {
  ModuleLoader& loader = ModuleLoader::instance();
  EXPECT_FALSE(loader.problem("testmod").has_value());

  ActionRegistry registry;
  registry.register_action("test_echo", module_handler("testmod", "test_echo"));
  StateManager state("mod-workflow");
  ActionContext context;
  context.execution_chain = {"outer", "mod-workflow"};
  ActionResult result =
      registry.execute(Json{{"type", "test_echo"}, {"text", "hi"}}, context, state);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "echo: hi");
  EXPECT_EQ(result.data["workflow"], "mod-workflow");
  EXPECT_EQ(result.data["chain"], Json::array({"outer", "mod-workflow"}));
}

TEST_F(ModulesTest, NamedFunctionsAreCalledThroughTheirType) {
  auto add = ModuleLoader::instance().function(testing::kAddNumbers);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_THROW(ModuleLoader::instance().function(testing::kMissingFunction), CapabilityError);
  ModuleLoader empty({home.path() / "none"});
  EXPECT_THROW(empty.function(desktop::kOpenUrl), CapabilityError);
}

TEST_F(ModulesTest, ModuleWithoutTheTypeIsAClearFailure) {
  ActionRegistry registry;
  registry.register_action("test_other", module_handler("testmod", "test_other"));
  StateManager state("w");
  ActionContext context;
  ActionResult result = registry.execute(Json{{"type", "test_other"}}, context, state);
  EXPECT_FALSE(result.success);
  EXPECT_NE(result.message.find("has no handler for test_other"), std::string::npos)
      << result.message;
}

TEST_F(ModulesTest, MissingModuleIsAMissingCapability) {
  ModuleLoader loader({home.path() / "no-modules-here"});
  auto problem = loader.problem("pdf");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->capability, "PDF reading and writing");
  EXPECT_NE(problem->install_hint.find("not installed"), std::string::npos);
  EXPECT_NE(problem->install_hint.find("libpoppler-cpp-dev"), std::string::npos);
  EXPECT_NE(problem->install_hint.find("install the pavix-pdf package"), std::string::npos)
      << problem->install_hint;

  ActionRegistry registry;
  registry.register_action("merge_pdfs", module_handler("pdf", "merge_pdfs", loader));
  StateManager state("w");
  ActionContext context;
  ActionResult result = registry.execute(Json{{"type", "merge_pdfs"}}, context, state);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message.rfind(
                "PDF reading and writing is not available: the 'pdf' module is not installed", 0),
            0u)
      << result.message;
}

TEST_F(ModulesTest, FileThatIsNotALoadableModuleIsReportedWithTheLoaderReason) {
  auto dir = home.path() / "modules";
  testing::write_text(dir / "pavix_images.so", "this is not an ELF file");
  ModuleLoader loader({dir});
  auto problem = loader.problem("images");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->capability, "image processing");
  EXPECT_NE(problem->install_hint.find("cannot be loaded"), std::string::npos)
      << problem->install_hint;
  EXPECT_NE(problem->install_hint.find("sudo apt-get install libvips42"), std::string::npos);
}

}  // namespace
}  // namespace pavix

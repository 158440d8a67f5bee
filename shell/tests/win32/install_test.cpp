#include <gtest/gtest.h>

#include "engine/bridge_log.h"
#include "engine/launch.h"
#include "support.h"

namespace zv {
namespace {

// Stands in for npm: shows what it was given, which file ran and where, then
// succeeds the way npm ci does, or fails with its own code.
std::string fake_npm(int code) {
  return "@echo npm %*\r\n@echo ran \"%~f0\"\r\n@cd\r\n@mkdir node_modules\r\n@exit /b " +
         std::to_string(code) + "\r\n";
}

TEST(InstallLibraries, RunsTheResolvedNpmThroughCmdWhateverTheFolderIsCalled) {
  enum class Npm { beside_node, on_path, engine_folder_only };
  const struct {
    std::wstring node_folder;
    Npm npm;
    int npm_code;
  } cases[] = {
      {L"Program Files\\nodejs", Npm::beside_node, 0},
      {L"R&D (x86) ^1 & co\\nodejs", Npm::beside_node, 0},
      {L"a&b\\nodejs", Npm::on_path, 0},
      {L"fails & (x)\\nodejs", Npm::beside_node, 3},
      // A npm.cmd planted in the engine folder is never what runs.
      {L"plain\\nodejs", Npm::engine_folder_only, 0},
  };
  for (const auto& c : cases) {
    wtest::TempDir dir;
    const auto node = dir / c.node_folder / L"node.exe";
    wtest::write_file(node, "");
    const auto workspace = dir / L"work space";
    const auto engine = workspace / L"engine";
    wtest::write_file(engine / L"package.json", "{}");
    const std::filesystem::path npm_folder = c.npm == Npm::beside_node ? node.parent_path()
                                             : c.npm == Npm::on_path   ? dir / L"tools & more (2)"
                                                                       : engine;
    const auto npm = npm_folder / L"npm.cmd";
    wtest::write_file(npm, fake_npm(c.npm_code));
    wtest::EnvOverride path({{L"PATH", (dir / L"tools & more (2)").native()}});

    const bool found = c.npm != Npm::engine_folder_only;
    EXPECT_EQ(install_libraries(workspace, node, Tuning{}), found && c.npm_code == 0);
    const std::string log = wtest::read_file(bridge_log_path(workspace));
    if (!found) {
      EXPECT_EQ(log.find("npm ci"), std::string::npos) << log;
      EXPECT_NE(log.find("npm.cmd was not found"), std::string::npos) << log;
      continue;
    }
    EXPECT_NE(log.find("npm ci --omit=dev --no-audit --no-fund"), std::string::npos) << log;
    EXPECT_NE(log.find("ran \"" + npm.string() + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("work space\\engine"), std::string::npos) << log;
    // A failed install leaves no libraries for the next start to trust.
    EXPECT_EQ(std::filesystem::is_directory(engine / L"node_modules"), c.npm_code == 0);
  }
}

} // namespace
} // namespace zv

#include <gtest/gtest.h>

#include "engine/bridge_log.h"
#include "engine/launch.h"
#include "platform/win32/npm_command.h"
#include "support.h"

namespace zv {
namespace {

// Stands in for npm: shows what it was given and where, then succeeds the
// way npm ci does, or fails with its own code.
std::string fake_npm(int code) {
  return "@echo npm %*\r\n@cd\r\n@mkdir node_modules\r\n@exit /b " + std::to_string(code) + "\r\n";
}

TEST(InstallLibraries, RunsNpmThroughCmdWhateverTheFolderIsCalled) {
  const struct {
    std::wstring node_folder;
    bool npm_beside_node;
    int npm_code;
  } cases[] = {
      {L"Program Files\\nodejs", true, 0},
      {L"R&D (x86) ^1 & co\\nodejs", true, 0},
      {L"a&b\\nodejs", false, 0},
      {L"fails & (x)\\nodejs", true, 3},
  };
  for (const auto& c : cases) {
    wtest::TempDir dir;
    const auto node = dir / c.node_folder / L"node.exe";
    wtest::write_file(node, "");
    const auto npm_folder = c.npm_beside_node ? node.parent_path() : dir / L"tools & more (2)";
    wtest::write_file(npm_folder / L"npm.cmd", fake_npm(c.npm_code));
    const auto workspace = dir / L"work space";
    wtest::write_file(workspace / L"engine\\package.json", "{}");
    wtest::EnvOverride path({{L"PATH", (dir / L"tools & more (2)").native()}});

    EXPECT_EQ(win32::npm_command(node),
              c.npm_beside_node ? npm_folder / L"npm.cmd" : std::filesystem::path(L"npm"));
    EXPECT_EQ(install_libraries(workspace, node, Tuning{}), c.npm_code == 0);
    const std::string log = wtest::read_file(bridge_log_path(workspace));
    EXPECT_NE(log.find("npm ci --omit=dev --no-audit --no-fund"), std::string::npos) << log;
    EXPECT_NE(log.find("work space\\engine"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_directory(workspace / L"engine\\node_modules"));
  }
}

} // namespace
} // namespace zv

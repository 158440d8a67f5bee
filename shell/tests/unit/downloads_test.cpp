#include <gtest/gtest.h>

#include <map>

#include "page/downloads.h"
#include "support/workspace.h"

namespace zv {
namespace {

TEST(DownloadName, FirstUsableSource) {
  const struct {
    std::string proposed;
    std::string address;
    std::string name;
  } cases[] = {
      {"report.pdf", "http://localhost:4395/files/x", "report.pdf"},
      {"", "http://localhost:4395/files/my%20report.pdf?x=1#y", "my%20report.pdf"},
      {"", "http://localhost:4395/files/", "download"},
      {"", "http://localhost:4395", "download"},
      {".", "http://localhost:4395/a.txt", "a.txt"},
      {"..", "http://localhost:4395/..", "download"},
      {"/tmp/dir/", "http://localhost:4395/b", "b"},
      {"bad \xff name", "http://localhost:4395/c.bin", "c.bin"},
      {std::string("nul\0byte.txt", 12), "http://localhost:4395/d.bin", "d.bin"},
      {"caf\u00e9 \u2014 l'\u00e9t\u00e9 100%.txt", "",
       "caf\u00e9 \u2014 l'\u00e9t\u00e9 100%.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.proposed, c.address), c.name) << c.proposed << " " << c.address;
  }
}

TEST(DownloadName, ClashFreeNames) {
  test::TempDir dir;
  const struct {
    std::string name;
    std::string second;
  } cases[] = {
      {"report.pdf", "report (1).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},         {".env", ".env (1)"},
      {"name.", "name (1)."},
  };
  for (const auto& c : cases) {
    const auto first = download_destination(dir.path(), c.name);
    EXPECT_EQ(first, dir / c.name);
    test::write_file(first, "x");
    EXPECT_EQ(download_destination(dir.path(), c.name), dir / c.second);
  }
  test::write_file(dir / "report (1).pdf", "x");
  EXPECT_EQ(download_destination(dir.path(), "report.pdf"), dir / "report (2).pdf");

  std::filesystem::create_directories(dir / "folder.zip");
  EXPECT_EQ(download_destination(dir.path(), "folder.zip"), dir / "folder (1).zip");
}

TEST(DownloadName, AllTakenGivesThePlainName) {
  test::TempDir dir;
  test::write_file(dir / "r.pdf", "");
  for (int n = 1; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    test::write_file(dir / ("r (" + std::to_string(n) + ").pdf"), "");
  }
  EXPECT_EQ(download_destination(dir.path(), "r.pdf"), dir / "r.pdf");
}

TEST(DownloadName, MissingFolderIsCreated) {
  test::TempDir dir;
  EXPECT_EQ(download_destination(dir / "a/b", "f.txt"), dir / "a/b/f.txt");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
}

TEST(DownloadFolder, FirstMatchWins) {
  using Vars = std::map<std::string, std::string>;
  const auto sources = [](Vars vars, std::optional<std::string> user,
                          std::optional<std::string> home) {
    return DownloadFolderSources{[vars](const std::string& name) -> std::optional<std::string> {
                                   const auto found = vars.find(name);
                                   return found == vars.end() ? std::nullopt
                                                              : std::optional(found->second);
                                 },
                                 user, home, "/tmp"};
  };
  EXPECT_EQ(
      download_folder(sources({{"XDG_DOWNLOAD_DIR", "/x"}, {"USERPROFILE", "/p"}}, "/u", "/h")),
      "/x");
  EXPECT_EQ(download_folder(sources({{"XDG_DOWNLOAD_DIR", ""}}, "/u", "/h")), "");
  EXPECT_EQ(download_folder(sources({{"USERPROFILE", "/p"}}, "/u", "/h")), "/p/Downloads");
  EXPECT_EQ(download_folder(sources({}, "/u", "/h")), "/u");
  EXPECT_EQ(download_folder(sources({}, std::nullopt, "/h")), "/h/Downloads");
  EXPECT_EQ(download_folder(sources({}, std::nullopt, std::nullopt)), "/tmp");
}

TEST(DownloadToast, MessagesAndScript) {
  EXPECT_EQ(download_toast(true, "/home/u/Downloads/report (1).pdf"),
            "Saved to Downloads: report (1).pdf");
  EXPECT_EQ(download_toast(true, std::nullopt), "Saved to Downloads");
  EXPECT_EQ(download_toast(true, "/home/u/Downloads/"), "Saved to Downloads: file");
  EXPECT_EQ(download_toast(true, "/d/\xff.bin"), "Saved to Downloads: file");
  EXPECT_EQ(download_toast(false, "/d/x.pdf"), "The download didn't finish");
  EXPECT_EQ(toast_script("Saved to Downloads: l'\u00e9t\u00e9 \"100%\".txt"),
            "window.toast&&window.toast(\"Saved to Downloads: l'\u00e9t\u00e9 \\\"100%\\\".txt\")");
}

} // namespace
} // namespace zv

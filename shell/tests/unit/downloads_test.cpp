#include <gtest/gtest.h>

#include <map>

#include "page/downloads.h"
#include "support/workspace.h"
#include "util/utf8.h"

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
      {std::string("nul\0byte.txt", 12), "http://localhost:4395/d.bin", "nul_byte.txt"},
      {"caf\u00e9 \u2014 l'\u00e9t\u00e9 100%.txt", "",
       "caf\u00e9 \u2014 l'\u00e9t\u00e9 100%.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.proposed, c.address), c.name) << c.proposed << " " << c.address;
  }
}

// The server's name, then the page's, then the web view's (which may have
// lost a dot at either end).
TEST(DownloadName, TheNameGivenComesBeforeTheWebViewsSuggestion) {
  const struct {
    std::string disposition;
    std::string attribute;
    std::string suggested;
    std::string name;
  } cases[] = {
      {".env", "", "env", ".env"},
      {"", "name.", "name", "name."},
      {"server.txt", "page.txt", "page.txt", "server.txt"},
      {"", "", "suggested.txt", "suggested.txt"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(given_download_name(c.disposition, c.attribute, c.suggested), c.name)
        << c.disposition << " " << c.attribute << " " << c.suggested;
  }
  EXPECT_EQ(download_file_name(".env", "http://localhost:4395/files/env"), ".env");
  EXPECT_EQ(download_file_name("name.", "http://localhost:4395/files/name"), "name.");
}

TEST(DownloadName, ControlCharactersAreReplaced) {
  const struct {
    std::string proposed;
    std::string address;
    std::string name;
  } cases[] = {
      {"line\nbreak.txt", "", "line_break.txt"},
      {"tab\tand\rreturn.txt", "", "tab_and_return.txt"},
      {"bell\a\x1b[31mred.txt", "", "bell__[31mred.txt"},
      {"del\x7f.txt", "", "del_.txt"},
      {"c1 \u0085 next line \u009b.txt", "", "c1 _ next line _.txt"},
      {"", "http://localhost:4395/files/a%0Ab\x01.bin", "a%0Ab_.bin"},
      // Writing direction, which can show a name's end reversed.
      {"invoice\u202Efdp.exe", "", "invoice_fdp.exe"},
      {"a\u202Ab\u202Bc\u202Cd\u202De\u200Ef\u200Fg\u061Ch.txt", "", "a_b_c_d_e_f_g_h.txt"},
      {"\u2066x\u2067y\u2068z\u2069.txt", "", "_x_y_z_.txt"},
      // Not controls: an accented letter whose second byte is in the same range,
      // a dash and a quotation mark beside the marks, Arabic beside U+061C.
      {"\u00c0\u00e0\u0100.txt", "", "\u00c0\u00e0\u0100.txt"},
      {"\u2014\u2019\u2070\u0628.txt", "", "\u2014\u2019\u2070\u0628.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.proposed, c.address), c.name) << c.proposed;
  }
}

TEST(DownloadName, LongNamesLeaveRoomForTheCounter) {
  const std::size_t budget = FILE_NAME_LIMIT - std::string(" (999)").size() - WORKING_SUFFIX_LIMIT;
  const std::string e_acute = "\u00e9"; // two bytes
  std::string accents;
  for (int i = 0; i < 200; ++i) {
    accents += e_acute;
  }
  const struct {
    std::string proposed;
    std::size_t size;
    std::string ends_with;
  } cases[] = {
      {std::string(budget, 'a'), budget, "a"},
      {std::string(300, 'a') + ".pdf", budget, "a.pdf"},
      // A cut that would split a character drops it whole.
      {"a" + accents + ".txt", budget - 1, e_acute + ".txt"},
      // An extension too long to keep is cut with the rest.
      {"a." + std::string(300, 'b'), budget, "b"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::string name = download_file_name(c.proposed, "");
    EXPECT_EQ(name.size(), c.size) << c.proposed.size();
    EXPECT_TRUE(name.ends_with(c.ends_with)) << name;
    EXPECT_TRUE(is_valid_utf8(name));
    // The name and its last counted form both fit the file system, also
    // with the web view's working suffix.
    test::write_file(dir / name, "x");
    const SplitName split = split_file_name(name);
    const auto last = dir / (split.stem + " (999)" + split.extension + ".wkdownload");
    test::write_file(last, "x");
    EXPECT_TRUE(std::filesystem::exists(last)) << last;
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
    EXPECT_EQ(download_destination(dir.path(), c.name), dir / c.name);
    // Claimed at once, empty, before the first download has written a byte:
    // a second one asking meanwhile gets the next name.
    EXPECT_EQ(test::read_file(dir / c.name), "");
    EXPECT_EQ(download_destination(dir.path(), c.name), dir / c.second);
  }
  EXPECT_EQ(download_destination(dir.path(), "report.pdf"), dir / "report (2).pdf");

  std::filesystem::create_directories(dir / "folder.zip");
  EXPECT_EQ(download_destination(dir.path(), "folder.zip"), dir / "folder (1).zip");
}

// The web views replace a file at the name they are given, or delete it when
// told not to replace it: with every name taken the download gets none.
TEST(DownloadName, AllTakenGivesNoneAndTouchesNothing) {
  test::TempDir dir;
  test::write_file(dir / "r.pdf", "the user's own");
  for (int n = 1; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    test::write_file(dir / ("r (" + std::to_string(n) + ").pdf"), "");
  }
  EXPECT_EQ(download_destination(dir.path(), "r.pdf"), std::nullopt);
  EXPECT_EQ(test::read_file(dir / "r.pdf"), "the user's own");
}

TEST(DownloadName, AnUnfinishedDownloadLeavesNoEmptyClaim) {
  test::TempDir dir;
  const auto claimed = download_destination(dir.path(), "report.pdf");
  ASSERT_TRUE(claimed);
  discard_unfinished_download(*claimed);
  EXPECT_FALSE(std::filesystem::exists(*claimed));
  // What is not an empty file is never removed.
  test::write_file(dir / "written.pdf", "data");
  std::filesystem::create_directories(dir / "folder");
  discard_unfinished_download(dir / "written.pdf");
  discard_unfinished_download(dir / "folder");
  discard_unfinished_download(dir / "missing");
  EXPECT_EQ(test::read_file(dir / "written.pdf"), "data");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(DownloadName, MissingFolderIsCreated) {
  test::TempDir dir;
  EXPECT_EQ(download_destination(dir / "a/b", "f.txt"), dir / "a/b/f.txt");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
}

// A whole path on this system: "/x", or "C:\\x" on Windows.
std::filesystem::path whole(std::string_view rest) {
  return std::filesystem::current_path().root_path() / rest;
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
                                 user, home, whole("tmp").string()};
  };
  const std::string x = whole("x").string();
  const std::string p = whole("p").string();
  const std::string u = whole("u").string();
  const std::string h = whole("h").string();
  EXPECT_EQ(download_folder(sources({{"XDG_DOWNLOAD_DIR", x}, {"USERPROFILE", p}}, u, h)),
            whole("x"));
  // Set but empty, or relative: read from the working folder, as any
  // relative path; the web views take whole paths only.
  const auto here = std::filesystem::current_path();
  EXPECT_EQ(download_folder(sources({{"XDG_DOWNLOAD_DIR", ""}}, u, h)), here / "");
  EXPECT_EQ(download_folder(sources({{"XDG_DOWNLOAD_DIR", "Downloads"}}, u, h)),
            here / "Downloads");
  EXPECT_EQ(download_folder(sources({{"USERPROFILE", p}}, u, h)), whole("p") / "Downloads");
  EXPECT_EQ(download_folder(sources({}, u, h)), whole("u"));
  EXPECT_EQ(download_folder(sources({}, std::nullopt, h)), whole("h") / "Downloads");
  EXPECT_EQ(download_folder(sources({}, std::nullopt, std::nullopt)), whole("tmp"));
}

TEST(DownloadFolder, NeverTheHomeFolderItself) {
  test::TempDir dir;
  const std::string home = (dir / "home").string();
  std::filesystem::create_directories(home);
  // Wine makes no links: the case through one is then left out.
  std::error_code no_links;
  std::filesystem::create_directory_symlink(home, dir / "link", no_links);
  const auto only = [](std::string name, std::string value) -> EnvLookup {
    return [=](const std::string& asked) {
      return asked == name ? std::optional(value) : std::nullopt;
    };
  };
  const auto none = [](const std::string&) { return std::optional<std::string>(); };
  struct Case {
    EnvLookup env;
    std::optional<std::string> user;
    std::filesystem::path expected;
  };
  std::vector<Case> cases = {
      // The desktop's own folder falls back to home when none is set up.
      {none, home, dir / "home/Downloads"},
      {none, home + "/", dir / "home/Downloads"},
      {none, home + "/./", dir / "home/Downloads"},
      {only("XDG_DOWNLOAD_DIR", home), std::nullopt, dir / "home/Downloads"},
      {none, home + "/Stuff", dir / "home/Stuff"},
      {only("XDG_DOWNLOAD_DIR", (dir / "elsewhere").string()), home, dir / "elsewhere"},
  };
  if (!no_links) {
    cases.push_back({none, (dir / "link").string(), dir / "home/Downloads"});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(download_folder({c.env, c.user, home, whole("tmp").string()}), c.expected)
        << c.user.value_or("-");
  }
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

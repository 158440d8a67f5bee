#include <gtest/gtest.h>

#include "page/download_flow.h"
#include "page/downloads.h"
#include "support/fake_toolkit.h"
#include "support/workspace.h"
#include "util/utf8.h"

namespace zv {
namespace {

using Lines = std::vector<std::string>;

// The server's name, then the page's, then the web view's, then the
// address's; each made fit for the folder's file system.
TEST(DownloadFlow, NamesTheDownloadForEachFileSystem) {
  const struct {
    DownloadRequest request;
    std::string posix;
    std::string windows;
  } cases[] = {
      {{"http://localhost:4395/files/env", "env", ".env", ""}, ".env", ".env"},
      {{"http://localhost:4395/files/unnamed", "name", "", "name."}, "name.", "name"},
      {{"http://localhost:4395/x", "page.txt", "server.txt", "page.txt"},
       "server.txt",
       "server.txt"},
      {{"http://localhost:4395/files/report.pdf", "", "", ""}, "report.pdf", "report.pdf"},
      {{"http://localhost:4395/files/", "", "", ""}, "download", "download"},
      {{"http://localhost:4395/x", "CON.txt", "", ""}, "CON.txt", "_CON.txt"},
      {{"http://localhost:4395/x", "notes. ", "", ""}, "notes. ", "notes"},
      {{"http://localhost:4395/x", "a:b|c?.txt", "", ""}, "a:b|c?.txt", "a_b_c_.txt"},
      {{"http://localhost:4395/x", "line\nbreak.txt", "", ""}, "line_break.txt", "line_break.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.address + " " + c.request.suggested);
    EXPECT_EQ(download_name(c.request, NameRules::posix), c.posix);
    EXPECT_EQ(download_name(c.request, NameRules::windows), c.windows);
  }
}

TEST(DownloadFlow, ClaimsAFreeNameAndNoneWhenAllAreTaken) {
  test::TempDir folder;
  test::write_file(folder / "report.pdf", "old");
  const DownloadRequest request{"http://localhost:4395/files/report.pdf", "report.pdf", "", ""};
  EXPECT_EQ(claim_download(folder.path(), request), folder / "report (1).pdf");
  EXPECT_EQ(claim_download(folder.path(), request), folder / "report (2).pdf");
  EXPECT_TRUE(std::filesystem::exists(folder / "report (2).pdf")); // held by its empty file
  for (int n = 3; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    test::write_file(folder / ("report (" + std::to_string(n) + ").pdf"), "");
  }
  EXPECT_EQ(claim_download(folder.path(), request), std::nullopt);
  EXPECT_EQ(test::read_file(folder / "report.pdf"), "old");
}

// How a download ended, as the web views report it: the page is told, and a
// download that did not finish takes its empty claim with it, never a file
// that holds something.
TEST(DownloadFlow, TheEndTellsThePageAndDropsAnUnfinishedClaim) {
  test::TempDir folder;
  const auto claim = folder / "held.bin";
  const auto saved = folder.path() / utf8_path("l'\u00e9t\u00e9 100%.txt");
  const auto written = folder / "written.bin";
  test::write_file(written, "part");
  const struct {
    DownloadEnd end;
    std::string toast;
  } cases[] = {
      {{true, path_utf8(saved), saved}, "Saved to Downloads: l'\u00e9t\u00e9 100%.txt"},
      {{true, std::nullopt, std::nullopt}, "Saved to Downloads"},
      {{false, path_utf8(claim), claim}, "The download didn't finish"},
      {{false, std::nullopt, written}, "The download didn't finish"},
      {{false, std::nullopt, std::nullopt}, "The download didn't finish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    test::write_file(claim, "");
    test::FakeToolkit app;
    end_download(app, c.end);
    EXPECT_EQ(app.window->scripts(), Lines{toast_script(c.toast)});
    EXPECT_EQ(std::filesystem::exists(claim), c.end.claimed != claim);
    EXPECT_EQ(test::read_file(written), "part");
  }
  test::FakeToolkit app;
  app.has_window = false;
  end_download(app, {true, std::nullopt, std::nullopt}); // no window: nobody to tell
  EXPECT_TRUE(app.window->scripts().empty());
}

// A web view that resumes an interrupted download by itself reports a pause,
// not an end: the name stays claimed and nothing is said until the download
// really ends, once, however many reports follow.
TEST(DownloadFlow, ADownloadEndsOnceAtItsRealEnd) {
  using Stage = DownloadStage;
  const struct {
    std::vector<Stage> reports;
    std::string toast;
  } cases[] = {
      {{Stage::paused, Stage::running, Stage::completed}, "Saved to Downloads: held.bin"},
      {{Stage::paused, Stage::running, Stage::paused, Stage::interrupted},
       "The download didn't finish"},
      {{Stage::running, Stage::interrupted, Stage::completed, Stage::interrupted},
       "The download didn't finish"},
      {{Stage::completed, Stage::completed, Stage::interrupted}, "Saved to Downloads: held.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast + " after " + std::to_string(c.reports.size()) + " reports");
    test::TempDir folder;
    const auto claim = folder / "held.bin";
    test::write_file(claim, "");
    test::FakeToolkit app;
    DownloadWatch watch(claim);
    for (const Stage stage : c.reports) {
      if (!watch.ended()) {
        EXPECT_TRUE(app.window->scripts().empty());
        EXPECT_TRUE(std::filesystem::exists(claim));
      }
      watch.report(app, stage, path_utf8(claim));
    }
    EXPECT_TRUE(watch.ended());
    EXPECT_EQ(app.window->scripts(), Lines{toast_script(c.toast)});
    EXPECT_EQ(std::filesystem::exists(claim), c.toast.starts_with("Saved"));
  }
}

} // namespace
} // namespace zv

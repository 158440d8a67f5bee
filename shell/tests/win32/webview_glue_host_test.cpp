#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "identity/pages.h"
#include "page/downloads.h"
#include "platform/win32/wide.h"
#include "support.h"
#include "webview_glue.h"

namespace zv {
namespace {

using win32::to_utf8;

TEST_F(WebViewGlue, PackagedHostServesThePagesWithTheirTypes) {
  const auto splash = runtime.request_resource(L"http://app.zorvane.invalid/index.html");
  ASSERT_TRUE(splash.answered);
  EXPECT_EQ(splash.status, 200);
  EXPECT_NE(splash.headers.find(L"Content-Type: text/html"), std::wstring::npos);
  EXPECT_EQ(splash.body, std::string(find_packaged_page("/index.html")->bytes));

  const auto icon = runtime.request_resource(L"http://app.zorvane.invalid/icon.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_NE(icon.headers.find(L"Content-Type: image/svg+xml"), std::wstring::npos);

  // The runtime matches the filter after normalising the address.
  const auto shouted = runtime.request_resource(L"HTTP://App.Zorvane.Invalid:80/icon.svg#top");
  EXPECT_EQ(shouted.status, 200);
  EXPECT_NE(shouted.headers.find(L"Content-Type: image/svg+xml"), std::wstring::npos);

  const auto missing = runtime.request_resource(L"http://app.zorvane.invalid/secret.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.find("<"), std::string::npos);

  // Only the packaged host is ours to answer: the engine's pages, and the
  // packaged host at another port, never reach the handler.
  for (const wchar_t* elsewhere :
       {L"http://app.zorvane.invalid:8080/index.html", L"http://localhost:4395/index.html"}) {
    EXPECT_FALSE(runtime.request_resource(elsewhere).raised) << to_utf8(elsewhere);
  }
}

TEST_F(WebViewGlue, DownloadsLandUnderFreeWindowsNamesAndEndWithAToast) {
  wtest::TempDir folder;
  wtest::EnvOverride env({{L"XDG_DOWNLOAD_DIR", folder.path().native()}});
  wtest::write_file(folder / L"report.pdf", "old");

  auto first = runtime.start_download(L"http://localhost:4395/files/report.pdf",
                                      L"C:\\Users\\someone\\Downloads\\report.pdf");
  EXPECT_TRUE(first.handled);
  EXPECT_EQ(std::filesystem::path(first.destination), folder / L"report (1).pdf");
  runtime.finish_download(true);

  struct Case {
    std::wstring proposed;
    std::wstring expected;
  };
  for (const Case& c : std::vector<Case>{
           {L"C:\\x\\CON.txt", L"_CON.txt"}, {L"C:\\x\\notes. ", L"notes"}, {L"", L"report.pdf"}}) {
    const auto download =
        runtime.start_download(L"http://localhost:4395/files/report.pdf", c.proposed);
    if (c.proposed.empty()) {
      // No name proposed: the address's own, clear of the old file and of
      // the name the first download claimed.
      EXPECT_EQ(std::filesystem::path(download.destination), folder / L"report (2).pdf");
    } else {
      EXPECT_EQ(std::filesystem::path(download.destination), folder / c.expected);
    }
  }
  // The last one does not finish: its claim on the name goes with it.
  EXPECT_TRUE(std::filesystem::exists(folder / L"report (2).pdf"));
  runtime.finish_download(false);
  EXPECT_FALSE(std::filesystem::exists(folder / L"report (2).pdf"));
  EXPECT_EQ(wtest::read_file(folder / L"report.pdf"), "old");

  const auto scripts = app.window->scripts();
  ASSERT_EQ(scripts.size(), 2U);
  EXPECT_EQ(scripts[0], R"(window.toast&&window.toast("Saved to Downloads: report (1).pdf"))");
  EXPECT_EQ(scripts[1], R"(window.toast&&window.toast("The download didn't finish"))");

  // Every name taken: the runtime would replace the file at the plain name,
  // so the download does not run.
  // The user's files are empty here, and the runtime proposed the plain one:
  // the end of the refused download removes nothing of them.
  for (int n = 0; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    wtest::write_file(folder / (n == 0 ? L"plan.txt" : L"plan (" + std::to_wstring(n) + L").txt"),
                      "");
  }
  const auto refused = runtime.start_download(L"http://localhost:4395/files/plan.txt",
                                              (folder / L"plan.txt").native());
  EXPECT_TRUE(refused.cancelled);
  runtime.finish_download(false);
  EXPECT_TRUE(std::filesystem::exists(folder / L"plan.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / L"plan (999).txt"));
}

// The runtime resumes a download by itself after some interruptions: the
// download runs on under its claimed name, and the one toast comes at its
// real end.
TEST_F(WebViewGlue, ADownloadTheRuntimeResumesEndsOnceAtItsRealEnd) {
  wtest::TempDir folder;
  wtest::EnvOverride env({{L"XDG_DOWNLOAD_DIR", folder.path().native()}});
  const struct {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON pause;
    std::optional<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON> end; // none: it completes
    std::string toast;
  } cases[] = {
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE, std::nullopt,
       R"(window.toast&&window.toast("Saved to Downloads: data.bin"))"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT,
       COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED,
       R"(window.toast&&window.toast("The download didn't finish"))"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH,
       COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED,
       R"(window.toast&&window.toast("The download didn't finish"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pause));
    start_web();
    app.window = std::make_shared<test::FakeWindow>();
    const auto download =
        runtime.start_download(L"http://localhost:4395/files/data.bin", L"C:\\x\\data.bin");
    const std::filesystem::path claimed(download.destination);
    runtime.interrupt_download(c.pause);
    EXPECT_TRUE(app.window->scripts().empty());
    EXPECT_TRUE(std::filesystem::exists(claimed));
    ASSERT_TRUE(wtest::pump_runtime_until(
        [&] { return runtime.download_state() == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS; }));
    EXPECT_TRUE(app.window->scripts().empty());
    if (c.end) {
      runtime.interrupt_download(*c.end);
    } else {
      runtime.finish_download(true);
    }
    EXPECT_EQ(app.window->scripts(), std::vector<std::string>{c.toast});
    EXPECT_EQ(std::filesystem::exists(claimed), !c.end);
    std::filesystem::remove(claimed);
  }
}

} // namespace
} // namespace zv

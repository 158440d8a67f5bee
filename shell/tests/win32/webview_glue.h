#pragma once
// The web-view glue on a window of its own, against the runtime's double:
// each case starts on the first page loaded, with nothing opened yet.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/win32/page_process.h"
#include "desktop/win32/web_view.h"
#include "support/fake_toolkit.h"
#include "webview_double.h"

namespace zv {

class WebViewGlue : public ::testing::Test {
protected:
  void SetUp() override {
    window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
    start_web();
  }
  // A fresh runtime and web view on the window, for `toolkit` (the case's
  // recording one when none is named).
  void start_web(Toolkit* toolkit = nullptr) {
    web.reset();
    runtime.forget();
    runtime = wtest::RuntimeDouble();
    wtest::RuntimeDouble::current = &runtime;
    ready.reset();
    win32::WebView::Events events;
    events.address_changed = [this](std::optional<Url> address) { committed = address; };
    web = std::make_unique<win32::WebView>(window, toolkit != nullptr ? *toolkit : app, app.shell(),
                                           events, hang);
    web->start(wtest::double_entry, L"C:\\data\\EBWebView",
               [this](Result<bool> outcome) { ready = static_cast<bool>(outcome); });
    ASSERT_TRUE(wtest::pump_until([this] { return ready.has_value(); }));
    ASSERT_TRUE(*ready);
    // The first page loads later, as the runtime's navigations do.
    ASSERT_TRUE(wtest::pump_runtime_until([this] { return runtime.ready(); }));
    app.opened.clear();
  }
  void TearDown() override {
    EXPECT_EQ(runtime.record.violations, std::vector<std::string>{});
    web.reset();
    ::DestroyWindow(window);
    wtest::RuntimeDouble::current = nullptr;
  }

  // Takes one notice for the window off its queue.
  bool posted(UINT notice) {
    MSG message{};
    return ::PeekMessageW(&message, window, notice, notice, PM_REMOVE) != FALSE;
  }
  bool keeps_stopping_posted() { return posted(win32::PAGE_KEEPS_STOPPING); }

  wtest::RuntimeDouble runtime;
  // A page may stay unresponsive this long before the user is asked; the
  // double reports a busy page far more often.
  PageHangTiming hang{std::chrono::milliseconds(1000), std::chrono::milliseconds(500)};
  test::FakeToolkit app{std::make_shared<Shell>()};
  HWND window = nullptr;
  std::unique_ptr<win32::WebView> web;
  std::optional<bool> ready;
  std::optional<Url> committed;
};

} // namespace zv

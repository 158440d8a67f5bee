#include "desktop/win32/page_process.h"

#include "desktop/win32/com.h"

namespace zv::win32 {
namespace {

void process_failed(ICoreWebView2* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind, HWND window,
                    PageRecovery& recovery, bool& ended) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    if (page_unresponsive(recovery, PageRecovery::Clock::now()) == PageHangAction::ask) {
      ::PostMessageW(window, PAGE_NOT_RESPONDING, 0, 0);
    }
    return;
  }
  const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    return;
  }
  ended = ended || browser;
  switch (page_process_ended(recovery, PageRecovery::Clock::now())) {
  case PageEndAction::reload:
    if (browser) {
      ::PostMessageW(window, WEB_VIEW_ENDED, 0, 0);
    } else {
      view->Reload();
    }
    break;
  case PageEndAction::give_up:
    ::PostMessageW(window, PAGE_KEEPS_STOPPING, 0, 0);
    break;
  case PageEndAction::still_left:
    break;
  }
}

} // namespace

// A page process that dies (a crash, the system reclaiming memory) takes
// the page with it; the window shows it again, unless it keeps dying. The
// browser process takes the whole web view: it is made again, after the
// event, by the same rule. A busy page is reported again and again; it is
// left to work, and the user is asked only when it stays so.
void watch_page_processes(ICoreWebView2* view, HWND window, PageRecovery& recovery, bool& ended) {
  const auto failed = [window, &recovery, &ended](ICoreWebView2* sender,
                                                  ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    process_failed(sender, kind, window, recovery, ended);
    return S_OK;
  };
  EventRegistrationToken token{};
  view->add_ProcessFailed(ZV_HANDLER(ICoreWebView2ProcessFailedEventHandler, failed).get(), &token);
}

} // namespace zv::win32

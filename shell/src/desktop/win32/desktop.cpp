#include "desktop/win32/desktop.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "app/main_window.h"
#include "app/placement.h"
#include "desktop/win32/known_folder.h"
#include "desktop/win32/page_hooks.h"
#include "desktop/win32/single_instance.h"
#include "desktop/win32/toolkit.h"
#include "desktop/win32/tray.h"
#include "desktop/win32/ui_thread.h"
#include "engine/session.h"
#include "identity/product.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

constexpr int APPLICATION_ICON = 32512;
constexpr int FALLBACK_ICON_SIZE = 32;

// Everything the setup step and the loop share; lives until the process ends.
struct Desktop {
  HINSTANCE instance = nullptr;
  Session session;
  std::unique_ptr<Win32Toolkit> toolkit;
  std::unique_ptr<Tray> tray;
  HICON icon = nullptr;
};

// A program started from a console or a script has somewhere to say why it
// ends; one started from the Start menu has not, so the user gets a box.
[[noreturn]] void fail(Desktop* desktop, const std::string& why) {
  const std::string text = "error while starting Zorvane Desktop: " + why;
  // A window without its web view is no use to anyone; only the message stays.
  if (desktop != nullptr && desktop->toolkit) {
    if (auto window = desktop->toolkit->main_window()) {
      ::ShowWindow(window->handle(), SW_HIDE);
    }
  }
  HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
  if (errors != nullptr && errors != INVALID_HANDLE_VALUE &&
      ::GetFileType(errors) != FILE_TYPE_UNKNOWN) {
    const std::string line = text + "\n";
    DWORD written = 0;
    ::WriteFile(errors, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } else {
    ::MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(PRODUCT_NAME).c_str(),
                  MB_OK | MB_ICONERROR);
  }
  if (desktop != nullptr) {
    desktop->tray.reset();
  }
  ::ExitProcess(1);
}

HICON application_icon(HINSTANCE instance) {
  const int width = ::GetSystemMetrics(SM_CXICON);
  const int height = ::GetSystemMetrics(SM_CYICON);
  return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(APPLICATION_ICON), IMAGE_ICON,
                                         width < 1 ? FALLBACK_ICON_SIZE : width,
                                         height < 1 ? FALLBACK_ICON_SIZE : height,
                                         LR_DEFAULTCOLOR));
}

// The loop has ended or the session is ending: remember the window's place,
// then stop the engine. The place goes first: at the end of a session Windows
// may end the program while a slow engine is still being stopped. Runs once.
void stop(Desktop& desktop) {
  const auto window = desktop.toolkit->main_window();
  end_session(desktop.session, window ? std::optional(window->placement()) : std::nullopt);
  desktop.tray.reset();
}

// For a failure met inside the runtime's callbacks, where its message box
// must not be shown (no modal UI there): from the loop, after the callback.
void fail_after_callback(Desktop& desktop, std::string why) {
  post_to_ui([&desktop, why = std::move(why)] { fail(&desktop, why); });
}

// The web view is up: the tray, then the workers. Nothing before this point
// has started or probed an engine. Runs inside the runtime's completion.
void finish_setup(Desktop& desktop, Result<bool> web_view) {
  if (!web_view) {
    fail_after_callback(desktop, web_view.error().description);
    return;
  }
  // The same icon as the window's, at the notification area's own size.
  auto tray = Tray::create(desktop.instance, *desktop.toolkit,
                           desktop.icon != nullptr ? MAKEINTRESOURCEW(APPLICATION_ICON) : nullptr);
  if (!tray) {
    fail_after_callback(desktop, tray.error().description);
    return;
  }
  desktop.tray = std::move(*tray);
  if (auto started = start_session(*desktop.toolkit, desktop.session); !started) {
    fail_after_callback(desktop, started.error().description);
  }
}

void set_up(Desktop& desktop, const EntryLoader& load_entry,
            std::chrono::milliseconds runtime_answer_limit) {
  desktop.icon = application_icon(desktop.instance);
  auto window = MainWindow::create(desktop.instance, *desktop.toolkit,
                                   remembered_placement(desktop.session), desktop.icon);
  if (!window) {
    fail(&desktop, window.error().description);
  }
  desktop.toolkit->set_main_window(*window);
  apply_caption_theme(**window, SPLASH_COLOUR);
  // Once the engine has stopped the program ends, whether the whole session
  // ends or only this program is closed: an instance left running would
  // keep the single-instance name, with no tray to reach it by.
  (*window)->on_session_end([&desktop] {
    stop(desktop);
    desktop.toolkit->request_exit(0);
  });

  auto entry = load_entry();
  if (!entry) {
    fail(&desktop, entry.error().description);
  }
  const auto local = known_folder(FOLDERID_LocalAppData);
  const std::wstring data_folder =
      local ? (*local / to_wide(APPLICATION_ID) / L"EBWebView").native() : std::wstring();
  (*window)->start_web_view(
      *entry, data_folder, runtime_answer_limit,
      [&desktop](Result<bool> ready) { finish_setup(desktop, std::move(ready)); });
}

} // namespace

void run_desktop(HINSTANCE instance, const EntryLoader& load_entry,
                 std::chrono::milliseconds runtime_answer_limit) {
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto* desktop = new Desktop;
  desktop->instance = instance;
  if (!start_ui_thread_queue(instance)) {
    fail(desktop, "the window system is not available");
  }
  const Instance claimed = claim_instance(instance, [desktop] {
    if (desktop->toolkit) {
      show_main_window(*desktop->toolkit);
    }
  });
  if (claimed == Instance::handed_over) {
    ::ExitProcess(0);
  }

  const auto config = known_folder(FOLDERID_RoamingAppData);
  desktop->session = open_session(config ? *config / to_wide(APPLICATION_ID) / PLACEMENT_FILE
                                         : std::filesystem::path(),
                                  [] { return std::optional(machine_download_folder()); });
  desktop->toolkit = std::make_unique<Win32Toolkit>(desktop->session.shell);
  set_up(*desktop, load_entry, runtime_answer_limit);

  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  stop(*desktop);
  ::ExitProcess(static_cast<UINT>(desktop->toolkit->exit_code()));
}

} // namespace zv::win32

#pragma once
// The main window: a GTK window with a coloured header bar and one WebKit web
// view. Every operation may be called from any thread; it is carried to the
// UI thread and never waited for. The current address is the committed
// top-level document's, kept in a copy of its own, so reading it never waits
// for the UI thread either.

#include <functional>
#include <gtk/gtk.h>
#include <mutex>
#include <webkit2/webkit2.h>

#include "app/placement.h"
#include "app/toolkit.h"
#include "identity/pages.h"

namespace zv::gtk {

class GtkToolkit;

class MainWindow final : public Window, public std::enable_shared_from_this<MainWindow> {
public:
  // Builds the window on its first page, the splash page unless told
  // otherwise; call on the UI thread. Without an application the window
  // stands alone (tests).
  static std::shared_ptr<MainWindow>
  create(GtkApplication* app, GtkToolkit& toolkit, const std::optional<Placement>& remembered,
         const std::string& first_page = std::string(SPLASH_URL));

  std::optional<Url> current_url() override;
  void navigate(const std::string& address) override;
  void show() override;
  void hide() override;
  // UI thread, once the program quits: the window goes at once and the
  // page's process ends while the engine is being stopped, not after.
  void close_for_quit();
  void unminimise() override;
  void focus() override;
  void set_theme(Theme theme) override;
  void set_caption_colours(Rgb caption, Rgb text) override;
  void evaluate_script(const std::string& script) override;

  // UI thread only.
  // Asked on each close request: whether a tray shows the icon, so that the
  // window may hide. Until it is set the window hides.
  void set_tray_shown(std::function<bool()> tray_shown) { tray_shown_ = std::move(tray_shown); }
  Placement placement() const;
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

private:
  MainWindow(GtkToolkit& toolkit) : toolkit_(toolkit) {}
  void build(GtkApplication* app, const std::optional<Placement>& remembered,
             const std::string& first_page);
  void make_view(std::uint16_t port);
  void make_window(GtkApplication* app);
  void restore(const std::optional<Placement>& remembered);
  // Connect the window's and the view's signals to the handlers below.
  void follow_window();
  void follow_view();
  void close_requested();
  void remember_size_and_place();
  void remember_state(GdkWindowState state);
  // On a commit, or with `same_origin_only` for a move within the document.
  void track_address(bool same_origin_only);
  void trace_first_steps();

  GtkToolkit& toolkit_;
  GtkWindow* window_ = nullptr;
  GtkWidget* header_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkCssProvider* caption_css_ = nullptr;
  std::function<bool()> tray_shown_;
  unsigned traced_steps_ = 0;
  // Where the display lets the program place its windows (not on Wayland).
  bool positions_ = true;
  // A page (a video, a slide show) has the window full screen: that is the
  // page's, not the user's placement, and ends with the page's own.
  bool page_fullscreen_ = false;

  // For the placement store: size and place while neither maximised nor
  // full-screen, and those two states.
  Placement placement_;

  mutable std::mutex address_mutex_;
  std::optional<Url> address_;
};

} // namespace zv::gtk

#pragma once
// One instance per user session, keyed to the application identifier. The
// first instance holds a named mutex and a hidden window that later launches
// find by class and title; a later launch asks that window to bring the main window forward and
// ends.

#include "desktop/win32/win32.h"
#include <functional>

namespace zv::win32 {

constexpr const wchar_t* INSTANCE_WINDOW_CLASS = L"ZorvaneDesktopInstance";
constexpr UINT ACTIVATE_INSTANCE = WM_APP + 3;

enum class Instance { first, handed_over };

// In the first instance the activation runs on the UI thread whenever a
// later launch asks. A later one waits about a second at most for the first
// to answer; either way it is done.
Instance claim_instance(HINSTANCE instance, std::function<void()> activate);

} // namespace zv::win32

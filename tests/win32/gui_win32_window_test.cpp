// The window kit: one registration per class, the window procedure that hands a window's
// messages to its object, and hover tracking with the system's own WM_MOUSELEAVE.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "gui/win32_window.h"

namespace {

// An object that owns one window and records what reaches it.
struct Probe {
  HWND window_ = nullptr;
  std::vector<UINT> seen;
  gui::win32::HoverTracker hover;

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    seen.push_back(message);
    hover.Follow(window_, message);
    if (message == WM_APP) return 42;
    return ::DefWindowProcW(window_, message, wparam, lparam);
  }
};

constexpr wchar_t kProbeClass[] = L"GuiKitProbe";
constexpr auto kProbeProc =
    &gui::win32::WindowProcFor<Probe, &Probe::window_, &Probe::HandleMessage>;

HWND CreateProbeWindow(Probe& probe) {
  gui::win32::RegisterWindowClass({kProbeClass, kProbeProc});
  return ::CreateWindowExW(0, kProbeClass, L"probe", WS_POPUP, 0, 0, 40, 40, nullptr, nullptr,
                           ::GetModuleHandleW(nullptr), &probe);
}

LRESULT CALLBACK OtherProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

TEST(GuiWindowKit, RegistersAClassOnceWithItsLook) {
  const wchar_t* name = L"GuiKitRegisteredOnce";
  gui::win32::RegisterWindowClass(
      {name, kProbeProc, CS_DBLCLKS, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)});
  // A second registration of the name keeps the first: it neither fails nor replaces it.
  EXPECT_NO_THROW(gui::win32::RegisterWindowClass({name, &OtherProc}));
  WNDCLASSEXW found{};
  found.cbSize = sizeof(found);
  ASSERT_TRUE(::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &found));
  EXPECT_EQ(found.lpfnWndProc, kProbeProc);
  EXPECT_EQ(found.style, static_cast<UINT>(CS_DBLCLKS));
  EXPECT_EQ(found.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  EXPECT_EQ(found.hCursor, ::LoadCursorW(nullptr, IDC_ARROW));
}

TEST(GuiWindowKit, HandsEveryMessageToItsObjectUntilDetached) {
  Probe probe;
  HWND window = CreateProbeWindow(probe);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(probe.window_, window);
  ASSERT_FALSE(probe.seen.empty());
  EXPECT_EQ(probe.seen.front(), static_cast<UINT>(WM_NCCREATE));
  EXPECT_EQ(::SendMessageW(window, WM_APP, 0, 0), 42);

  gui::win32::DetachWindow(window);
  const size_t seen = probe.seen.size();
  EXPECT_EQ(::SendMessageW(window, WM_APP, 0, 0), 0);  // DefWindowProcW's answer
  ::DestroyWindow(window);
  EXPECT_EQ(probe.seen.size(), seen);
}

TEST(GuiWindowKit, DestructionEndsWithNcDestroy) {
  Probe probe;
  HWND window = CreateProbeWindow(probe);
  ASSERT_NE(window, nullptr);
  ::DestroyWindow(window);
  ASSERT_FALSE(probe.seen.empty());
  EXPECT_EQ(probe.seen.back(), static_cast<UINT>(WM_NCDESTROY));
  EXPECT_FALSE(::IsWindow(window));
}

TEST(GuiWindowKit, HoverTrackerFollowsTheMouseInAndOut) {
  Probe probe;
  HWND window = CreateProbeWindow(probe);
  ASSERT_NE(window, nullptr);
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 100, 100, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  ::SetCursorPos(50, 50);
  EXPECT_FALSE(probe.hover.hot());
  ::SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(50, 50));
  EXPECT_TRUE(probe.hover.hot());
  ::SendMessageW(window, WM_SETCURSOR, 0, 0);
  EXPECT_TRUE(probe.hover.hot());
  // The tracker asked the system for WM_MOUSELEAVE: moving the mouse away brings it.
  ::SetCursorPos(400, 400);
  for (int i = 0; i < 300 && probe.hover.hot(); ++i) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    if (probe.hover.hot()) ::Sleep(10);
  }
  EXPECT_FALSE(probe.hover.hot());
  ::DestroyWindow(window);
}

}  // namespace

// What the window tests share.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

namespace gui_test {

// Under Wine without an X display no window can be made; the window tests then have nothing
// to look at.
inline bool WindowsCanBeShown() {
  HWND probe = ::CreateWindowExW(0, L"Static", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  return true;
}

}  // namespace gui_test

#define SKIP_WITHOUT_DISPLAY() \
  if (!gui_test::WindowsCanBeShown()) GTEST_SKIP() << "no display to show windows on"

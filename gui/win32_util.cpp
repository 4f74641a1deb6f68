#include "gui/win32_util.h"

#include <shellscalingapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <map>
#include <string>

namespace gui::win32 {

namespace {

// Whether LoadLibraryExW understands LOAD_LIBRARY_SEARCH_SYSTEM32 in this process; set by
// RestrictDllSearch.
bool search_flags_understood = false;

// The screen's vertical resolution as GDI reports it (LOGPIXELSY); 0 when unknown.
int ScreenPpi() {
  const DcScope screen;
  return screen.get() ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
}

}  // namespace

DllSearch RestrictDllSearch(bool use_search_flags) {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto set_default_directories =
      use_search_flags
          ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")))
          : nullptr;
  if (set_default_directories && set_default_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    search_flags_understood = true;
    return DllSearch::kSystemFolderOnly;
  }
  ::SetDllDirectoryW(L"");
  search_flags_understood = false;
  return DllSearch::kFullPaths;
}

std::wstring SystemFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return {};
    if (length < folder.size()) {
      folder.resize(length);
      break;
    }
    folder.resize(length);  // too small: `length` counts the terminating NUL
  }
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

HMODULE SystemLibrary(const wchar_t* name) {
  static std::map<std::wstring, HMODULE> loaded;
  auto found = loaded.find(name);
  if (found != loaded.end()) return found->second;
  // By full path either way; the flags decide where the DLL's own imports come from: the
  // system folder only, or (without the search flags) the DLL's folder first, which is the
  // system folder too.
  const std::wstring folder = SystemFolder();
  HMODULE module = nullptr;
  if (!folder.empty()) {
    const std::wstring path = folder + L"\\" + name;
    module = ::LoadLibraryExW(
        path.c_str(), nullptr,
        search_flags_understood ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  loaded.emplace(name, module);
  return module;
}

int MonitorPpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const auto get_dpi = SystemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  if (get_dpi && monitor) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get_dpi(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && y > 0) return static_cast<int>(y);
  }
  const int ppi = ScreenPpi();
  return ppi > 0 ? ppi : 96;
}

UniqueFont CreateDefaultFont(int ppi) {
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto for_dpi = reinterpret_cast<ForDpiFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (for_dpi && for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, ppi)) {
    return UniqueFont(::CreateFontIndirectW(&metrics.lfMessageFont));
  }
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    // The system's metrics are for the system PPI; scale the height to the wanted one.
    const int system_ppi = ScreenPpi();
    if (system_ppi > 0 && system_ppi != ppi) {
      metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, ppi, system_ppi);
    }
    return UniqueFont(::CreateFontIndirectW(&metrics.lfMessageFont));
  }
  return {};  // callers fall back to the stock GUI font
}

SIZE MeasureText(HFONT font, std::wstring_view text) {
  const DcScope screen;
  const SelectScope select(screen.get(), font ? font : ::GetStockObject(DEFAULT_GUI_FONT));
  RECT rect{0, 0, 0, 0};
  ::DrawTextW(screen.get(), text.data(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_SINGLELINE);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

int TextHeight(HFONT font) {
  const DcScope screen;
  const SelectScope select(screen.get(), font ? font : ::GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(screen.get(), &metrics);
  return metrics.tmHeight;
}

std::optional<std::span<const uint8_t>> RcData(const wchar_t* name) {
  HRSRC info = ::FindResourceW(nullptr, name, RT_RCDATA);
  if (!info) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, info);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data),
                                  ::SizeofResource(nullptr, info));
}

UniqueBitmap CreateAlphaBitmap(const RgbaImage& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueBitmap bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) return {};
  const std::vector<uint8_t> bgra = ToPremultipliedBgra(image);
  std::copy(bgra.begin(), bgra.end(), static_cast<uint8_t*>(bits));
  return bitmap;
}

void DrawAlphaBitmap(HDC dc, HBITMAP bitmap, int x, int y, int width, int height) {
  UniqueDc memory(::CreateCompatibleDC(dc));
  if (!memory) return;
  SelectScope select(memory.get(), bitmap);
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::GdiAlphaBlend(dc, x, y, width, height, memory.get(), 0, 0, width, height, blend);
}

UniqueIcon LoadProgramIcon(const wchar_t* group, int size) {
  return UniqueIcon(static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), group, IMAGE_ICON, size, size, 0)));
}

bool DrawThemedPushButton(HWND window, HDC dc, const RECT& rect, PushButtonState state) {
  using IsAppThemedFn = BOOL(WINAPI*)();
  using OpenThemeDataFn = HTHEME(WINAPI*)(HWND, LPCWSTR);
  using CloseThemeDataFn = HRESULT(WINAPI*)(HTHEME);
  using DrawThemeParentBackgroundFn = HRESULT(WINAPI*)(HWND, HDC, const RECT*);
  using DrawThemeBackgroundFn = HRESULT(WINAPI*)(HTHEME, HDC, int, int, const RECT*, const RECT*);
  static const auto is_themed = SystemFunction<IsAppThemedFn>(L"uxtheme.dll", "IsAppThemed");
  static const auto open = SystemFunction<OpenThemeDataFn>(L"uxtheme.dll", "OpenThemeData");
  static const auto close = SystemFunction<CloseThemeDataFn>(L"uxtheme.dll", "CloseThemeData");
  static const auto parent_background =
      SystemFunction<DrawThemeParentBackgroundFn>(L"uxtheme.dll", "DrawThemeParentBackground");
  static const auto draw =
      SystemFunction<DrawThemeBackgroundFn>(L"uxtheme.dll", "DrawThemeBackground");
  if (!is_themed || !open || !close || !parent_background || !draw || !is_themed()) return false;
  HTHEME theme = open(window, L"BUTTON");
  if (!theme) return false;
  // The theme's push-button states, in the order of PushButtonState.
  constexpr int kPartStates[] = {PBS_NORMAL, PBS_HOT, PBS_PRESSED, PBS_DISABLED, PBS_DEFAULTED};
  const int part_state = kPartStates[static_cast<size_t>(state)];
  parent_background(window, dc, &rect);
  const bool drawn = SUCCEEDED(draw(theme, dc, BP_PUSHBUTTON, part_state, &rect, nullptr));
  close(theme);
  return drawn;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace gui::win32

#include "gui/win32_util.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <string>

namespace gui::win32 {

namespace {

// The bytes of resource `name` of `type` in `module` (null: the program's own).
std::optional<std::span<const uint8_t>> ModuleResource(HMODULE module, const wchar_t* type,
                                                       const wchar_t* name) {
  HRSRC info = ::FindResourceW(module, name, type);
  if (!info) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(module, info);
  // LockResource only gives a pointer into the module's mapped image. Nothing has to be freed, but
  // the span is valid only while the module stays loaded.
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data),
                                  ::SizeofResource(module, info));
}

// A 32-bit top-down DIB section of `image`'s size holding `bgra` (4 bytes a pixel).
UniqueBitmap CreateTopDownDib(const RgbaImage& image, const std::vector<uint8_t>& bgra) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // With DIB_RGB_COLORS no DC is needed. The pixel memory belongs to the bitmap and goes with it,
  // so `bits` must not be freed or outlive it.
  UniqueBitmap bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) return {};
  // At 32 bits a pixel the rows have no padding, so one copy fills the bitmap. `bgra` must hold no
  // more than width * height * 4 bytes.
  std::copy(bgra.begin(), bgra.end(), static_cast<uint8_t*>(bits));
  return bitmap;
}

// An icon of `image`'s size: a 32-bit colour bitmap with straight alpha, as icons keep it,
// and the 1-bit mask that marks the fully transparent pixels (for drawing without alpha).
UniqueIcon CreateIconFromRgba(const RgbaImage& image) {
  std::vector<uint8_t> bgra(image.pixels.size());
  // CreateBitmap expects word-aligned rows. A width of 16 gives 31 / 16 * 2 = 2 bytes, a width of
  // 17 gives 32 / 16 * 2 = 4.
  const size_t mask_stride = (image.width + 15) / 16 * 2;  // rows of whole 16-bit words
  std::vector<uint8_t> mask(mask_stride * image.height, 0);
  for (size_t y = 0; y < image.height; ++y) {
    for (size_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(y * image.width + x) * 4];
      uint8_t* q = &bgra[(y * image.width + x) * 4];
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
      // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1
      // of the row. A set bit leaves the background showing.
      if (p[3] == 0) mask[y * mask_stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  UniqueBitmap colour = CreateTopDownDib(image, bgra);
  UniqueBitmap mask_bitmap(::CreateBitmap(static_cast<int>(image.width),
                                          static_cast<int>(image.height), 1, 1, mask.data()));
  if (!colour || !mask_bitmap) return {};
  ICONINFO icon{TRUE, 0, 0, mask_bitmap.get(), colour.get()};
  return UniqueIcon(::CreateIconIndirect(&icon));  // it copies both bitmaps
}

}  // namespace

int SystemPpi() {
  const DcScope screen;
  const int ppi = screen.get() ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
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
    const int system_ppi = SystemPpi();
    if (system_ppi != ppi) {
      metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, ppi, system_ppi);
    }
    return UniqueFont(::CreateFontIndirectW(&metrics.lfMessageFont));
  }
  return {};  // callers fall back to the stock GUI font
}

SIZE MeasureText(HFONT font, std::wstring_view text) {
  const DcScope screen;
  // Declared after the DC scope, so it is destroyed first: the old font is selected back before
  // the DC is released.
  const SelectScope select(screen.get(), font ? font : ::GetStockObject(DEFAULT_GUI_FONT));
  RECT rect{0, 0, 0, 0};
  ::DrawTextW(screen.get(), text.data(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_SINGLELINE);
  // DT_CALCRECT draws nothing; it only extends the rectangle to fit the text.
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
  return ModuleResource(nullptr, RT_RCDATA, name);
}

UniqueBitmap CreateAlphaBitmap(const RgbaImage& image) {
  return CreateTopDownDib(image, ToPremultipliedBgra(image));
}

void DrawAlphaBitmap(HDC dc, HBITMAP bitmap, int x, int y, int width, int height) {
  UniqueDc memory(::CreateCompatibleDC(dc));
  if (!memory) return;
  // The bitmap must leave the memory DC before either is deleted, which the order of these
  // declarations ensures. It must not be selected into another DC at the same time.
  SelectScope select(memory.get(), bitmap);
  // The constant alpha of 255 leaves the pixels' own alpha as the only transparency. AC_SRC_ALPHA
  // requires premultiplied colours.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::GdiAlphaBlend(dc, x, y, width, height, memory.get(), 0, 0, width, height, blend);
}

UniqueIcon LoadIconOfModule(HMODULE module, const wchar_t* group, int size) {
  const auto directory = ModuleResource(module, RT_GROUP_ICON, group);
  if (!directory) return {};
  const int id = ::LookupIconIdFromDirectoryEx(const_cast<BYTE*>(directory->data()), TRUE, size,
                                               size, LR_DEFAULTCOLOR);
  const auto image = id ? ModuleResource(module, RT_ICON, MAKEINTRESOURCEW(id)) : std::nullopt;
  const std::optional<PngSize> png = image ? PeekPngSize(*image) : std::nullopt;
  // The size is checked before decoding, so a large picture costs no decoding work here.
  if (png && png->width <= kLargestDecodedIconSide && png->height <= kLargestDecodedIconSide) {
    const std::optional<RgbaImage> decoded = DecodePng(*image);
    if (decoded) {
      UniqueIcon icon = CreateIconFromRgba(*decoded);
      if (icon && (png->width != static_cast<uint32_t>(size) ||
                   png->height != static_cast<uint32_t>(size))) {
        // Without LR_COPYDELETEORG the source icon survives the copy and remains ours to destroy.
        // If the copy fails, `icon` is null and the loader below gets its turn.
        icon = UniqueIcon(static_cast<HICON>(::CopyImage(icon.get(), IMAGE_ICON, size, size, 0)));
      }
      if (icon) return icon;
    }
  }
  // LR_SHARED is not passed, so the handle is the caller's own and may be destroyed.
  return UniqueIcon(static_cast<HICON>(::LoadImageW(module, group, IMAGE_ICON, size, size, 0)));
}

UniqueIcon LoadProgramIcon(const wchar_t* group, int size) {
  return LoadIconOfModule(::GetModuleHandleW(nullptr), group, size);
}

bool DrawThemedPushButton(HWND window, HDC dc, const RECT& rect, PushButtonState state) {
  using IsAppThemedFn = BOOL(WINAPI*)();
  using OpenThemeDataFn = HTHEME(WINAPI*)(HWND, LPCWSTR);
  using CloseThemeDataFn = HRESULT(WINAPI*)(HTHEME);
  using DrawThemeParentBackgroundFn = HRESULT(WINAPI*)(HWND, HDC, const RECT*);
  using DrawThemeBackgroundFn = HRESULT(WINAPI*)(HTHEME, HDC, int, int, const RECT*, const RECT*);
  static const auto is_themed =
      platform::SystemFunction<IsAppThemedFn>(L"uxtheme.dll", "IsAppThemed");
  static const auto open =
      platform::SystemFunction<OpenThemeDataFn>(L"uxtheme.dll", "OpenThemeData");
  static const auto close =
      platform::SystemFunction<CloseThemeDataFn>(L"uxtheme.dll", "CloseThemeData");
  static const auto parent_background = platform::SystemFunction<DrawThemeParentBackgroundFn>(
      L"uxtheme.dll", "DrawThemeParentBackground");
  static const auto draw =
      platform::SystemFunction<DrawThemeBackgroundFn>(L"uxtheme.dll", "DrawThemeBackground");
  if (!is_themed || !open || !close || !parent_background || !draw || !is_themed()) return false;
  HTHEME theme = open(window, L"BUTTON");
  if (!theme) return false;
  // The theme's push-button states, in the order of PushButtonState.
  constexpr int kPartStates[] = {PBS_NORMAL, PBS_HOT, PBS_PRESSED, PBS_DISABLED, PBS_DEFAULTED};
  // The enum value is the index, so a new PushButtonState needs its entry at the same place in the
  // table.
  const int part_state = kPartStates[static_cast<size_t>(state)];
  // Themed buttons can have transparent corners; the parent's background has to be there before
  // the button is drawn over it.
  parent_background(window, dc, &rect);
  const bool drawn = SUCCEEDED(draw(theme, dc, BP_PUSHBUTTON, part_state, &rect, nullptr));
  close(theme);
  return drawn;
}

std::wstring WindowText(HWND window) {
  // One extra character makes room for the terminator. For "OK" the buffer holds 3, GetWindowTextW
  // returns 2, and the resize drops the terminator.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace gui::win32

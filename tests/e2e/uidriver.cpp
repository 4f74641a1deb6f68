// uidriver: drives a Windows GUI program from outside, for the end-to-end tests.
//
// It runs as a console program under the same Wine server as the program it drives and
// reads commands from standard input, one per line, fields separated by tabs (texts may
// hold blanks and backslashes, never tabs). Every command answers with exactly one line
// of JSON on standard output: {"ok":true,...} or {"ok":false,"error":"..."}. Output is
// UTF-8 with "\n" line ends (written as bytes, so no "\r" is added).
//
// Window handles travel as decimal numbers. Every wait takes a timeout in milliseconds.
// With `--desktop NAME` the driver and the programs it starts live on the Wine desktop NAME.
//
//   start PATH [SHOW [WORKDIR [ARGS]]]  CreateProcessW with STARTUPINFO.wShowWindow = SHOW;
//                                    ARGS follow the quoted PATH on the command line
//   launch APP LINE [ERRFILE]        CreateProcessW(APP, LINE) exactly as given: APP "" = no
//                                    application name, LINE "" = no command line (the
//                                    system then passes APP alone, unquoted); standard
//                                    output and error to ERRFILE when given
//   version PATH                     the version resource as Windows reads it (version.dll):
//                                    numeric file and product versions, translation, strings
//   startlimited PATH [ARGS]         the same with the driver's limited token (the linked
//                                    token of an elevated one), as Windows starts a program
//                                    for an administrator under UAC: it runs not elevated
//   window PID CLASS CAPTION MS      wait for a visible top-level window of PID ("*" = any
//                                    class / caption; PID 0 = any process)
//   windows [PID]                    list top-level windows
//   gone HWND MS                     wait until the window is destroyed or hidden
//   info HWND                        class, text, rects, styles, state of one window
//   controls HWND                    all descendants: class, id, text, rect relative to
//                                    HWND's client area, visible, enabled; and the focus
//   focus HWND                       the focused window of HWND's thread
//   gettext HWND / settext HWND TEXT
//   click HWND [MS]                  BM_CLICK; posted, or sent and waited for up to MS
//   mouse HWND X Y                   post WM_LBUTTONDOWN/UP at client point X,Y of HWND
//   inputclick HWND X Y              SendInput click at client point X,Y of HWND
//   key HWND KEYS                    post WM_(SYS)KEYDOWN/UP to HWND; KEYS like enter,
//                                    escape, tab, space, f4, alt+o, alt+f4
//   input HWND KEYS                  SetForegroundWindow(root of HWND), then SendInput
//                                    (modifiers included: shift+tab, alt+c)
//   activate HWND                    SetForegroundWindow(root of HWND), as a user's click on
//                                    it would bring it to the front
//   close HWND                       post WM_CLOSE
//   command HWND CONTROL             post WM_COMMAND (BN_CLICKED from the button CONTROL) to
//                                    HWND: the click's notification alone, which a window
//                                    handles even while it is disabled (a message that
//                                    arrives while the program shows a modal box)
//   sync HWND MS                     let posted input arrive, then wait until the
//                                    window's thread handles a sent message
//   exitcode PID MS                  wait for the process to end and give its exit code
//   kill PID                         TerminateProcess (test clean-up)
//   capture HWND PATH                client area of HWND (0: the screen) as a 24-bit BMP
//   scribble HWND                    paint HWND's client area magenta from outside (GetDC),
//                                    so that a later capture shows whether it repainted
//   redraw HWND                      RedrawWindow: invalidate HWND and its children
//   move HWND X Y MS                 ask HWND's thread to move it (SWP_ASYNCWINDOWPOS) and
//                                    wait until it is at X,Y (screen)
//   cursor HWND X Y                  move the mouse to client point X,Y of HWND; the system
//                                    cursor's resource id there (32512 arrow, 32514 wait)
//   msaa HWND                        every descendant through the system's accessibility
//                                    proxy (AccessibleObjectFromWindow, OBJID_CLIENT): name,
//                                    role, state
//   classidx HWND                    WM_GETOBJECT with OBJID_QUERYCLASSNAMEIDX: the system
//                                    control class a custom control says it behaves like
//   hold PATH [read] / release PATH  open a file without sharing (with "read": others may
//                                    read it, as Windows holds a running program's file) /
//                                    close it again
//   regset ROOT\KEY NAME TYPE DATA   TYPE sz, expand_sz or dword; NAME "" = default value
//   regget ROOT\KEY NAME             type and data (sz as text, dword as number)
//   regdel ROOT\KEY                  delete the key and its subkeys
//   sleep MS
//   syserror CODE                    the system's message for an error code (FormatMessageW),
//                                    as it stands, line break included
//   quit
#include <windows.h>

#include <oleacc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32_handles.h"

namespace {

// ---- text -------------------------------------------------------------------------------

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonString(const std::wstring& w) {
  return JsonString(platform::WideToUtf8(w));
}

// Builds one JSON object, field by field.
class Json {
 public:
  Json& Add(const char* key, const std::string& raw) {
    if (!body_.empty()) body_ += ',';
    body_ += JsonString(std::string(key));
    body_ += ':';
    body_ += raw;
    return *this;
  }
  Json& Text(const char* key, const std::wstring& w) { return Add(key, JsonString(w)); }
  Json& Num(const char* key, long long v) { return Add(key, std::to_string(v)); }
  Json& Bool(const char* key, bool v) { return Add(key, v ? "true" : "false"); }
  std::string Str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

// ---- I/O --------------------------------------------------------------------------------

void WriteLine(const std::string& line) {
  std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
  FlushFileBuffers(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::optional<std::string> ReadLine() {
  static std::string pending;
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) || got == 0) {
      if (pending.empty()) return std::nullopt;
      std::string line;
      line.swap(pending);
      return line;
    }
    pending.append(buf, got);
  }
}

std::vector<std::wstring> SplitTabs(const std::wstring& line) {
  std::vector<std::wstring> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find(L'\t', start);
    fields.push_back(line.substr(start, tab == std::wstring::npos ? tab : tab - start));
    if (tab == std::wstring::npos) return fields;
    start = tab + 1;
  }
}

// A failed command: its message becomes the "error" field.
struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& message) {
  throw Failure{message};
}

long long Number(const std::wstring& s) {
  wchar_t* end = nullptr;
  long long v = std::wcstoll(s.c_str(), &end, 0);
  if (s.empty() || *end != L'\0') Fail("not a number: " + platform::WideToUtf8(s));
  return v;
}

HWND Handle(const std::wstring& s) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(Number(s)));
}

long long HandleNumber(HWND h) {
  return static_cast<long long>(reinterpret_cast<intptr_t>(h));
}

// ---- windows ----------------------------------------------------------------------------

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return buf;
}

// WM_GETTEXT with a timeout, so that a busy program cannot block the driver.
std::wstring TextOf(HWND h) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 3000, &length))
    Fail("window does not answer WM_GETTEXTLENGTH");
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 3000, &copied))
    Fail("window does not answer WM_GETTEXT");
  text.resize(copied);
  return text;
}

void RequireWindow(HWND h) {
  if (!IsWindow(h)) Fail("no such window");
}

DWORD ProcessOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

std::string RectJson(const RECT& r) {
  return Json()
      .Num("x", r.left)
      .Num("y", r.top)
      .Num("w", r.right - r.left)
      .Num("h", r.bottom - r.top)
      .Str();
}

// The rectangle of `child` in the client coordinates of `base`.
RECT RectIn(HWND child, HWND base) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, base, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND FocusOf(HWND h) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

std::string WindowJson(HWND h, HWND base) {
  Json j;
  j.Num("hwnd", HandleNumber(h))
      .Text("class", ClassOf(h))
      .Num("id", GetDlgCtrlID(h))
      .Text("text", TextOf(h))
      .Bool("visible", IsWindowVisible(h))
      .Bool("enabled", IsWindowEnabled(h))
      .Num("parent", HandleNumber(GetParent(h)))
      .Num("style", static_cast<long long>(GetWindowLongW(h, GWL_STYLE) & 0xffffffffu));
  if (base) j.Add("rect", RectJson(RectIn(h, base)));
  DWORD_PTR check = 0;
  if (ClassOf(h) == L"Button" &&
      SendMessageTimeoutW(h, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 3000, &check))
    j.Bool("checked", check == BST_CHECKED);
  return j.Str();
}

// ---- input ------------------------------------------------------------------------------

struct KeyCombo {
  bool alt = false, shift = false, ctrl = false;
  UINT vk = 0;
};

KeyCombo ParseKeys(const std::wstring& text) {
  KeyCombo k;
  std::wstring rest = text;
  for (;;) {
    size_t plus = rest.find(L'+');
    if (plus == std::wstring::npos || plus + 1 == rest.size()) break;
    std::wstring mod = rest.substr(0, plus);
    if (mod == L"alt")
      k.alt = true;
    else if (mod == L"shift")
      k.shift = true;
    else if (mod == L"ctrl")
      k.ctrl = true;
    else
      Fail("unknown modifier: " + platform::WideToUtf8(mod));
    rest.erase(0, plus + 1);
  }
  static const std::map<std::wstring, UINT> named = {
      {L"enter", VK_RETURN}, {L"escape", VK_ESCAPE}, {L"tab", VK_TAB},     {L"space", VK_SPACE},
      {L"f4", VK_F4},        {L"left", VK_LEFT},     {L"right", VK_RIGHT}, {L"up", VK_UP},
      {L"down", VK_DOWN},    {L"back", VK_BACK}};
  auto it = named.find(rest);
  if (it != named.end()) {
    k.vk = it->second;
  } else if (rest.size() == 1 && iswalnum(rest[0])) {
    k.vk = towupper(rest[0]);
  } else {
    Fail("unknown key: " + platform::WideToUtf8(rest));
  }
  return k;
}

LPARAM KeyLParam(UINT vk, bool up, bool alt) {
  LPARAM lp = 1 | (static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16);
  if (alt) lp |= 1 << 29;
  if (up) lp |= 0xC0000000;
  return lp;
}

// Posted keys reach the window's queue as a real keyboard would deliver them, so that
// TranslateMessage and dialog navigation see them; the keyboard state does not change.
void PostKeys(HWND h, const KeyCombo& k) {
  if (k.shift || k.ctrl) Fail("posted keys cannot carry shift or ctrl; use input");
  UINT down = k.alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  UINT up = k.alt ? WM_SYSKEYUP : WM_KEYUP;
  if (k.alt) PostMessageW(h, WM_SYSKEYDOWN, VK_MENU, KeyLParam(VK_MENU, false, true));
  PostMessageW(h, down, k.vk, KeyLParam(k.vk, false, k.alt));
  PostMessageW(h, up, k.vk, KeyLParam(k.vk, true, k.alt));
  if (k.alt) PostMessageW(h, WM_KEYUP, VK_MENU, KeyLParam(VK_MENU, true, false));
}

void BringToFront(HWND h) {
  HWND root = GetAncestor(h, GA_ROOT);
  SetForegroundWindow(root);  // Wine allows this across processes
  for (int i = 0; i < 50 && GetForegroundWindow() != root; ++i) Sleep(10);
  Sleep(30);
}

INPUT KeyInput(UINT vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

void SendKeys(HWND h, const KeyCombo& k) {
  BringToFront(h);
  std::vector<INPUT> ins;
  std::vector<UINT> mods;
  if (k.ctrl) mods.push_back(VK_CONTROL);
  if (k.shift) mods.push_back(VK_SHIFT);
  if (k.alt) mods.push_back(VK_MENU);
  for (UINT m : mods) ins.push_back(KeyInput(m, false));
  ins.push_back(KeyInput(k.vk, false));
  ins.push_back(KeyInput(k.vk, true));
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) ins.push_back(KeyInput(*it, true));
  if (SendInput(static_cast<UINT>(ins.size()), ins.data(), sizeof(INPUT)) != ins.size())
    Fail("SendInput failed");
}

void SendClick(HWND h, int x, int y) {
  BringToFront(h);
  POINT p = {x, y};
  ClientToScreen(h, &p);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  INPUT ins[3] = {};
  for (INPUT& in : ins) {
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>((p.x * 65535LL + sw / 2) / (sw - 1));
    in.mi.dy = static_cast<LONG>((p.y * 65535LL + sh / 2) / (sh - 1));
  }
  ins[0].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  ins[1].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN;
  ins[2].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP;
  if (SendInput(3, ins, sizeof(INPUT)) != 3) Fail("SendInput failed");
}

// ---- capture ----------------------------------------------------------------------------

// Writes the client area of `h` (the whole screen for null) as a bottom-up 24-bit BMP.
void Capture(HWND h, const std::wstring& path) {
  RECT r;
  if (h) {
    RequireWindow(h);
    GetClientRect(h, &r);
  } else {
    r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  int w = r.right, ht = r.bottom;
  if (w <= 0 || ht <= 0) Fail("empty client area");
  HDC src = GetDC(h);
  HDC mem = CreateCompatibleDC(src);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = ht;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BOOL copied = BitBlt(mem, 0, 0, w, ht, src, 0, 0, SRCCOPY);
  GdiFlush();
  DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  DWORD size = stride * ht;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + size;
  bi.bmiHeader.biSizeImage = size;
  bool ok = false;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD n;
    ok = WriteFile(f, &fh, sizeof fh, &n, nullptr) &&
         WriteFile(f, &bi.bmiHeader, sizeof bi.bmiHeader, &n, nullptr) &&
         WriteFile(f, bits, size, &n, nullptr);
    CloseHandle(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(h, src);
  if (!copied) Fail("BitBlt failed");
  if (!ok) Fail("cannot write " + platform::WideToUtf8(path));
}

// ---- painting, moving, the cursor ---------------------------------------------------------

void Scribble(HWND h) {
  RequireWindow(h);
  RECT r;
  GetClientRect(h, &r);
  HDC dc = GetDC(h);
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &r, magenta);
  GdiFlush();
  DeleteObject(magenta);
  ReleaseDC(h, dc);
}

std::string Move(const std::vector<std::wstring>& a) {
  HWND h = Handle(a.at(1));
  RequireWindow(h);
  const int x = static_cast<int>(Number(a.at(2))), y = static_cast<int>(Number(a.at(3)));
  DWORD deadline = GetTickCount() + static_cast<DWORD>(Number(a.at(4)));
  // Asynchronous: the window's own thread carries the move out, or nothing happens.
  SetWindowPos(h, nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  for (;;) {
    RECT r;
    GetWindowRect(h, &r);
    if (r.left == x && r.top == y) return Json().Bool("ok", true).Str();
    if (static_cast<LONG>(GetTickCount() - deadline) >= 0) Fail("timeout: the window did not move");
    Sleep(20);
  }
}

std::string CursorAt(const std::vector<std::wstring>& a) {
  HWND h = Handle(a.at(1));
  RequireWindow(h);
  POINT p = {static_cast<LONG>(Number(a.at(2))), static_cast<LONG>(Number(a.at(3)))};
  ClientToScreen(h, &p);
  SetCursorPos(p.x, p.y);
  Sleep(200);  // the window under it sets its cursor
  CURSORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) Fail("GetCursorInfo failed");
  ICONINFOEXW icon = {};
  icon.cbSize = sizeof icon;
  const bool known = info.hCursor && GetIconInfoExW(info.hCursor, &icon);
  if (icon.hbmMask) DeleteObject(icon.hbmMask);
  if (icon.hbmColor) DeleteObject(icon.hbmColor);
  return Json()
      .Bool("ok", true)
      .Num("cursor", HandleNumber(reinterpret_cast<HWND>(info.hCursor)))
      .Num("resource", known ? icon.wResID : -1)
      .Str();
}

// ---- accessibility ----------------------------------------------------------------------

std::wstring RoleText(long role) {
  wchar_t text[128] = {};
  using GetRoleTextFn = UINT(WINAPI*)(DWORD, LPWSTR, UINT);
  static const auto get_role_text = reinterpret_cast<GetRoleTextFn>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"oleacc.dll"), "GetRoleTextW")));
  if (get_role_text) get_role_text(static_cast<DWORD>(role), text, 128);
  return text;
}

// Every descendant of `h` as the system's accessibility proxy presents it.
std::string Msaa(HWND h) {
  RequireWindow(h);
  using FromWindowFn = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
  static const auto from_window = reinterpret_cast<FromWindowFn>(reinterpret_cast<void*>(
      GetProcAddress(LoadLibraryW(L"oleacc.dll"), "AccessibleObjectFromWindow")));
  if (!from_window) Fail("oleacc.dll has no AccessibleObjectFromWindow");
  static const IID iid_accessible = {
      0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  std::vector<HWND> children;
  EnumChildWindows(
      h,
      [](HWND c, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  std::string list;
  for (HWND c : children) {
    IAccessible* accessible = nullptr;
    const HRESULT hr = from_window(c, static_cast<DWORD>(OBJID_CLIENT), iid_accessible,
                                   reinterpret_cast<void**>(&accessible));
    Json j;
    j.Num("hwnd", HandleNumber(c)).Text("class", ClassOf(c)).Num("hresult", hr);
    if (SUCCEEDED(hr) && accessible) {
      VARIANT self;
      VariantInit(&self);
      self.vt = VT_I4;
      self.lVal = CHILDID_SELF;
      BSTR name = nullptr;
      if (accessible->get_accName(self, &name) == S_OK && name) j.Text("name", name);
      SysFreeString(name);
      VARIANT role;
      VariantInit(&role);
      if (SUCCEEDED(accessible->get_accRole(self, &role)) && role.vt == VT_I4) {
        j.Num("role", role.lVal).Text("role_text", RoleText(role.lVal));
      }
      VariantClear(&role);
      VARIANT state;
      VariantInit(&state);
      if (SUCCEEDED(accessible->get_accState(self, &state)) && state.vt == VT_I4) {
        j.Num("state", state.lVal);
      }
      VariantClear(&state);
      accessible->Release();
    }
    if (!list.empty()) list += ',';
    list += j.Str();
  }
  return Json().Bool("ok", true).Add("objects", "[" + list + "]").Str();
}

// ---- registry ---------------------------------------------------------------------------

std::pair<HKEY, std::wstring> SplitKey(const std::wstring& full) {
  size_t slash = full.find(L'\\');
  std::wstring root = full.substr(0, slash);
  std::wstring rest = slash == std::wstring::npos ? L"" : full.substr(slash + 1);
  if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE") return {HKEY_LOCAL_MACHINE, rest};
  if (root == L"HKCU" || root == L"HKEY_CURRENT_USER") return {HKEY_CURRENT_USER, rest};
  Fail("unknown registry root: " + platform::WideToUtf8(root));
}

std::string RegSet(const std::vector<std::wstring>& a) {
  auto [root, path] = SplitKey(a.at(1));
  HKEY key;
  LSTATUS rc =
      RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) Fail("RegCreateKeyExW: " + std::to_string(rc));
  const std::wstring& name = a.at(2);
  const std::wstring& type = a.at(3);
  const std::wstring& data = a.at(4);
  if (type == L"dword") {
    DWORD v = static_cast<DWORD>(Number(data));
    rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                        sizeof v);
  } else if (type == L"sz" || type == L"expand_sz") {
    rc = RegSetValueExW(key, name.c_str(), 0, type == L"sz" ? REG_SZ : REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    RegCloseKey(key);
    Fail("unknown value type: " + platform::WideToUtf8(type));
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) Fail("RegSetValueExW: " + std::to_string(rc));
  return Json().Bool("ok", true).Str();
}

std::string RegGet(const std::vector<std::wstring>& a) {
  auto [root, path] = SplitKey(a.at(1));
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return Json().Bool("ok", true).Bool("exists", false).Str();
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(key, a.at(2).c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size + 2);
  if (rc == ERROR_SUCCESS)
    rc = RegQueryValueExW(key, a.at(2).c_str(), nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  Json j;
  j.Bool("ok", true).Bool("exists", rc == ERROR_SUCCESS);
  if (rc != ERROR_SUCCESS) return j.Str();
  j.Num("type", type);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    j.Text("data", s);
  } else if (type == REG_DWORD && size == 4) {
    j.Num("data", *reinterpret_cast<const DWORD*>(data.data()));
  }
  return j.Str();
}

// ---- commands ---------------------------------------------------------------------------

struct Driver {
  std::map<DWORD, HANDLE> processes;  // started or attached, by process id
  std::map<std::wstring, HANDLE> held;
  std::wstring desktop;  // where programs are started; empty: the default desktop

  HANDLE ProcessHandle(DWORD pid) {
    auto it = processes.find(pid);
    if (it != processes.end()) return it->second;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                           FALSE, pid);
    if (!h) Fail("cannot open process " + std::to_string(pid));
    processes[pid] = h;
    return h;
  }

  std::string Start(const std::vector<std::wstring>& a) {
    std::wstring path = a.at(1);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (a.size() > 2 && !a[2].empty()) {
      si.dwFlags = STARTF_USESHOWWINDOW;
      si.wShowWindow = static_cast<WORD>(Number(a[2]));
    }
    if (!desktop.empty()) si.lpDesktop = desktop.data();
    const wchar_t* dir = a.size() > 3 && !a[3].empty() ? a[3].c_str() : nullptr;
    std::wstring cmd = L"\"" + path + L"\"";
    if (a.size() > 4 && !a[4].empty()) cmd += L" " + a[4];
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir, &si,
                        &pi))
      Fail("CreateProcessW failed: " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    processes[pi.dwProcessId] = pi.hProcess;
    return Json().Bool("ok", true).Num("pid", pi.dwProcessId).Str();
  }

  std::string Launch(const std::vector<std::wstring>& a) {
    const std::wstring& app = a.at(1);
    std::wstring line = a.at(2);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (!desktop.empty()) si.lpDesktop = desktop.data();
    platform::UniqueFile output;
    if (a.size() > 3 && !a[3].empty()) {
      SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
      output.reset(CreateFileW(a[3].c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!output) Fail("cannot create the output file: " + std::to_string(GetLastError()));
      si.dwFlags |= STARTF_USESTDHANDLES;
      si.hStdInput = nullptr;
      si.hStdOutput = output.get();
      si.hStdError = output.get();
    }
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), line.empty() ? nullptr : line.data(),
                        nullptr, nullptr, output ? TRUE : FALSE, 0, nullptr, nullptr, &si, &pi))
      Fail("CreateProcessW failed: " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    processes[pi.dwProcessId] = pi.hProcess;
    return Json().Bool("ok", true).Num("pid", pi.dwProcessId).Str();
  }

  // A program started with the driver's limited token: Windows gives an administrator's
  // programs this token under UAC, so they run not elevated. Wine 8 starts every program
  // elevated, and only a token made this way is not.
  std::string StartLimited(const std::vector<std::wstring>& a) {
    const std::wstring& path = a.at(1);
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) Fail("OpenProcessToken failed");
    TOKEN_LINKED_TOKEN linked = {};
    DWORD size = 0;
    const BOOL has_linked =
        GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
    CloseHandle(own);
    if (!has_linked) Fail("no linked token: " + std::to_string(GetLastError()));
    HANDLE primary = nullptr;
    const BOOL duplicated = DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr,
                                             SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(linked.LinkedToken);
    if (!duplicated) Fail("DuplicateTokenEx failed: " + std::to_string(GetLastError()));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (!desktop.empty()) si.lpDesktop = desktop.data();
    std::wstring cmd = L"\"" + path + L"\"";
    if (a.size() > 2 && !a[2].empty()) cmd += L" " + a[2];
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessAsUserW(primary, path.c_str(), cmd.data(), nullptr, nullptr,
                                              FALSE, 0, nullptr, nullptr, &si, &pi);
    const DWORD error = GetLastError();
    CloseHandle(primary);
    if (!started) Fail("CreateProcessAsUserW failed: " + std::to_string(error));
    CloseHandle(pi.hThread);
    processes[pi.dwProcessId] = pi.hProcess;
    return Json().Bool("ok", true).Num("pid", pi.dwProcessId).Str();
  }

  // Through version.dll, loaded from the system folder (it is no DLL the driver imports).
  static std::string Version(const std::vector<std::wstring>& a) {
    HMODULE dll = LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) Fail("cannot load version.dll: " + std::to_string(GetLastError()));
    using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    const auto size_of = reinterpret_cast<SizeFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "GetFileVersionInfoSizeW")));
    const auto info_of = reinterpret_cast<InfoFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "GetFileVersionInfoW")));
    const auto query =
        reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(dll, "VerQueryValueW")));
    if (!size_of || !info_of || !query) Fail("version.dll lacks its functions");
    DWORD ignored = 0;
    const DWORD size = size_of(a.at(1).c_str(), &ignored);
    if (size == 0) Fail("no version resource: " + std::to_string(GetLastError()));
    std::vector<unsigned char> block(size);
    if (!info_of(a[1].c_str(), 0, size, block.data())) Fail("GetFileVersionInfoW failed");
    void* value = nullptr;
    UINT length = 0;
    if (!query(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
      Fail("no fixed version information");
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const auto dotted = [](DWORD high, DWORD low) {
      return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
             std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
    };
    Json json;
    json.Bool("ok", true)
        .Add("file_version", JsonString(dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS)))
        .Add("product_version",
             JsonString(dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS)));
    if (!query(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4)
      Fail("no translation");
    const WORD* translation = static_cast<const WORD*>(value);
    wchar_t prefix[64];
    std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    json.Add("translation", JsonString(platform::WideToUtf8(prefix)));
    std::string strings;
    for (const wchar_t* name :
         {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
          L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
      if (!query(block.data(), (std::wstring(prefix) + name).c_str(), &value, &length)) continue;
      if (!strings.empty()) strings += ',';
      strings += JsonString(platform::WideToUtf8(name)) + ":" +
                 JsonString(std::wstring(static_cast<const wchar_t*>(value)));
    }
    FreeLibrary(dll);
    return json.Add("strings", "{" + strings + "}").Str();
  }

  static bool Matches(HWND h, DWORD pid, const std::wstring& cls, const std::wstring& caption) {
    if (!IsWindowVisible(h)) return false;
    if (pid && ProcessOf(h) != pid) return false;
    if (cls != L"*" && ClassOf(h) != cls) return false;
    if (caption == L"*") return true;
    wchar_t buf[512] = {};
    InternalGetWindowText(h, buf, 512);  // no message: works while the window is busy
    return caption == buf;
  }

  std::string WaitWindow(const std::vector<std::wstring>& a) {
    DWORD pid = static_cast<DWORD>(Number(a.at(1)));
    DWORD deadline = GetTickCount() + static_cast<DWORD>(Number(a.at(4)));
    for (;;) {
      for (HWND h : TopLevelWindows())
        if (Matches(h, pid, a.at(2), a.at(3)))
          return Json().Bool("ok", true).Num("hwnd", HandleNumber(h)).Str();
      if (static_cast<LONG>(GetTickCount() - deadline) >= 0) Fail("timeout waiting for window");
      Sleep(20);
    }
  }

  std::string ListWindows(const std::vector<std::wstring>& a) {
    DWORD pid = a.size() > 1 ? static_cast<DWORD>(Number(a[1])) : 0;
    std::string list;
    for (HWND h : TopLevelWindows()) {
      if (pid && ProcessOf(h) != pid) continue;
      wchar_t buf[512] = {};
      InternalGetWindowText(h, buf, 512);
      if (!list.empty()) list += ',';
      list += Json()
                  .Num("hwnd", HandleNumber(h))
                  .Text("class", ClassOf(h))
                  .Text("text", buf)
                  .Bool("visible", IsWindowVisible(h))
                  .Num("pid", ProcessOf(h))
                  .Str();
    }
    return Json().Bool("ok", true).Add("windows", "[" + list + "]").Str();
  }

  std::string Gone(const std::vector<std::wstring>& a) {
    HWND h = Handle(a.at(1));
    DWORD deadline = GetTickCount() + static_cast<DWORD>(Number(a.at(2)));
    while (IsWindow(h) && IsWindowVisible(h)) {
      if (static_cast<LONG>(GetTickCount() - deadline) >= 0) Fail("timeout: window still there");
      Sleep(20);
    }
    return Json().Bool("ok", true).Str();
  }

  std::string Info(const std::vector<std::wstring>& a) {
    HWND h = Handle(a.at(1));
    RequireWindow(h);
    RECT client, window;
    GetClientRect(h, &client);
    GetWindowRect(h, &window);
    POINT origin = {0, 0};
    ClientToScreen(h, &origin);
    Json j;
    j.Bool("ok", true)
        .Text("class", ClassOf(h))
        .Text("text", TextOf(h))
        .Num("pid", ProcessOf(h))
        .Num("client_w", client.right)
        .Num("client_h", client.bottom)
        .Num("client_x", origin.x)
        .Num("client_y", origin.y)
        .Add("window", RectJson(window))
        .Num("style", static_cast<long long>(GetWindowLongW(h, GWL_STYLE) & 0xffffffffu))
        .Num("exstyle", static_cast<long long>(GetWindowLongW(h, GWL_EXSTYLE) & 0xffffffffu))
        .Bool("visible", IsWindowVisible(h))
        .Bool("enabled", IsWindowEnabled(h))
        .Bool("iconic", IsIconic(h))
        .Bool("zoomed", IsZoomed(h))
        .Num("owner", HandleNumber(GetWindow(h, GW_OWNER)))
        .Bool("foreground", GetForegroundWindow() == h)
        .Num("screen_w", GetSystemMetrics(SM_CXSCREEN))
        .Num("screen_h", GetSystemMetrics(SM_CYSCREEN));
    return j.Str();
  }

  std::string Controls(const std::vector<std::wstring>& a) {
    HWND h = Handle(a.at(1));
    RequireWindow(h);
    std::vector<HWND> children;
    EnumChildWindows(
        h,
        [](HWND c, LPARAM p) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(p)->push_back(c);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    std::string list;
    for (HWND c : children) {
      if (!list.empty()) list += ',';
      list += WindowJson(c, h);
    }
    return Json()
        .Bool("ok", true)
        .Add("controls", "[" + list + "]")
        .Num("focus", HandleNumber(FocusOf(h)))
        .Str();
  }

  std::string Focus(const std::vector<std::wstring>& a) {
    HWND h = Handle(a.at(1));
    RequireWindow(h);
    HWND f = FocusOf(h);
    Json j;
    j.Bool("ok", true).Num("hwnd", HandleNumber(f));
    if (f) j.Text("class", ClassOf(f)).Num("id", GetDlgCtrlID(f)).Text("text", TextOf(f));
    return j.Str();
  }

  std::string Click(const std::vector<std::wstring>& a) {
    HWND h = Handle(a.at(1));
    RequireWindow(h);
    if (a.size() < 3) {
      PostMessageW(h, BM_CLICK, 0, 0);
      return Json().Bool("ok", true).Str();
    }
    DWORD_PTR result;
    bool done = SendMessageTimeoutW(h, BM_CLICK, 0, 0, SMTO_NORMAL, static_cast<UINT>(Number(a[2])),
                                    &result) != 0;
    return Json().Bool("ok", true).Bool("done", done).Str();
  }

  std::string Mouse(const std::vector<std::wstring>& a) {
    HWND h = Handle(a.at(1));
    RequireWindow(h);
    LPARAM at = MAKELPARAM(Number(a.at(2)), Number(a.at(3)));
    PostMessageW(h, WM_MOUSEMOVE, 0, at);
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(h, WM_LBUTTONUP, 0, at);
    return Json().Bool("ok", true).Str();
  }

  std::string Sync(const std::vector<std::wstring>& a) {
    HWND h = Handle(a.at(1));
    RequireWindow(h);
    Sleep(150);  // posted messages and input are retrieved before this send is handled
    DWORD_PTR result;
    bool done = SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_NORMAL,
                                    static_cast<UINT>(Number(a.at(2))), &result) != 0;
    if (!done) Fail("timeout: window does not answer");
    return Json().Bool("ok", true).Str();
  }

  std::string ExitCode(const std::vector<std::wstring>& a) {
    DWORD pid = static_cast<DWORD>(Number(a.at(1)));
    HANDLE h = ProcessHandle(pid);
    if (WaitForSingleObject(h, static_cast<DWORD>(Number(a.at(2)))) != WAIT_OBJECT_0)
      Fail("timeout: process still running");
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    return Json().Bool("ok", true).Num("exit_code", code).Str();
  }

  std::string Kill(const std::vector<std::wstring>& a) {
    DWORD pid = static_cast<DWORD>(Number(a.at(1)));
    HANDLE h = ProcessHandle(pid);
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 5000);
    }
    return Json().Bool("ok", true).Str();
  }

  std::string Hold(const std::vector<std::wstring>& a) {
    const DWORD share = a.size() > 2 && a[2] == L"read" ? FILE_SHARE_READ : 0;
    HANDLE f = CreateFileW(a.at(1).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) Fail("cannot open: " + std::to_string(GetLastError()));
    held[a[1]] = f;
    return Json().Bool("ok", true).Str();
  }

  std::string Release(const std::vector<std::wstring>& a) {
    auto it = held.find(a.at(1));
    if (it == held.end()) Fail("not held");
    CloseHandle(it->second);
    held.erase(it);
    return Json().Bool("ok", true).Str();
  }

  std::string Run(const std::vector<std::wstring>& a) {
    const std::wstring& c = a.at(0);
    if (c == L"start") return Start(a);
    if (c == L"launch") return Launch(a);
    if (c == L"version") return Version(a);
    if (c == L"startlimited") return StartLimited(a);
    if (c == L"scribble") {
      Scribble(Handle(a.at(1)));
      return Json().Bool("ok", true).Str();
    }
    if (c == L"redraw") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
      return Json().Bool("ok", true).Str();
    }
    if (c == L"move") return Move(a);
    if (c == L"cursor") return CursorAt(a);
    if (c == L"msaa") return Msaa(Handle(a.at(1)));
    if (c == L"classidx") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      DWORD_PTR index = 0;
      if (!SendMessageTimeoutW(h, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_QUERYCLASSNAMEIDX),
                               SMTO_ABORTIFHUNG, 3000, &index))
        Fail("window does not answer WM_GETOBJECT");
      return Json().Bool("ok", true).Num("index", static_cast<long long>(index)).Str();
    }
    if (c == L"window") return WaitWindow(a);
    if (c == L"windows") return ListWindows(a);
    if (c == L"gone") return Gone(a);
    if (c == L"info") return Info(a);
    if (c == L"controls") return Controls(a);
    if (c == L"focus") return Focus(a);
    if (c == L"gettext") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      return Json().Bool("ok", true).Text("text", TextOf(h)).Str();
    }
    if (c == L"settext") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      DWORD_PTR r;
      if (!SendMessageTimeoutW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a.at(2).c_str()),
                               SMTO_ABORTIFHUNG, 3000, &r))
        Fail("window does not answer WM_SETTEXT");
      return Json().Bool("ok", true).Str();
    }
    if (c == L"click") return Click(a);
    if (c == L"mouse") return Mouse(a);
    if (c == L"inputclick") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      SendClick(h, static_cast<int>(Number(a.at(2))), static_cast<int>(Number(a.at(3))));
      return Json().Bool("ok", true).Str();
    }
    if (c == L"key" || c == L"input") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      KeyCombo k = ParseKeys(a.at(2));
      if (c == L"key")
        PostKeys(h, k);
      else
        SendKeys(h, k);
      return Json().Bool("ok", true).Str();
    }
    if (c == L"activate") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      BringToFront(h);
      return Json()
          .Bool("ok", true)
          .Bool("foreground", GetForegroundWindow() == GetAncestor(h, GA_ROOT))
          .Str();
    }
    if (c == L"close") {
      HWND h = Handle(a.at(1));
      RequireWindow(h);
      PostMessageW(h, WM_CLOSE, 0, 0);
      return Json().Bool("ok", true).Str();
    }
    if (c == L"command") {
      HWND h = Handle(a.at(1));
      HWND control = Handle(a.at(2));
      RequireWindow(h);
      RequireWindow(control);
      PostMessageW(h, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                   reinterpret_cast<LPARAM>(control));
      return Json().Bool("ok", true).Str();
    }
    if (c == L"sync") return Sync(a);
    if (c == L"exitcode") return ExitCode(a);
    if (c == L"kill") return Kill(a);
    if (c == L"capture") {
      Capture(Handle(a.at(1)), a.at(2));
      return Json().Bool("ok", true).Str();
    }
    if (c == L"hold") return Hold(a);
    if (c == L"release") return Release(a);
    if (c == L"regset") return RegSet(a);
    if (c == L"regget") return RegGet(a);
    if (c == L"regdel") {
      auto [root, path] = SplitKey(a.at(1));
      LSTATUS rc = RegDeleteTreeW(root, path.c_str());
      return Json().Bool("ok", true).Bool("deleted", rc == ERROR_SUCCESS).Str();
    }
    if (c == L"sleep") {
      Sleep(static_cast<DWORD>(Number(a.at(1))));
      return Json().Bool("ok", true).Str();
    }
    if (c == L"syserror") {
      wchar_t* text = nullptr;
      const DWORD length =
          FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                             FORMAT_MESSAGE_ALLOCATE_BUFFER,
                         nullptr, static_cast<DWORD>(Number(a.at(1))), 0,
                         reinterpret_cast<wchar_t*>(&text), 0, nullptr);
      std::wstring message(text ? text : L"", length);
      LocalFree(text);
      return Json().Bool("ok", true).Text("text", message).Str();
    }
    Fail("unknown command: " + platform::WideToUtf8(c));
  }
};

}  // namespace

// Moves the driver onto its own desktop, where it then starts the programs it drives. Wine
// starts one desktop process per desktop, with the environment of the first program that
// needs it: programs that ran earlier without a display (unit tests, say) leave the default
// desktop without one, while a desktop of our own gets the display this driver was given.
// A desktop with a size under HKCU\Software\Wine\Explorer\Desktops is a virtual desktop
// (a Wine-drawn screen with window frames); one without a size uses the whole display.
std::wstring UseOwnDesktop(const std::wstring& name) {
  HDESK desk = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (!desk) Fail("CreateDesktopW failed: " + std::to_string(GetLastError()));
  if (!SetThreadDesktop(desk)) Fail("SetThreadDesktop failed: " + std::to_string(GetLastError()));
  return name;
}

int wmain(int argc, wchar_t** argv) {
  Driver driver;
  try {
    if (argc == 3 && std::wstring(argv[1]) == L"--desktop") driver.desktop = UseOwnDesktop(argv[2]);
  } catch (const Failure& f) {
    WriteLine(Json().Bool("ok", false).Add("error", JsonString(f.message)).Str());
    return 1;
  }
  // For the accessibility proxies; after the desktop, which a thread with windows (COM
  // makes one) can no longer change.
  CoInitialize(nullptr);
  while (auto line = ReadLine()) {
    if (line->empty()) continue;
    std::vector<std::wstring> args = SplitTabs(platform::Utf8ToWide(*line));
    if (args[0] == L"quit") break;
    std::string reply;
    try {
      reply = driver.Run(args);
    } catch (const Failure& f) {
      reply = Json().Bool("ok", false).Add("error", JsonString(f.message)).Str();
    } catch (const std::out_of_range&) {
      reply =
          Json().Bool("ok", false).Add("error", JsonString(std::string("missing argument"))).Str();
    }
    WriteLine(reply);
  }
  for (auto& [path, handle] : driver.held) CloseHandle(handle);
  return 0;
}

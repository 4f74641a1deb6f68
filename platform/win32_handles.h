// Owning wrappers for Windows handles, COM objects and COM-allocated strings, and the
// UTF-8 <-> std::wstring conversions used at Windows calls. Windows only.
//
// One template serves every handle kind: it is parameterised by the handle type, the close
// function and the invalid value. Handles whose invalid value is null and those that use
// INVALID_HANDLE_VALUE (CreateFileW) are different types, so one cannot be mistaken for
// the other. All wrappers are move-only except ComPtr, which copies by AddRef.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "platform/system_library.h"

namespace platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");

inline std::wstring Utf8ToWide(std::string_view utf8) {
  const std::u16string utf16 = base::Utf8ToUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

inline std::string WideToUtf8(std::wstring_view wide) {
  return base::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

template <typename Handle>
constexpr Handle NullHandleValue() {
  return Handle{};
}

inline HANDLE InvalidHandleValue() {
  return INVALID_HANDLE_VALUE;
}

// Owns one handle and closes it with `Close` unless it equals `Invalid()`.
template <typename Handle, auto Close, Handle (*Invalid)() = &NullHandleValue<Handle>>
class UniqueAny {
 public:
  UniqueAny() noexcept : handle_(Invalid()) {}
  explicit UniqueAny(Handle handle) noexcept : handle_(handle) {}
  UniqueAny(UniqueAny&& other) noexcept : handle_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Invalid(); }

  // Gives up ownership without closing.
  [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, Invalid()); }

  // Closes the owned handle (if any) and takes `handle`.
  void reset(Handle handle = Invalid()) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (old != Invalid()) Close(old);
  }

  // For out-parameters: closes the owned handle and returns where the new one goes.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  Handle handle_;
};

// The system's message for the error code `error` (FormatMessageW), without the line break
// that ends it; "System error N" when the system has none.
inline std::string SystemErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const UniqueAny<HLOCAL, &::LocalFree> owner(buffer);
  if (length == 0 || !buffer) return "System error " + base::DecimalText(error);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return WideToUtf8(text);
}

// COM (ole32) is loaded when first used, from the system folder, not with the program.
inline void CoTaskMemFreeString(PWSTR text) {
  static const auto free =
      SystemFunction<decltype(&::CoTaskMemFree)>(L"ole32.dll", "CoTaskMemFree");
  if (free) free(text);
}

using UniqueHKey = UniqueAny<HKEY, &::RegCloseKey>;
using UniqueFile = UniqueAny<HANDLE, &::CloseHandle, &InvalidHandleValue>;
using UniqueHandle = UniqueAny<HANDLE, &::CloseHandle>;
using UniqueHLocal = UniqueAny<HLOCAL, &::LocalFree>;
// A string the system allocated with CoTaskMemAlloc (for instance a shell item's path).
using UniqueCoTaskMemString = UniqueAny<PWSTR, &CoTaskMemFreeString>;

// A reference-counted COM interface pointer: releases on destruction, copies by AddRef.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(const ComPtr& other) noexcept : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { reset(); }

  Interface* get() const noexcept { return pointer_; }
  Interface* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  void reset() noexcept {
    if (Interface* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  // For out-parameters (CoCreateInstance, QueryInterface, GetResult): releases the held
  // interface and returns where the new one goes.
  Interface** put() noexcept {
    reset();
    return &pointer_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

 private:
  Interface* pointer_ = nullptr;
};

// Initialises COM as a single-threaded apartment for the scope's lifetime. When the thread
// already runs another apartment kind, `ok()` is false and nothing is undone on exit.
class ComApartment {
 public:
  ComApartment() noexcept {
    static const auto initialize =
        SystemFunction<decltype(&::CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
    result_ = initialize ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                         : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  ~ComApartment() {
    static const auto uninitialize =
        SystemFunction<decltype(&::CoUninitialize)>(L"ole32.dll", "CoUninitialize");
    if (SUCCEEDED(result_) && uninitialize) uninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  bool ok() const noexcept { return SUCCEEDED(result_); }
  HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

}  // namespace platform

// Input for the import check's own test: a program that imports functions Windows Vista SP2
// lacks, which the check must refuse by name. It is built, never run.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const UINT dpi = ::GetDpiForWindow(::GetDesktopWindow());
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  return static_cast<int>(now.dwLowDateTime & 1);
}

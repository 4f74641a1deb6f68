// Times the start-up of two Windows programs against each other (run by hand under Wine
// through bench/startup.sh, not by the tests):
//   startup_bench [--desktop NAME] [--warmup N] ROUNDS A.exe B.exe
// Every round starts A and B once each, in an order that alternates from round to round,
// so that a slow moment of the machine hits both. One run: CreateProcess, then wait until
// a visible top-level window of the new process exists ("visible"), then until the process
// waits for input with its queue empty, i.e. its window has painted ("idle"); then the
// window is sent WM_CLOSE and the process awaited. Every wait has a deadline; a program
// that misses one is ended and the benchmark fails.
// Prints, per program, the median and quartiles of both times, and the median of the
// per-round ratios A/B. With --desktop the programs run on a Wine desktop of that name
// (one created with the display this program was given).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWindowDeadlineMs = 20000;
constexpr DWORD kExitDeadlineMs = 20000;

[[noreturn]] void Fail(const char* what, const std::wstring& program) {
  std::fprintf(stderr, "startup_bench: %s: %ls (error %lu)\n", what, program.c_str(),
               GetLastError());
  std::exit(1);
}

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

struct Search {
  DWORD pid;
  HWND found;
};

HWND VisibleWindowOf(DWORD pid) {
  Search search{pid, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->pid || !IsWindowVisible(window)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Sample {
  double visible;
  double idle;
};

Sample RunOnce(const std::wstring& program, wchar_t* desktop) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.lpDesktop = desktop;
  std::wstring command = L"\"" + program + L"\"";
  PROCESS_INFORMATION process{};
  const double begin = Now();
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    Fail("cannot start", program);
  }
  CloseHandle(process.hThread);
  // Polling with a short sleep: a busy loop would take a core from the program measured.
  HWND window = nullptr;
  const DWORD deadline = GetTickCount() + kWindowDeadlineMs;
  while (!(window = VisibleWindowOf(process.dwProcessId))) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) Fail("ended early", program);
    if (static_cast<LONG>(GetTickCount() - deadline) >= 0) {
      TerminateProcess(process.hProcess, 1);
      Fail("no visible window in time", program);
    }
    Sleep(1);
  }
  const double visible = Now() - begin;
  if (WaitForInputIdle(process.hProcess, kWindowDeadlineMs) != 0) {
    TerminateProcess(process.hProcess, 1);
    Fail("did not become idle in time", program);
  }
  const double idle = Now() - begin;
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, kExitDeadlineMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    Fail("did not end after WM_CLOSE", program);
  }
  CloseHandle(process.hProcess);
  return {visible, idle};
}

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

void PrintRow(const char* label, const std::wstring& program, const std::vector<double>& v) {
  std::printf("%-8s %-28ls median %.3f s  (quartiles %.3f .. %.3f)\n", label,
              program.substr(program.find_last_of(L"\\/") + 1).c_str(), Quantile(v, 0.5),
              Quantile(v, 0.25), Quantile(v, 0.75));
}

int Usage() {
  std::fprintf(stderr, "usage: startup_bench [--desktop NAME] [--warmup N] ROUNDS A.exe B.exe\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring desktop;
  int warmup = 3;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == L'-'; i += 2) {
    if (std::wcscmp(argv[i], L"--desktop") == 0) {
      desktop = argv[i + 1];
    } else if (std::wcscmp(argv[i], L"--warmup") == 0) {
      warmup = _wtoi(argv[i + 1]);
    } else {
      return Usage();
    }
  }
  if (argc - i != 3) return Usage();
  const int rounds = _wtoi(argv[i]);
  const std::wstring programs[2] = {argv[i + 1], argv[i + 2]};
  if (rounds < 1 || warmup < 0) return Usage();
  if (!desktop.empty()) {
    HDESK desk = CreateDesktopW(desktop.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desk || !SetThreadDesktop(desk)) Fail("cannot use the desktop", desktop);
  }
  wchar_t* desktop_name = desktop.empty() ? nullptr : desktop.data();

  for (int round = 0; round < warmup; ++round) {
    for (const auto& program : programs) RunOnce(program, desktop_name);
  }
  std::vector<double> visible[2], idle[2], visible_ratio, idle_ratio;
  for (int round = 0; round < rounds; ++round) {
    Sample sample[2];
    const int first = round % 2;
    sample[first] = RunOnce(programs[first], desktop_name);
    sample[1 - first] = RunOnce(programs[1 - first], desktop_name);
    for (int p = 0; p < 2; ++p) {
      visible[p].push_back(sample[p].visible);
      idle[p].push_back(sample[p].idle);
    }
    visible_ratio.push_back(sample[0].visible / sample[1].visible);
    idle_ratio.push_back(sample[0].idle / sample[1].idle);
    std::printf("round %2d: A %.3f / %.3f s   B %.3f / %.3f s   (visible / idle)\n", round + 1,
                sample[0].visible, sample[0].idle, sample[1].visible, sample[1].idle);
    std::fflush(stdout);
  }
  std::printf("\n%d rounds after %d warm-up rounds; times from CreateProcess\n", rounds, warmup);
  std::printf("window visible:\n");
  PrintRow("  A", programs[0], visible[0]);
  PrintRow("  B", programs[1], visible[1]);
  std::printf("  median of paired ratios A/B: %.2f  (quartiles %.2f .. %.2f)\n",
              Quantile(visible_ratio, 0.5), Quantile(visible_ratio, 0.25),
              Quantile(visible_ratio, 0.75));
  std::printf("window painted, waiting for input:\n");
  PrintRow("  A", programs[0], idle[0]);
  PrintRow("  B", programs[1], idle[1]);
  std::printf("  median of paired ratios A/B: %.2f  (quartiles %.2f .. %.2f)\n",
              Quantile(idle_ratio, 0.5), Quantile(idle_ratio, 0.25), Quantile(idle_ratio, 0.75));
  return 0;
}

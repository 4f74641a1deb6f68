// Holds a file open without sharing, as a running game holds its executable, until told to
// stop. Started by the installation tests.
//   install_holdfile FILE READY_EVENT STOP_EVENT [MS]
// Opens FILE (it must exist) with share mode 0, signals the named event READY_EVENT, then
// waits for the named event STOP_EVENT (at most two minutes, or MS milliseconds when given:
// a program that lets go of the file by itself) and exits, closing the file. Copied to a
// game folder's nhl2009.exe, it is also the running game.
// Exit codes: 0 after the stop (or MS), 1 bad arguments, 2 the file could not be opened, 3
// the events could not be opened, 4 no stop within the time.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) return 1;
  const DWORD let_go_ms = argc == 5 ? static_cast<DWORD>(_wtoi(argv[4])) : 0;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
  if (!ready || !stop) return 3;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  SetEvent(ready);
  const DWORD waited = WaitForSingleObject(stop, let_go_ms ? let_go_ms : 120000);
  CloseHandle(file);
  CloseHandle(stop);
  CloseHandle(ready);
  return waited == WAIT_OBJECT_0 || let_go_ms ? 0 : 4;
}

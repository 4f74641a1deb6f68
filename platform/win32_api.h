// <windows.h> for code that also uses the OS-services interface: the header maps names
// such as DeleteFile and FindResource to their ...W functions, which would rename the
// interface's methods of the same names. Include this instead of <windows.h> there.
#pragma once

#include <windows.h>

#undef CopyFile
#undef CreateHardLink
#undef DeleteFile
#undef FindResource
#undef GetEnvironmentVariable
#undef GetFileAttributes
#undef MoveFile
#undef SetFileAttributes
#undef ShellExecute

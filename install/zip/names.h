// Member names: how stored bytes become a name, how a name is shown in messages, and which
// names must never reach the file system because Windows would read them as a path out of
// the target folder or as a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace install::zip {

// A stored name as UTF-8: taken as it is with the UTF-8 flag (bit 11); without it, bytes
// that form valid UTF-8 are kept and others are read as code page 437.
std::string DecodeName(std::string raw, uint16_t flags);

// True when `name`, once "/" is turned into "\", would lead outside the folder it is
// appended to: a ".." component (also one that Windows would trim to ".."), a leading
// separator (which covers UNC and device paths), a drive-qualified name, a device name
// (CON, NUL, COM1, LPT\u00b9 and the like, with or without an extension), or a NUL byte.
bool NameLeadsOutside(const std::string& name);

// True when `name` resolves to the folder it is appended to: nothing but separators and
// components that Windows reduces to nothing ("", ".", " ", ". ").
bool NameIsTargetItself(const std::string& name);

// The name as messages show it: "/" as the separator, a NUL byte as "\\0".
std::string DisplayName(const std::string& name);

// The longest path, in UTF-16 units, that Windows takes in extended-length form.
inline constexpr size_t kMaxExtendedPathUnits = 32767;

}  // namespace install::zip

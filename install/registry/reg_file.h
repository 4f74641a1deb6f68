// Reading which keys and values a registry-editor file (.reg) changes, so that their
// earlier state can be kept before the registry editor imports the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os_services.h"

namespace install {

struct RegFileKey {
  std::string root_name;                       // as written: "HKEY_CURRENT_USER"
  std::optional<platform::RegistryRoot> root;  // nullopt for roots other than HKLM and HKCU
  std::string path;                            // below the root, without leading "\"
  bool deleted = false;                        // "[-KEY]": the key is deleted
  std::vector<std::string> value_names;        // in file order; "" is the default value ("@")
};

// The keys a .reg file names, in file order, each with the values set or deleted below it
// ("name"=data, @=data, "name"=-). Reads "Windows Registry Editor Version 5.00" files in
// UTF-16LE with a byte-order mark and "REGEDIT4" files (UTF-8, else Windows-1252); value
// data is skipped, continuation lines ending in "\" included. A key named twice appears
// twice. A file with neither header names nothing: the registry editor imports nothing
// from it.
std::vector<RegFileKey> ParseRegFile(std::span<const uint8_t> bytes);

}  // namespace install

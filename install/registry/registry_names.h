// The registry keys and values that the payloads' registry files name: the only ones an
// installation records and a restore may touch.
//
// The installer carries them as the resource PAYLOADKEYS, made at build time from its own
// payloads (mkpayload regkeys), so that a copy of the program without the payloads (the
// restorer in the backup folder) still knows them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/registry/reg_file.h"
#include "install/zip/reader.h"
#include "platform/os_services.h"

namespace install {

// The resource that lists them.
inline constexpr char kRegistryNamesResource[] = "PAYLOADKEYS";

class RegistryNames {
 public:
  // Adds the keys of a registry file, and the values it sets or deletes. Keys under roots
  // other than HKLM and HKCU, and keys the file deletes, are left out: an installation
  // refuses such a file before it changes anything.
  void Add(const std::vector<RegFileKey>& keys);

  // A key path compares without regard to ASCII case, as Windows compares it.
  bool NamesValue(platform::RegistryRoot root, std::string_view path, std::string_view name) const;
  // The named keys that are `path` or lie below it.
  std::vector<std::string> KeysAtOrBelow(platform::RegistryRoot root, std::string_view path) const;
  bool Empty() const { return keys_.empty(); }

  // As text: one line for each key ("HKCU", path) and each value ("HKCU", path, name).
  std::string ToText() const;
  // Raises Exception for text that ToText did not make.
  static RegistryNames FromText(std::string_view text);

  friend bool operator==(const RegistryNames&, const RegistryNames&) = default;

 private:
  struct Key {
    platform::RegistryRoot root;
    std::string path;
    std::vector<std::string> values;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key& KeyFor(platform::RegistryRoot root, std::string_view path);
  std::vector<Key> keys_;
};

// The names of the program's own payloads: the resource PAYLOADKEYS, else (a build without
// it, such as a test's) what the registry files inside the payloads "1080" and "4K" name.
RegistryNames PayloadRegistryNames(platform::OsServices& os);

// The registry file of a payload archive in memory: its "NHL 09.reg" at the archive root
// (letter case aside); empty when it has none.
std::vector<uint8_t> RegistryFileOfPayload(platform::OsServices& os,
                                           std::span<const uint8_t> archive,
                                           const std::string& shown_name);
// The same, from a reader of the archive and the directory it listed.
std::vector<uint8_t> RegistryFileOfPayload(zip::ZipReader& reader,
                                           const std::vector<zip::Entry>& entries);

}  // namespace install

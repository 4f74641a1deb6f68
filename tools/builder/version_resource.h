// The installer's version resource (VS_VERSIONINFO), written from its identity: what
// Explorer's Properties, Task Manager and package clients show, and what the installer reads
// back as its own name, version and publisher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace builder {

struct VersionTexts {
  std::string name, version,
      publisher;              // ProductName and FileDescription, the versions, CompanyName
  std::string internal_name;  // InternalName; OriginalFilename adds ".exe"
};

// The leading numbers of `version` ("1.2-beta": 1, 2, 0, 0), when it starts with one to four
// numbers separated by dots, each at most 65535, and goes on (if at all) with neither a dot
// nor a digit.
enum class VersionCheck { kGood, kNotNumbers, kNumberTooLarge };
VersionCheck VersionNumbers(const std::string& version, uint16_t (&numbers)[4]);

// The resource: fixed information with the version's numbers (file flags mask 0x3F, no
// flags, Windows NT, application), one string table "000004b0" (language neutral, Unicode)
// with CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright ("Copyright ©
// publisher"), OriginalFilename, ProductName and ProductVersion, and the translation 0 / 1200.
// `texts.version` must pass VersionNumbers.
std::vector<uint8_t> VersionResource(const VersionTexts& texts);

}  // namespace builder

// The product's identity at run time: its name, version and publisher as the running
// program's version resource gives them, which is what the builder stamped into it. The
// uninstall entry, the restorer (which keeps the installer's version resource) and the log
// take it from here, so that a mod's installer carries the mod's identity without a build of
// its own.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace install {

struct ProductIdentity {
  std::string name, version, publisher;
};

// The text `key` (ProductName, ProductVersion, CompanyName) of the version resource
// `version_resource`; `fallback` where it has none.
std::string IdentityText(std::span<const uint8_t> version_resource, std::u16string_view key,
                         const char* fallback);

// The running program's, from its version resource (read anew each time, so no state is
// shared between threads); where it has none (the native build, a test program), the
// build's own (base/product.h).
ProductIdentity CurrentIdentity();

}  // namespace install

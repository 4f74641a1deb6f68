// The product's identity at run time: its name, version and publisher as the running
// program's version resource gives them, which is what the builder stamped into it. The
// uninstall entry, the restorer (which keeps the installer's version resource) and the log
// take it from here, so that a mod's installer carries the mod's identity without a build of
// its own.
#pragma once

#include <span>
#include <string>

namespace install {

// The version resource's ProductName, ProductVersion and CompanyName.
enum class ProductText { kName, kVersion, kPublisher };

// The text of `version_resource`; where it has none (no version resource: the native build,
// a test program), the build's own (base/product.h).
std::string IdentityText(std::span<const uint8_t> version_resource, ProductText which);

// The running program's, from its own version resource (read anew each time, so no state is
// shared between threads).
std::string CurrentIdentity(ProductText which);

}  // namespace install

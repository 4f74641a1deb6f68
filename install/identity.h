// The product's identity at run time: its name, version and publisher as the running
// program's version resource gives them, which is what the builder stamped into it. The
// uninstall entry, the restorer (which keeps the installer's version resource) and the log
// take it from here, so that a mod's installer carries the mod's identity without a build of
// its own.
#pragma once

#include <span>
#include <string>

namespace install {

struct ProductIdentity {
  std::string name, version, publisher;
};

// From the version resource's ProductName, ProductVersion and CompanyName; a text it lacks
// (no version resource: the native build, a test program) is the build's own (base/product.h).
ProductIdentity IdentityFromVersionResource(std::span<const uint8_t> version_resource);

// The running program's: its version resource (read anew each time, so no state is shared
// between threads).
ProductIdentity CurrentIdentity();

}  // namespace install

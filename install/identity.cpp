/*
 * Looks up one product text in a version resource and falls back to the value built into the
 * program when the resource lacks the text or holds it empty.
 */
#include "install/identity.h"

#include "base/product.h"
#include "base/program_file.h"
#include "base/text.h"
#include "platform/os_services.h"

namespace install {

std::string IdentityText(std::span<const uint8_t> version_resource, ProductText which) {
  // In the order of ProductText's enumerators, whose value is the index: kVersion is 1 and picks
  // "ProductVersion".
  static constexpr char kKeys[][16] = {"ProductName", "ProductVersion", "CompanyName"};
  const int index = static_cast<int>(which);
  const auto text = base::pe::VersionString(version_resource, kKeys[index]);
  if (text && !text->empty()) return base::Utf16ToUtf8(*text);
  return index == 0 ? product::kName : index == 1 ? product::kVersion : product::kPublisher;
}

std::string CurrentIdentity(ProductText which) {
  const auto resource = platform::SystemServices().FindResource("#1", base::pe::kTypeVersion);
  return IdentityText(resource.value_or(std::span<const uint8_t>()), which);
}

}  // namespace install

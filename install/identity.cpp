#include "install/identity.h"

#include <optional>

#include "base/pe_resources.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/os_services.h"

namespace install {

ProductIdentity IdentityFromVersionResource(std::span<const uint8_t> version_resource) {
  const auto text = [&](std::u16string_view key, const char* fallback) {
    const std::optional<std::u16string> value = base::pe::VersionString(version_resource, key);
    return value && !value->empty() ? base::Utf16ToUtf8(*value) : std::string(fallback);
  };
  return {text(u"ProductName", product::kName), text(u"ProductVersion", product::kVersion),
          text(u"CompanyName", product::kPublisher)};
}

ProductIdentity CurrentIdentity() {
  const auto resource = platform::SystemServices().FindResource("#1", base::pe::kTypeVersion);
  return IdentityFromVersionResource(resource.value_or(std::span<const uint8_t>()));
}

}  // namespace install

#include "install/identity.h"

#include "base/product.h"
#include "base/program_file.h"
#include "base/text.h"
#include "platform/os_services.h"

namespace install {

std::string IdentityText(std::span<const uint8_t> version_resource, std::u16string_view key,
                         const char* fallback) {
  const auto text = base::pe::VersionString(version_resource, key);
  return text && !text->empty() ? base::Utf16ToUtf8(*text) : fallback;
}

ProductIdentity CurrentIdentity() {
  const std::span<const uint8_t> resource = platform::SystemServices()
                                                .FindResource("#1", base::pe::kTypeVersion)
                                                .value_or(std::span<const uint8_t>());
  return {IdentityText(resource, u"ProductName", product::kName),
          IdentityText(resource, u"ProductVersion", product::kVersion),
          IdentityText(resource, u"CompanyName", product::kPublisher)};
}

}  // namespace install

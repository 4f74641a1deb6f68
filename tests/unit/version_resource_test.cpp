// The version resource the builder writes, read back as the installer reads its identity;
// the version's numbers, table-driven. (Windows' own version functions read it under Wine in
// the end-to-end tests.)
#include "tools/builder/version_resource.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "base/program_file.h"
#include "base/text.h"
#include "install/identity.h"

namespace {

TEST(VersionResource, TheInstallerReadsBackTheIdentityItCarries) {
  // The suffix tells the two records of the version apart: the strings keep 1.2-beta whole, while
  // the fixed numbers take only 1.2.
  const builder::VersionTexts texts{"Hokejový mod", "1.2-beta", "Jan Novák", "Instalace-1080-4K"};
  const std::vector<uint8_t> resource = builder::VersionResource(texts);
  ASSERT_EQ(resource.size() % 4, 0u);
  // The length field is 16 bits wide and covers the whole resource, which must therefore stay
  // below 64 KiB.
  EXPECT_EQ(base::GetLittleEndian16(resource.data()), resource.size());  // the root's length
  EXPECT_EQ(install::IdentityText(resource, install::ProductText::kName), "Hokejový mod");
  EXPECT_EQ(install::IdentityText(resource, install::ProductText::kVersion), "1.2-beta");
  EXPECT_EQ(install::IdentityText(resource, install::ProductText::kPublisher), "Jan Novák");
  for (const auto& [key, value] :
       {std::pair{"FileDescription", "Hokejový mod"}, std::pair{"FileVersion", "1.2-beta"},
        std::pair{"InternalName", "Instalace-1080-4K"},
        std::pair{"OriginalFilename", "Instalace-1080-4K.exe"},
        std::pair{"LegalCopyright", "Copyright © Jan Novák"}}) {
    const auto text = base::pe::VersionString(resource, key);
    ASSERT_TRUE(text) << key;
    EXPECT_EQ(base::Utf16ToUtf8(*text), value);
  }
  // The fixed part: the signature, then the numbers 1.2.0.0 for file and product.
  const size_t fixed = 6 + 2 * sizeof("VS_VERSION_INFO") + 2;  // header, key, padding to 4
  EXPECT_EQ(base::GetLittleEndian32(&resource[fixed]), 0xFEEF04BDu);
  // The upper half of the file version holds 1 in its high 16 bits and 2 in its low ones; the
  // lower half, four bytes on, is 0 for the two absent numbers.
  EXPECT_EQ(base::GetLittleEndian32(&resource[fixed + 8]), 0x00010002u);
  EXPECT_EQ(base::GetLittleEndian32(&resource[fixed + 12]), 0u);
}

TEST(VersionResource, WithoutAVersionResourceTheBuildsOwnIdentityHolds) {
  EXPECT_EQ(install::IdentityText({}, install::ProductText::kName), "Instalace 1080 / 4K");
  EXPECT_EQ(install::IdentityText({}, install::ProductText::kPublisher), "Instalace 1080 / 4K");
  // The native build's own program has no version resource: the build's identity.
  EXPECT_EQ(install::CurrentIdentity(install::ProductText::kName), "Instalace 1080 / 4K");
}

struct VersionCase {
  const char* name;
  const char* version;
  builder::VersionCheck check;
  uint16_t numbers[4];
};

// gtest finds this through the argument's namespace and prints the version in place of the
// struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.version;
}

class VersionNumbers : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionNumbers, AsTheVersionResourceTakesThem) {
  // Starts unset, so the zeros expected for a version such as "1" have to be written by
  // VersionNumbers itself.
  uint16_t numbers[4];
  EXPECT_EQ(builder::VersionNumbers(GetParam().version, numbers), GetParam().check);
  if (GetParam().check != builder::VersionCheck::kGood) return;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(numbers[i], GetParam().numbers[i]) << i;
}

using builder::VersionCheck;
// A number must stand at the start and after each dot, up to four of them. Text after the last
// number is ignored, so 1.2-beta gives 1, 2, 0, 0 while "1." and "1.x" are refused. 65535 is the
// most a 16-bit field holds, and 70000 gets a result of its own.
constexpr VersionCase kVersionCases[] = {
    {"one", "1", VersionCheck::kGood, {1, 0, 0, 0}},
    {"two", "1.2", VersionCheck::kGood, {1, 2, 0, 0}},
    {"four", "1.2.0.7", VersionCheck::kGood, {1, 2, 0, 7}},
    {"suffix", "1.2-beta", VersionCheck::kGood, {1, 2, 0, 0}},
    {"largest", "65535.0", VersionCheck::kGood, {65535, 0, 0, 0}},
    {"five", "1.2.3.4.5", VersionCheck::kNotNumbers, {}},
    {"word", "beta", VersionCheck::kNotNumbers, {}},
    {"trailing_dot", "1.", VersionCheck::kNotNumbers, {}},
    {"dot_word", "1.x", VersionCheck::kNotNumbers, {}},
    {"empty", "", VersionCheck::kNotNumbers, {}},
    {"too_large", "1.70000", VersionCheck::kNumberTooLarge, {}},
};
// gtest allows only letters, digits and underscores in these names, hence trailing_dot and not the
// version text.
INSTANTIATE_TEST_SUITE_P(Builder, VersionNumbers, testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

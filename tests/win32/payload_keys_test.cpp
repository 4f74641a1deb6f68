// The list of the payloads' registry names as the installer carries it: made at build time
// from the payloads by the native tool, linked in as the resource PAYLOADKEYS, and read back
// through the Win32 resource calls. A restore may touch only what it names, so it must name
// exactly what the payloads' own registry files name.
#include <gtest/gtest.h>

#include "install/game_files.h"
#include "install/registry/reg_file.h"
#include "install/registry/registry_names.h"
#include "platform/os_services.h"

namespace {

TEST(PayloadKeysResource, NamesExactlyWhatThePayloadsRegistryFilesName) {
  platform::OsServices& os = platform::SystemServices();
  ASSERT_TRUE(os.FindResource(install::kRegistryNamesResource, platform::kRcData));
  install::RegistryNames from_files;
  for (const char* payload : install::kPayloadNames) {
    const auto bytes = os.FindResource(payload, platform::kRcData);
    ASSERT_TRUE(bytes) << payload;
    const std::vector<uint8_t> reg = install::RegistryFileOfPayload(os, *bytes, payload);
    ASSERT_FALSE(reg.empty()) << payload;
    from_files.Add(install::ParseRegFile(reg));
  }
  ASSERT_FALSE(from_files.Empty());
  EXPECT_EQ(install::PayloadRegistryNames(os), from_files);
  // The sample payloads set the game's language, among others.
  EXPECT_TRUE(from_files.NamesValue(platform::RegistryRoot::kCurrentUser,
                                    "Software\\EA Sports\\NHL 09", "Language"));
}

}  // namespace

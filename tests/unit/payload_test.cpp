#include "install/payload.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/messages.h"
#include "tests/support/zip_test_support.h"

namespace {

using zip_test::ReadText;

// The resource "SMALL" is linked into the Windows test program and added to the POSIX
// services' table natively: the same 48 bytes on both.
const std::string kSmall = "A small resource for the resource-lookup tests.\n";

std::string Save(platform::OsServices& os, const std::string& name, const std::string& path) {
  try {
    install::SavePayloadToFile(os, name, path);
  } catch (const Exception& error) {
    return error.Message();
  }
  return "";
}

TEST(SavePayloadToFileTest, WritesTheResourceAndReplacesAnExistingFile) {
  zip_test::ScratchFolder scratch;
  const std::string path = scratch.Path("nhl_install_temp.zip");
  zip_test::WriteFile(scratch.os(), path, std::vector<uint8_t>(5000, 'x'));
  ASSERT_EQ(Save(scratch.os(), "SMALL", path), "");
  EXPECT_EQ(ReadText(scratch.os(), path), kSmall);
}

TEST(SavePayloadToFileTest, ContinuesAShortWrite) {
  zip_test::ScratchFolder scratch;
  zip_test::FaultyServices services(scratch.os());
  services.per_write = 5;
  const std::string path = scratch.Path("temp.zip");
  ASSERT_EQ(Save(services, "SMALL", path), "");
  EXPECT_EQ(ReadText(scratch.os(), path), kSmall);
}

TEST(SavePayloadToFileTest, MissingResourceCreatesNoFile) {
  zip_test::ScratchFolder scratch;
  const std::string path = scratch.Path("temp.zip");
  EXPECT_EQ(Save(scratch.os(), "8K", path), "Resource \"8K\" not found");
  EXPECT_FALSE(scratch.os().FileExists(path));
}

TEST(SavePayloadToFileTest, MissingFolderGivesTheSystemText) {
  zip_test::ScratchFolder scratch;
  const std::string path = scratch.Path("no such folder\\temp.zip");
  const std::string message = Save(scratch.os(), "SMALL", path);
  const std::string prefix = "Unable to create file \"" + path + "\": ";
  ASSERT_EQ(message.substr(0, prefix.size()), prefix);
  const std::string system_text = message.substr(prefix.size());
  EXPECT_FALSE(system_text.empty());
  EXPECT_NE(system_text.back(), '\n');
  EXPECT_NE(system_text.back(), '\r');
  EXPECT_FALSE(scratch.os().FileExists(path));
}

TEST(SavePayloadToFileTest, WriteThatStoresNothingLeavesAClosedPartialFile) {
  zip_test::ScratchFolder scratch;
  zip_test::FaultyServices services(scratch.os());
  services.budget = 10;
  const std::string path = scratch.Path("temp.zip");
  EXPECT_EQ(Save(services, "SMALL", path),
            "Stream write error: \"" + path + "\": There is not enough space on the disk.");
  EXPECT_EQ(ReadText(scratch.os(), path), kSmall.substr(0, 10));
  EXPECT_TRUE(scratch.os().DeleteFile(path));  // closed: Windows would refuse otherwise
}

}  // namespace

// The payload read where it lies: its index, made once for a run, and its extraction from
// memory, against the sample payload's known members, size and registry file, and against the
// extraction of the same bytes from a file.
#include "install/payload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/errors.h"
#include "install/member_transaction.h"
#include "tests/support/zip_test_support.h"

#ifndef _WIN32
#include "platform/os_services_posix.h"
#endif

namespace {

// The sample payload "1080": linked into the Windows test program; natively it is added to
// the scratch folder's resource table from the native build's payloads.
std::vector<uint8_t> SamplePayload(zip_test::ScratchFolder& scratch) {
#ifdef _WIN32
  const auto linked = scratch.os().FindResource("1080", platform::kRcData);
  return linked ? std::vector<uint8_t>(linked->begin(), linked->end()) : std::vector<uint8_t>();
#else
  std::ifstream in(INSTALACE_BINARY_DIR "/payloads/1080.zip", std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  static_cast<platform::PosixOsServices&>(scratch.os())
      .AddResource("1080", platform::kRcData, bytes);
  return bytes;
#endif
}

std::string IndexError(platform::OsServices& os, const std::string& name) {
  try {
    install::IndexPayload(os, name);
  } catch (const Exception& error) {
    return error.Message();
  }
  return "";
}

TEST(PayloadIndex, HoldsTheSamplePayloadsMembersSizeAndRegistryFile) {
  zip_test::ScratchFolder scratch;
  SamplePayload(scratch);
  const install::PayloadIndex index = install::IndexPayload(scratch.os(), "1080");
  EXPECT_EQ(index.name, "1080");
  EXPECT_EQ(index.members, (std::vector<std::string>{"fmisc.viv", "nhl2009.exe", "NHL 09.reg",
                                                     "sgsm4.cfg", "genbhnhl.exe", "gfxpak.exe",
                                                     "IMPBIG.EXE", "BHimport26.bat"}));
  EXPECT_EQ(index.entries.size(), 8u);
  EXPECT_EQ(index.unpacked_size, 36'768'686u);
  ASSERT_EQ(index.registry_file.size(), 814u);
  EXPECT_EQ(index.registry_file[0], 0xFF);  // UTF-16 with its byte-order mark
  EXPECT_EQ(index.registry_file[1], 0xFE);
}

TEST(PayloadIndex, MissingAndUnreadablePayloadsRaiseNamingThem) {
  zip_test::ScratchFolder scratch;
  EXPECT_EQ(IndexError(scratch.os(), "8K"), "Resource \"8K\" not found");
  EXPECT_EQ(IndexError(scratch.os(), "SMALL"), "Corrupt ZIP file SMALL.");
}

// The payload extracted where it lies gives the same files as the same bytes extracted from
// an archive file, and the run opens no file for reading and creates nothing outside the
// target folder: there is no temporary archive.
TEST(PayloadIndex, ExtractionFromMemoryMatchesTheArchiveFileAndMakesNoOtherFile) {
  zip_test::ScratchFolder scratch;
  const std::vector<uint8_t> bytes = SamplePayload(scratch);
  zip_test::WriteFile(scratch.os(), scratch.Path("payload.zip"), bytes);
  install::ExtractArchive(scratch.os(), scratch.Path("payload.zip"), scratch.Path("from file"));

  zip_test::FaultyServices services(scratch.os());
  const install::PayloadIndex index = install::IndexPayload(services, "1080");
  const std::string target = scratch.Path("from memory") + "\\";
  {
    install::MemberTransaction transaction(services);
    install::ExtractPayload(services, index, target, transaction);
    transaction.PutInPlace();
    transaction.Finish();
  }
  EXPECT_EQ(services.reads_opened, 0);
  for (const std::string& created : services.created) {
    EXPECT_TRUE(created.starts_with(target)) << created;
  }
  EXPECT_EQ(zip_test::TreeState(scratch.HostPath("from memory")),
            zip_test::TreeState(scratch.HostPath("from file")));
}

}  // namespace

// The extract command: exit codes and what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tools_process.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using tools_test::RunTool;
using tools_test::TempFolder;
using tools_test::Tool;

// Copies the characters without adding a terminator, so the member is exactly as long as the text.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The other fields of the member keep their defaults; a test that wants a damaged member changes
// them afterwards.
zipwriter::Member Make(std::string name, std::vector<uint8_t> data) {
  zipwriter::Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

void WriteArchive(const fs::path& path, const std::vector<zipwriter::Member>& members) {
  const auto bytes = zipwriter::WriteZip(members);
  // The stream is a temporary that closes at the end of the statement, so the archive is complete
  // on disk before the tool is started.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(ExtractToolTest, ExtractsEveryMemberAndExitsZero) {
  TempFolder scratch;
  // A blank and a non-ASCII letter in the name must survive the trip through the command line.
  const fs::path archive = scratch.path() / "Hokejová liga.zip";
  // The second member needs a folder that does not exist yet, and its 70000 bytes exceed what 16
  // bits can count.
  WriteArchive(archive,
               {Make("a.txt", Bytes("alpha")), Make("sub/b.bin", Bytes(std::string(70000, 'b')))});
  const std::string target = (scratch.path() / "out").string() + "/";
  const auto outcome = RunTool(Tool("tools/extract"), {archive.string(), target}, scratch.path());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(tools_test::ReadAll(scratch.path() / "out" / "a.txt"), "alpha");
  EXPECT_EQ(tools_test::ReadAll(scratch.path() / "out" / "sub" / "b.bin"), std::string(70000, 'b'));
}

TEST(ExtractToolTest, FailurePrintsTheMessageAloneAndExitsOne) {
  TempFolder scratch;
  const fs::path archive = scratch.path() / "bad.zip";
  zipwriter::Member bad = Make("x.bin", Bytes("data"));
  // The archive stores 1 as the checksum of x.bin, which does not match its data, so the error
  // arises while unpacking and not when opening.
  bad.crc_override = 1;
  WriteArchive(archive, {bad});
  const std::string target = (scratch.path() / "out").string() + "/";
  const std::string missing = (scratch.path() / "missing.zip").string();
  struct Case {
    std::string archive, message;
  };
  const Case cases[] = {
      {archive.string(), "Invalid CRC checksum while unzipping x.bin.\n"},
      {missing, "Unable to open file \"" + missing + "\"\n"},
  };
  for (const Case& c : cases) {
    const auto outcome = RunTool(Tool("tools/extract"), {c.archive, target}, scratch.path());
    EXPECT_EQ(outcome.exit_code, 1);
    // The whole error output is compared, so a program name in front or an extra line would fail.
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(ExtractToolTest, WrongUsagePrintsUsageAndExitsTwo) {
  TempFolder scratch;
  // No arguments, one, three, and two of which the archive name is empty. Exit code 2 keeps these
  // apart from a failed extraction, which gives 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"only.zip"}, {"a.zip", "b", "c"}, {"", "target"}}) {
    const auto outcome = RunTool(Tool("tools/extract"), args, scratch.path());
    EXPECT_EQ(outcome.exit_code, 2) << testing::PrintToString(args);
    EXPECT_TRUE(outcome.err.starts_with("usage: extract ARCHIVE TARGET")) << outcome.err;
  }
}

}  // namespace

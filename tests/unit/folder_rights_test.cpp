// Whether an installation would be refused for lack of rights: which folder is asked, for
// what, and what counts as a lack of rights, against a file system in a table.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "install/folder_rights.h"
#include "support/table_cases.h"
#include "support/zip_test_support.h"

namespace {

using table_cases::PrintTo;

// Folders that exist, and what a probe in each answers; every probe is recorded.
class FolderTable : public zip_test::ForwardingServices {
 public:
  FolderTable() : ForwardingServices(platform::SystemServices()) {}
  std::map<std::string, uint32_t> attributes;  // by path as asked
  std::map<std::string, long> probe_answers;   // by folder; success when absent
  std::vector<std::string> probes;             // "file C:\x\" or "folder C:\"

  std::optional<uint32_t> GetFileAttributes(const std::string& path) override {
    const auto found = attributes.find(path);
    if (found == attributes.end()) return std::nullopt;
    return found->second;
  }
  long ProbeCreate(const std::string& folder, bool subfolder) override {
    probes.push_back((subfolder ? "folder " : "file ") + folder);
    const auto found = probe_answers.find(folder);
    return found == probe_answers.end() ? platform::kErrorSuccess : found->second;
  }
};

constexpr uint32_t kFolder = platform::kAttributeDirectory;
constexpr uint32_t kFile = platform::kAttributeArchive;

struct Case {
  const char* name;
  const char* folder_text;
  std::map<std::string, uint32_t> existing;
  std::map<std::string, long> answers;
  const char* probe;  // nullptr: nothing is asked
  bool lacks_rights;
};

const Case kCases[] = {
    {"ExistingFolderRefusesFiles",
     R"(C:\Program Files\NHL 09)",
     {{R"(C:\Program Files\NHL 09\)", kFolder}},
     {{R"(C:\Program Files\NHL 09\)", platform::kErrorAccessDenied}},
     R"(file C:\Program Files\NHL 09\)",
     true},
    {"ExistingWritableFolder",
     R"(C:\Hry\NHL 09\)",
     {{R"(C:\Hry\NHL 09\)", kFolder}},
     {},
     R"(file C:\Hry\NHL 09\)",
     false},
    {"MissingFolderAskedOfItsParentForAFolder",
     R"(C:\Program Files\EA Sports\NHL 09)",
     {{R"(C:\Program Files\)", kFolder}, {"C:\\", kFolder}},
     {{R"(C:\Program Files\)", platform::kErrorAccessDenied}},
     R"(folder C:\Program Files\)",
     true},
    // Users may make folders in the root of the system drive, though not files.
    {"FolderUnderTheDriveRootMayBeMade",
     R"(C:\Hry\NHL 09)",
     {{"C:\\", kFolder}},
     {{"C:\\", platform::kErrorSuccess}},
     R"(folder C:\)",
     false},
    {"TheDriveRootItselfRefusesFiles",
     R"(C:\)",
     {{"C:\\", kFolder}},
     {{"C:\\", platform::kErrorAccessDenied}},
     R"(file C:\)",
     true},
    {"ForwardSlashes",
     "C:/Program Files/NHL 09/",
     {{"C:/Program Files/", kFolder}},
     {{"C:/Program Files/", platform::kErrorAccessDenied}},
     "folder C:/Program Files/",
     true},
    {"AnotherRefusalIsNotAboutRights",
     R"(C:\Hry)",
     {{R"(C:\Hry\)", kFolder}},
     {{R"(C:\Hry\)", platform::kErrorPathNotFound}},
     R"(file C:\Hry\)",
     false},
    {"AFileInTheFolderPlace",
     R"(C:\Hry\nhl2009.exe)",
     {{R"(C:\Hry\nhl2009.exe\)", kFile}},
     {},
     nullptr,
     false},
    {"MissingDrive", R"(Q:\Hry\NHL 09)", {}, {}, nullptr, false},
    // Not the root of the current drive above a share that does not answer.
    {"UncPathStopsAtItsShare",
     R"(\\server\share\NHL 09)",
     {{"\\", kFolder}},
     {{"\\", platform::kErrorAccessDenied}},
     nullptr,
     false},
    {"RelativePathStopsAtItsFirstFolder",
     R"(Hry\NHL 09)",
     {{"\\", kFolder}},
     {{"\\", platform::kErrorAccessDenied}},
     nullptr,
     false},
    // Empty text: the root of the current drive.
    {"EmptyText", "", {{"\\", kFolder}}, {{"\\", platform::kErrorAccessDenied}}, "file \\", true},
};

class FolderRights : public testing::TestWithParam<Case> {};

TEST_P(FolderRights, AsksTheDeepestExistingFolder) {
  const Case& c = GetParam();
  FolderTable os;
  os.attributes = c.existing;
  os.probe_answers = c.answers;
  EXPECT_EQ(install::LacksRightsFor(os, c.folder_text), c.lacks_rights);
  if (c.probe) {
    EXPECT_EQ(os.probes, std::vector<std::string>{c.probe});
  } else {
    EXPECT_TRUE(os.probes.empty()) << os.probes.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderRights, testing::ValuesIn(kCases), table_cases::CaseName());

}  // namespace

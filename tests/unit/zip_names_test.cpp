// Member names that would lead outside the target folder are refused before anything of
// them is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "base/errors.h"
#include "install/member_transaction.h"
#include "install/payload.h"
#include "install/zip/reader.h"
#include "tests/support/zip_test_support.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

// Extracts an archive holding one bad name between two good ones and checks the exact message, the
// files created and what is left on disk. A table of stored names drives that test, one run for
// each row. Two plain tests then call the name checks directly, to pin where refusal ends and
// which names mean the target folder itself.
struct NameCase {
  const char* label;
  // A std::string rather than a C string, because one name holds a NUL byte and needs its length
  // of 18 given explicitly.
  std::string name;   // as stored
  // Differs from the stored name where that has backslashes or a NUL: C:\evil.txt is shown as
  // C:/evil.txt.
  std::string shown;  // as the message shows it
};

// GoogleTest finds this by argument type and prints the label for a failed case instead of the raw
// bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.label;
}

// A device name is refused in any folder of the path, in either case, and with an extension or a
// trailing blank after it.
const NameCase kRefused[] = {
    {"parent", "../evil.txt", "../evil.txt"},
    {"parent_deeper", "a/b/../../../evil.txt", "a/b/../../../evil.txt"},
    {"parent_backslash", "..\\evil.txt", "../evil.txt"},
    {"parent_alone", "..", ".."},
    {"parent_folder_member", "../", "../"},
    {"parent_trailing_dot", ".../evil.txt", ".../evil.txt"},
    {"parent_trailing_blank", "a/.. /evil.txt", "a/.. /evil.txt"},
    {"leading_slash", "/evil.txt", "/evil.txt"},
    {"leading_backslash", "\\evil.txt", "/evil.txt"},
    {"drive_relative", "C:evil.txt", "C:evil.txt"},
    {"drive_absolute", "C:\\evil.txt", "C:/evil.txt"},
    {"drive_forward_slash", "d:/evil.txt", "d:/evil.txt"},
    {"unc", "\\\\server\\share\\evil.txt", "//server/share/evil.txt"},
    {"unc_forward", "//server/share/evil.txt", "//server/share/evil.txt"},
    {"extended", "\\\\?\\C:\\evil.txt", "//?/C:/evil.txt"},
    {"device_namespace", "\\\\.\\PhysicalDrive0", "//./PhysicalDrive0"},
    {"device_name", "NUL", "NUL"},
    {"device_name_extension", "dir/com1.txt", "dir/com1.txt"},
    {"device_name_lower", "lpt9", "lpt9"},
    {"device_name_superscript", "COM\u00b9", "COM\u00b9"},
    {"device_name_superscript_extension", "dir/lpt\u00b3.log", "dir/lpt\u00b3.log"},
    {"device_name_superscript_folder", "Com\u00b2 /x.txt", "Com\u00b2 /x.txt"},
    // The message shows the NUL readably; a raw one would cut the text short.
    {"nul_byte", std::string("ok\0/../../evil.txt", 18), "ok\\0/../../evil.txt"},
};

class RefusedNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(RefusedNameTest, IsRefusedAndNothingOfItIsWritten) {
  const NameCase& c = GetParam();
  zip_test::ScratchFolder scratch;
  zip_test::FaultyServices services(scratch.os());
  const std::string archive = scratch.Path("archive.zip");
  // Neither folder exists yet, so the run has to make both and remove both. An escape by
  // "../evil.txt" would land in game, still inside the scratch folder, where the listing below
  // finds it.
  const std::string target = scratch.Path("game\\out");

  auto member = [](std::string name, std::string_view content) {
    zipwriter::Member m;
    m.name = std::move(name);
    m.data = zip_test::Bytes(content);
    return m;
  };
  zip_test::WriteFile(scratch.os(), archive,
                      zipwriter::WriteZip({member("before.txt", "before"), member(c.name, "evil"),
                                           member("after.txt", "after")}));
  // Stays empty if nothing is thrown, so the comparison below also fails when the archive is
  // accepted.
  std::string message;
  try {
    install::ExtractArchive(services, archive, target);
  } catch (const Exception& error) {
    message = error.Message();
  }
  EXPECT_EQ(message,
            "Cannot unzip item \"" + c.shown + "\" : the name leads outside the target folder.");
  EXPECT_FALSE(scratch.os().FileExists(target + "\\before.txt"));
  EXPECT_FALSE(scratch.os().FileExists(target + "\\after.txt"));
  // The list keeps files that were deleted later, so it shows that extraction had begun with
  // before.txt, under its partial name, and that no file was created for the refused member.
  EXPECT_EQ(services.created,
            std::vector<std::string>{install::PartialNameFor(target + "\\before.txt")});

  // The run left nothing at all: the folders it made are gone again, nothing of the refused
  // member ever reached the file system.
  std::vector<std::string> found;
  // The walk yields folders as well as files, so a leftover game folder would fail the test too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.HostPath(""))) {
    found.push_back(entry.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"archive.zip"}));
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RefusedNameTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.label); });

// Names that only look unusual stay inside the folder and must not be refused.
TEST(NameLeadsOutsideTest, AcceptsNamesThatStayInside) {
  // Near misses of the refused table: COM0 and COM10 pass where com1 does not, superscript four
  // passes where one to three do not, and "ab:" is too long for a drive letter.
  for (const char* name :
       {"file.txt", "a..b", "..a", "a/..b/c", ".hidden", "dir/./x", "dir//x", "ab:stream",
        "console.txt", "COM0", "COM10", "nulled", "LPT", "dir/", "NHL 09.reg",
        "Hokejová liga/ž.txt", "COM\u00b9x", "LPT\u2074", "COM\u00b9\u00b2"}) {
    EXPECT_FALSE(install::zip::NameLeadsOutside(name)) << name;
  }
}

TEST(NameIsTargetItselfTest, OnlyNamesThatWindowsReducesToNothing) {
  for (const char* name : {"", ".", "./", ".\\", "./.", ".//./", " /", ". /."}) {
    // The quotes make an empty or blank name visible in a failure.
    EXPECT_TRUE(install::zip::NameIsTargetItself(name)) << '"' << name << '"';
  }
  // These keep a real part or climb to the parent: in ". a/" the blank is not trailing, so the
  // part does not vanish.
  for (const char* name : {"a/", "./a", "../", "..", ". a/", "x/."}) {
    EXPECT_FALSE(install::zip::NameIsTargetItself(name)) << '"' << name << '"';
  }
}

}  // namespace

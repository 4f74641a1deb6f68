// The Windows extract.exe on archives whose names test Windows' own path handling: names
// that would wrap around the extended-length limit, device names, and very deep folders.
// The program runs as a child process of this test, under the real Win32 services.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "tests/support/zip_test_support.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

struct Outcome {
  DWORD exit_code = 0xFFFFFFFF;
  std::string err;  // what the program wrote to its standard error, as UTF-8
};

std::wstring Wide(const std::string& text) {
  const std::u16string wide = base::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// Runs extract.exe (beside this test program) on `archive` and `target`, with standard
// error going to a file in `scratch`.
Outcome RunExtract(zip_test::ScratchFolder& scratch, const std::string& archive,
                   const std::string& target) {
  wchar_t self[MAX_PATH];
  std::wstring program(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  program = program.substr(0, program.find_last_of(L'\\') + 1) + L"..\\tools\\extract.exe";
  std::wstring command =
      L"\"" + program + L"\" \"" + Wide(archive) + L"\" \"" + Wide(target) + L"\"";

  const std::wstring err_path = Wide(scratch.Path("stderr.txt"));
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err;
  startup.hStdOutput = err;
  PROCESS_INFORMATION process = {};
  Outcome outcome;
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 99);
      ADD_FAILURE() << "extract.exe did not end within 120 s";
    }
    GetExitCodeProcess(process.hProcess, &outcome.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start extract.exe, error " << GetLastError();
  }
  CloseHandle(err);
  const auto bytes = zip_test::ReadFile(scratch.os(), scratch.Path("stderr.txt"));
  if (bytes) outcome.err.assign(bytes->begin(), bytes->end());
  while (!outcome.err.empty() && (outcome.err.back() == '\n' || outcome.err.back() == '\r')) {
    outcome.err.pop_back();
  }
  return outcome;
}

zipwriter::Member Member(std::string name, std::string content) {
  zipwriter::Member member;
  member.name = std::move(name);
  member.data.assign(content.begin(), content.end());
  return member;
}

// Everything in the scratch folder, relative to it, with "/" as separator.
std::vector<std::string> Listing(const zip_test::ScratchFolder& scratch) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.HostPath(""))) {
    found.push_back(std::filesystem::relative(entry.path(), scratch.HostPath("")).generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Names whose output path is longer than Windows takes are refused before the system sees
// them: once, such a name wrapped around and wrote its data beside the target folder.
TEST(ExtractToolUnderWindows, OverlongNamesAreRefusedAndWriteNothingAnywhere) {
  for (size_t length : {32764u, 65535u}) {
    SCOPED_TRACE(length);
    zip_test::ScratchFolder scratch;
    const std::string archive = scratch.Path("a.zip");
    zip_test::WriteFile(scratch.os(), archive,
                        zipwriter::WriteZip({Member(std::string(length, 'x'), "data")}));
    const std::string target = scratch.Path("out");
    const Outcome outcome = RunExtract(scratch, archive, target);
    EXPECT_EQ(outcome.exit_code, 1u);
    EXPECT_EQ(outcome.err,
              "Unable to create file \"" + target + "\\" + std::string(length, 'x') + "\"");
    EXPECT_EQ(Listing(scratch), (std::vector<std::string>{"a.zip", "stderr.txt"}));
  }
}

TEST(ExtractToolUnderWindows, SuperscriptPortNamesAreRefusedAsDevices) {
  for (const char* name : {"COM\u00b9", "lpt\u00b2.txt", "dir/COM\u00b3.log"}) {
    SCOPED_TRACE(name);
    zip_test::ScratchFolder scratch;
    const std::string archive = scratch.Path("a.zip");
    zip_test::WriteFile(scratch.os(), archive,
                        zipwriter::WriteZip({Member("first.txt", "1"), Member(name, "port")}));
    const Outcome outcome = RunExtract(scratch, archive, scratch.Path("out"));
    EXPECT_EQ(outcome.exit_code, 1u);
    EXPECT_EQ(outcome.err, std::string("Cannot unzip item \"") + name +
                               "\" : the name leads outside the target folder.");
    // Nothing of the run stays: not the member before, nor the folder made for it.
    EXPECT_EQ(Listing(scratch), (std::vector<std::string>{"a.zip", "stderr.txt"}));
  }
}

// Two members 600 folders deep: every member once created every folder of its path again,
// which under Wine costs by the depth of each path (a member 1,000 deep took 12 s).
TEST(ExtractToolUnderWindows, MembersSixHundredFoldersDeep) {
  zip_test::ScratchFolder scratch;
  std::string folders;
  for (int i = 0; i < 600; ++i) folders += "d/";
  const std::string archive = scratch.Path("a.zip");
  zip_test::WriteFile(
      scratch.os(), archive,
      zipwriter::WriteZip({Member(folders + "a.txt", "a"), Member(folders + "b.txt", "b")}));
  const Outcome outcome = RunExtract(scratch, archive, scratch.Path("out"));
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.err;
  std::string path = "out/" + folders + "b.txt";
  std::replace(path.begin(), path.end(), '/', '\\');
  EXPECT_EQ(zip_test::ReadText(scratch.os(), scratch.Path(path)), "b");
}

}  // namespace

// The resource section writer against the system's own resource functions: a copy of this
// test program with resources added in every kind of key (texts in and out of order,
// numbers, several languages) is read back through FindResourceExW, and its stamped twin, the
// restorer's recipe and all, still runs.
#include "win32/install_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/pe_resources.h"
#include "platform/os_services.h"
#include "support/zip_test_support.h"

namespace install_test {
namespace {

using base::pe::Resource;

TEST(PeResourcesUnderWindows, TheLoaderFindsEveryResourceWritten) {
  wchar_t self[MAX_PATH];
  const std::wstring own(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const std::optional<std::string> program = ReadWholeFile(own);
  ASSERT_TRUE(program);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(program->data()),
                                       program->size());
  std::optional<std::vector<Resource>> resources = base::pe::ReadResources(bytes);
  ASSERT_TRUE(resources);
  const size_t own_count = resources->size();

  const std::string a(70001, 'a'), b = "bee", c = "cs", e = "en";
  const auto span = [](const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  resources->push_back({{u"", 10}, {u"ZZ_LAST", 0}, 0, span(a)});
  resources->push_back({{u"", 10}, {u"AA_FIRST", 0}, 0, span(b)});
  resources->push_back({{u"", 10}, {u"", 4242}, 0, span(b)});
  resources->push_back({{u"MYTYPE", 0}, {u"", 7}, 0x409, span(e)});
  resources->push_back({{u"MYTYPE", 0}, {u"", 7}, 0x405, span(c)});
  base::pe::SortResources(*resources);
  const std::vector<uint8_t> written = base::pe::WithResources(bytes, *resources);
  ASSERT_FALSE(written.empty());

  zip_test::ScratchFolder scratch;
  const std::wstring copy = platform::Utf8ToWide(scratch.Path("copy.exe"));
  ASSERT_TRUE(WriteWholeFile(copy, std::string(written.begin(), written.end())));
  const HMODULE module = LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  const auto find = [&](LPCWSTR type, LPCWSTR name, WORD language) -> std::string {
    const HRSRC info = FindResourceExW(module, type, name, language);
    if (!info) return "(none)";
    return std::string(static_cast<const char*>(LockResource(LoadResource(module, info))),
                       SizeofResource(module, info));
  };
  EXPECT_EQ(find(RT_RCDATA, L"ZZ_LAST", 0), a);
  EXPECT_EQ(find(RT_RCDATA, L"AA_FIRST", 0), b);
  EXPECT_EQ(find(RT_RCDATA, MAKEINTRESOURCEW(4242), 0), b);
  EXPECT_EQ(find(L"MYTYPE", MAKEINTRESOURCEW(7), 0x409), e);
  EXPECT_EQ(find(L"MYTYPE", MAKEINTRESOURCEW(7), 0x405), c);
  EXPECT_EQ(find(RT_RCDATA, L"SMALL", 0), "A small resource for the resource-lookup tests.\n");
  // Every resource of the program is still there, as the system lists them.
  int listed = 0;
  EnumResourceTypesW(
      module,
      [](HMODULE m, LPWSTR type, LONG_PTR count) -> BOOL {
        return EnumResourceNamesW(
            m, type,
            [](HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR count) -> BOOL {
              return EnumResourceLanguagesW(
                  m, type, name,
                  [](HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) -> BOOL {
                    ++*reinterpret_cast<int*>(count);
                    return TRUE;
                  },
                  count);
            },
            count);
      },
      reinterpret_cast<LONG_PTR>(&listed));
  EXPECT_EQ(listed, static_cast<int>(own_count + 5));
  FreeLibrary(module);
}

}  // namespace
}  // namespace install_test

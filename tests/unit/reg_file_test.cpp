// Which keys and values a registry-editor file names.
#include "base/byte_order.h"
#include "install/registry/reg_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using install::ParseRegFile;

// The mark FF FE announces little-endian units, so it has to agree with the order in which the
// text is appended.
std::vector<uint8_t> Utf16WithBom(const std::u16string& text) {
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  base::AppendUtf16LittleEndian(bytes, text);
  return bytes;
}

// Copies the bytes unchanged and adds no mark, so the parser has to work out the encoding from the
// content.
std::vector<uint8_t> Narrow(const std::string& text) {
  return {text.begin(), text.end()};
}

// Value names come back in file order with their escapes undone. The default value @ has an empty
// name, a value marked for deletion is still listed, and the quoted text in the comment line must
// yield nothing.
TEST(RegFile, Version5InUtf16WithEveryKindOfValue) {
  const auto keys =
      ParseRegFile(Utf16WithBom(u"Windows Registry Editor Version 5.00\r\n"
                                u"\r\n"
                                u"; a comment with \"Quoted\"=\"text\"\r\n"
                                u"[HKEY_CURRENT_USER\\Software\\EA Sports\\NHL 09]\r\n"
                                u"\"ChatName\"=\"Hokejová liga \\\"Čáslav\\\"\"\r\n"
                                u"@=\"default\"\r\n"
                                u"\"Na\\\"me\"=dword:00000002\r\n"
                                u"\"Blob\"=hex(7):41,00,00,00,\\\r\n"
                                u"  00,00\r\n"
                                u"\"Gone\"=-\r\n"
                                u"\r\n"
                                u"[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
                                u"[hkey_local_machine\\SOFTWARE\\Wow6432Node\\EA]\r\n"
                                u"\"Path\"=\"C:\\\\Hry\\\\\"\r\n"
                                u"[HKEY_CLASSES_ROOT\\.viv]\r\n"));
  // Stops the test here if a key is lacking, since the lines below index up to keys[3].
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].root_name, "HKEY_CURRENT_USER");
  EXPECT_EQ(keys[0].root, platform::RegistryRoot::kCurrentUser);
  EXPECT_EQ(keys[0].path, "Software\\EA Sports\\NHL 09");
  EXPECT_FALSE(keys[0].deleted);
  // The continuation line "  00,00" is data, not a value.
  EXPECT_EQ(keys[0].value_names,
            (std::vector<std::string>{"ChatName", "", "Na\"me", "Blob", "Gone"}));
  // The minus after the bracket sets the flag and does not become part of the root or path.
  EXPECT_TRUE(keys[1].deleted);
  EXPECT_EQ(keys[1].path, "Software\\Old");
  // The root is written in lower case in the file and must still be recognized.
  EXPECT_EQ(keys[2].root, platform::RegistryRoot::kLocalMachine);
  EXPECT_EQ(keys[2].value_names, std::vector<std::string>{"Path"});
  // A root without a counterpart among the known ones leaves this empty, yet the key is kept under
  // its written name.
  EXPECT_FALSE(keys[3].root.has_value());
  EXPECT_EQ(keys[3].root_name, "HKEY_CLASSES_ROOT");
}

TEST(RegFile, Regedit4InAnsiAndUtf8) {
  // "Hokejová" in Windows-1252, then the same name in UTF-8.
  for (const std::string& name : {std::string("Hokejov\xE1"), std::string("Hokejová")}) {
    // In the first round the byte E1 is followed by a bracket or quote, which is not valid UTF-8,
    // so it has to be read as Windows-1252. Both rounds must give the same UTF-8 names. Line ends
    // are bare \n here.
    const auto keys = ParseRegFile(Narrow("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\" + name +
                                          "]\n\"" + name + "\"=\"x\"\n"));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].path, "Software\\Hokejová");
    EXPECT_EQ(keys[0].value_names, std::vector<std::string>{"Hokejová"});
  }
}

// The key and value are well formed; without the header line the result is an empty list, as it is
// for no bytes at all.
TEST(RegFile, WithoutHeaderNamesNothing) {
  EXPECT_TRUE(ParseRegFile(Narrow("[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"\n")).empty());
  EXPECT_TRUE(ParseRegFile({}).empty());
}

}  // namespace

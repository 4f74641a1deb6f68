/*
 * Covers the layout text parser and the memory behind the folder dialog. Parser tests feed literal
 * text to ParseLayout, then read properties through the typed accessors; syntax faults must
 * surface as LayoutError while parsing, wrong kinds only when a value is read. The folder tests
 * call AfterRun repeatedly on one FolderDialogMemory, so each expectation depends on the calls
 * before it and their order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "gui/folder_memory.h"
#include "gui/layout.h"

namespace gui {
namespace {

TEST(GuiLayout, ParsesFormControlsAndValueKinds) {
  // The input mixes CRLF and LF line ends on purpose. The accented literal is split after \xA1
  // because a hex escape takes in every hex digit that follows, and the next letter, e, is one.
  const Layout layout = ParseLayout(
      "# comment\r\n"
      "form TForm1\r\n"
      "  Caption = \"Instalace 1080 / 4K\"\r\n"
      "  ClientWidth = 674\n"
      "\n"
      "control CestaEdit TEdit\n"
      "  Text = \"D:\\Origin\\NHL 09\"\n"
      "  Left = -3\n"
      "control RadioGroup1 TRadioGroup\n"
      "  Caption = \"Vyber si rozli\xC5\xA1"
      "en\xC3\xAD!\"\n"
      "  Items = \"1080\", \"4K\"\n"
      "  Quoted = \"say \"\"hi\"\"\"\n"
      "  Default = True\n");
  EXPECT_EQ(layout.form.class_name, "TForm1");
  EXPECT_EQ(layout.form.Text("Caption", ""), "Instalace 1080 / 4K");
  EXPECT_EQ(layout.form.Number("ClientWidth", 0), 674);
  // The property is absent from the text, so the caller's default comes back.
  EXPECT_EQ(layout.form.Number("ClientHeight", 99), 99);
  ASSERT_EQ(layout.controls.size(), 2u);
  const LayoutObject* edit = layout.FindControl("CestaEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->class_name, "TEdit");
  EXPECT_EQ(edit->Text("Text", ""), "D:\\Origin\\NHL 09");  // backslashes are literal
  EXPECT_EQ(edit->Number("Left", 0), -3);
  const LayoutObject* group = layout.FindControl("RadioGroup1");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Text("Caption", ""),
            "Vyber si rozli\xC5\xA1"
            "en\xC3\xAD!");
  EXPECT_EQ(group->Texts("Items"), (std::vector<std::string>{"1080", "4K"}));
  // A doubled quote inside quoted text stands for one quote character.
  EXPECT_EQ(group->Text("Quoted", ""), "say \"hi\"");
  EXPECT_TRUE(group->Flag("Default", false));
  EXPECT_EQ(layout.FindControl("Nothing"), nullptr);
}

TEST(GuiLayout, FaultsNameTheLine) {
  struct Case {
    const char* name;
    const char* text;
    // Text that the error message must contain; a file that ends without a form is matched by "no
    // form" instead of a line number.
    const char* line;
  };
  const Case cases[] = {
      {"empty", "", "line 1"},
      {"only comments", "# nothing\n", "no form"},
      {"property before form", "Left = 1\nform F\n", "line 1"},
      {"control before form", "control A TEdit\n", "line 1"},
      {"second form", "form F\nform G\n", "line 2"},
      {"missing equals", "form F\n  Left 1\n", "line 2"},
      {"missing value", "form F\n  Left =\n", "line 2"},
      {"bad number", "form F\n  Left = 12px\n", "line 2"},
      {"number too large", "form F\n  Left = 99999999999\n", "line 2"},
      {"unterminated text", "form F\n  Caption = \"abc\n", "line 2"},
      {"text then junk", "form F\n  Caption = \"a\" b\n", "line 2"},
      {"duplicate property", "form F\n  Left = 1\n  Left = 2\n", "line 3"},
      {"duplicate control", "form F\ncontrol A TEdit\ncontrol A TLabel\n", "line 3"},
      {"control without kind", "form F\ncontrol A\n", "line 2"},
      {"bad word", "form F\n  Kind = bk-OK\n", "line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseLayout(c.text);
      // Reached only when parsing succeeds. ADD_FAILURE does not leave the function, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const LayoutError& e) {
      EXPECT_NE(e.Message().find(c.line), std::string::npos) << e.Message();
    }
  }
}

TEST(GuiLayout, TypedReadsRefuseTheWrongKind) {
  const Layout layout = ParseLayout("form F\n  Left = \"1\"\n  Top = 2\n  Scaled = Maybe\n");
  // A default replaces only a missing property. Left is present but quoted, so the read throws
  // instead of returning 0.
  EXPECT_THROW(layout.form.Number("Left", 0), LayoutError);
  EXPECT_THROW(layout.form.Text("Top", ""), LayoutError);
  EXPECT_THROW(layout.form.Flag("Scaled", true), LayoutError);
  // Width is missing altogether; RequiredNumber has no default to fall back on and throws.
  EXPECT_THROW(layout.form.RequiredNumber("Width"), LayoutError);
}

TEST(GuiFolderDialog, RemembersTheLastResultAndItsFolder) {
  FolderDialogMemory memory;
  // First use: neither a name nor a folder.
  EXPECT_EQ(memory.PresetName(), std::nullopt);
  EXPECT_EQ(memory.StartFolder(), std::nullopt);

  memory.AfterRun(true, "C:\\Games\\NHL 09");
  EXPECT_EQ(memory.file_name(), "C:\\Games\\NHL 09");
  EXPECT_EQ(memory.initial_dir(), "C:\\Games\\");
  EXPECT_EQ(memory.PresetName(), "C:\\Games\\NHL 09");
  EXPECT_EQ(memory.StartFolder(), "C:\\Games\\");

  // Cancelled: nothing changes.
  memory.AfterRun(false, "");
  // The empty path passed with false is ignored, whereas an empty path passed with true, further
  // down, does overwrite file_name.
  EXPECT_EQ(memory.file_name(), "C:\\Games\\NHL 09");
  EXPECT_EQ(memory.initial_dir(), "C:\\Games\\");

  // A drive root: no preset name, the start folder without its backslash.
  memory.AfterRun(true, "D:\\");
  EXPECT_EQ(memory.PresetName(), std::nullopt);
  // The result itself ends in a backslash, so StartFolder gives it without that character while
  // initial_dir keeps it. Once the result is empty, StartFolder returns initial_dir unchanged,
  // "D:\" again.
  EXPECT_EQ(memory.StartFolder(), "D:");
  EXPECT_EQ(memory.initial_dir(), "D:\\");

  // A result without a file-system path (empty): the remembered start folder stays.
  memory.AfterRun(true, "");
  EXPECT_EQ(memory.file_name(), "");
  EXPECT_EQ(memory.PresetName(), std::nullopt);
  EXPECT_EQ(memory.StartFolder(), "D:\\");
}

TEST(GuiFolderDialog, ResultWithoutBackslashKeepsTheStartFolder) {
  FolderDialogMemory memory;
  memory.AfterRun(true, "C:\\Hry\\Hokejová liga");
  memory.AfterRun(true, "relative");
  // "relative" has no backslash to cut at, so the folder from the previous run stays, although the
  // preset name is already the new one.
  EXPECT_EQ(memory.initial_dir(), "C:\\Hry\\");
  EXPECT_EQ(memory.PresetName(), "relative");
  EXPECT_EQ(memory.StartFolder(), "C:\\Hry\\");
}

}  // namespace
}  // namespace gui

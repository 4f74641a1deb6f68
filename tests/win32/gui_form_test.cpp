// A form built from a layout in code, driven in-process: controls, fitting to another
// resolution, the keyboard rules (tab order, Enter on release, Escape, access keys), the busy
// state and work on a thread of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "gui/application.h"
#include "gui/background.h"
#include "win32/gui_test_support.h"
#include "gui/controls.h"
#include "gui/form.h"
#include "gui/layout.h"
#include "base/errors.h"

namespace {

// The main window's layout in small, with handlers of its own.
constexpr const char* kLayout = R"(
form TGuiTestForm
  Caption = "Test form"
  BorderStyle = bsDialog
  ClientWidth = 674
  ClientHeight = 246
  DesignTimePPI = 144
  OnCreate = FormCreate
control BitBtn1 TBitBtn
  Id = 100
  Left = 64
  Top = 176
  Width = 113
  Height = 45
  TabOrder = 0
  Kind = bkOK
  Default = True
  OnClick = OkClick
control BitBtn2 TBitBtn
  Id = 101
  Left = 488
  Top = 176
  Width = 113
  Height = 45
  TabOrder = 1
  Kind = bkClose
control CestaEdit TEdit
  Id = 103
  Left = 168
  Top = 8
  Width = 400
  Height = 33
  TabOrder = 3
  Text = "D:\Origin\NHL 09"
control Label1 TLabel
  Id = 120
  Left = 24
  Top = 16
  Width = 130
  Height = 25
  Caption = "Cesta k NHL 09: "
  FocusControl = CestaEdit
control RadioGroup1 TRadioGroup
  Id = 102
  FirstItemId = 110
  Left = 160
  Top = 72
  Width = 328
  Height = 73
  TabOrder = 2
  Caption = "Vyber si rozlišení!"
  Columns = 2
  Items = "1080", "4K"
  ItemIndex = 0
control SpeedButton1 TSpeedButton
  Id = 121
  Left = 590
  Top = 8
  Width = 35
  Height = 33
  OnClick = SpeedClick
)";

class TestForm : public gui::TForm {
 public:
  TestForm() : TForm("TGuiTestForm", gui::ParseLayout(kLayout)) {
    Bind("FormCreate", [this] { ++creates; });
    Bind("OkClick", [this] { ++ok_clicks; });
    Bind("SpeedClick", [this] { ++speed_clicks; });
    Loaded();
  }
  int creates = 0;
  int ok_clicks = 0;
  int speed_clicks = 0;
};

// Delivers the waiting messages the way the application's loop does.
void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) continue;  // closing the test form ends no test run
    if (auto* form = gui::Application::Instance().MainForm();
        form && form->PreTranslateMessage(message)) {
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void SetModifiers(bool shift, bool control, bool alt) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  keys[VK_CONTROL] = control ? 0x80 : 0;
  keys[VK_MENU] = alt ? 0x80 : 0;
  ::SetKeyboardState(keys);
}

// A key posted to `window`, then delivered.
void Key(HWND window, UINT message, WPARAM key) {
  const LPARAM up = (message == WM_KEYUP || message == WM_SYSKEYUP) ? (3u << 30) : 0;
  ::PostMessageW(window, message, key, 1 | up);
  Pump();
}
void Press(HWND window, WPARAM key) {
  Key(window, WM_KEYDOWN, key);
  Key(window, WM_KEYUP, key);
}

class GuiForm : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    form_ = std::make_unique<TestForm>();
    form_->Show();
    Pump();
    SetModifiers(false, false, false);
  }
  void TearDown() override {
    form_.reset();
    Pump();
  }
  HWND Item(int id) const { return ::GetDlgItem(form_->Handle(), id); }
  HWND Radio(int id) const { return ::GetDlgItem(Item(102), id); }

  std::unique_ptr<TestForm> form_;
};

TEST_F(GuiForm, BuildsTheControlsAsChildWindows) {
  EXPECT_EQ(form_->creates, 1);
  HWND window = form_->Handle();
  wchar_t window_class[32] = {};
  ::GetClassNameW(window, window_class, 32);
  EXPECT_STREQ(window_class, L"TGuiTestForm");
  const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR ex_style = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
  for (LONG_PTR bit : {LONG_PTR{WS_POPUP}, LONG_PTR{WS_CAPTION}, LONG_PTR{WS_SYSMENU},
                       LONG_PTR{WS_CLIPSIBLINGS}, LONG_PTR{WS_CLIPCHILDREN}}) {
    EXPECT_EQ(style & bit, bit);
  }
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(ex_style & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE),
            WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE);
  EXPECT_EQ(::GetWindow(window, GW_OWNER), nullptr);

  struct Expected {
    int id;
    const wchar_t* window_class;
    const wchar_t* text;
  };
  const Expected expected[] = {
      {100, L"Button", L"&OK"},
      {101, L"Button", L"&Close"},
      {102, L"Button", L"Vyber si rozlišení!"},
      {103, L"Edit", L"D:\\Origin\\NHL 09"},
      {120, L"Static", L"Cesta k NHL 09: "},
      {121, L"TSpeedButton", L""},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    HWND control = Item(e.id);
    ASSERT_NE(control, nullptr);
    wchar_t found_class[32] = {}, text[64] = {};
    ::GetClassNameW(control, found_class, 32);
    ::GetWindowTextW(control, text, 64);
    EXPECT_STREQ(found_class, e.window_class);
    EXPECT_STREQ(text, e.text);
  }
  auto* group = form_->Find<gui::TRadioGroup>("RadioGroup1");
  EXPECT_EQ(group->ItemIndex(), 0);
  ASSERT_EQ(group->Buttons().size(), 2u);
  EXPECT_EQ(::GetParent(Radio(111)), Item(102));
  EXPECT_EQ(::GetFocus(), Item(100));  // the first control in the tab order
  EXPECT_THROW(form_->Find<gui::TEdit>("BitBtn1"), gui::LayoutError);
  // The label lies directly before the field it names, in the window order that screen
  // readers read; the tab order does not follow it (TabOrderCyclesBothWays).
  EXPECT_EQ(::GetWindow(Item(103), GW_HWNDPREV), Item(120));
}

RECT ClientRectOf(HWND control) {
  RECT rect;
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The windows are made at the size their font gives them, with the form's font, before the
// form is first shown (no fitting afterwards).
TEST_F(GuiForm, MakesTheControlsAtTheSizeTheirFontGives) {
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(Item(103), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  for (HWND control : {Item(100), Item(101), Item(102), Item(120), Radio(110), Radio(111)}) {
    EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), font);
  }
  const RECT edit = ClientRectOf(Item(103));
  EXPECT_EQ(edit.bottom - edit.top,
            gui::win32::TextHeight(font) + ::MulDiv(8, form_->CurrentPpi(), 96));
  const RECT label = ClientRectOf(Item(120));
  EXPECT_EQ(label.right - label.left, gui::win32::MeasureText(font, L"Cesta k NHL 09: ").cx);
  const RECT group = ClientRectOf(Item(102));
  const RECT first = ClientRectOf(Radio(110)), second = ClientRectOf(Radio(111));
  EXPECT_GT(first.right - first.left, 0);
  EXPECT_GT(first.bottom - first.top, 0);
  EXPECT_EQ(first.right, second.left);
  EXPECT_EQ(second.right, group.right - group.left - 2 - 6);
}

TEST_F(GuiForm, FitsToAnotherResolution) {
  form_->ScaleTo(96);
  EXPECT_EQ(form_->CurrentPpi(), 96);
  RECT client;
  ::GetClientRect(form_->Handle(), &client);
  EXPECT_EQ(client.right, 449);
  EXPECT_EQ(client.bottom, 164);
  struct Expected {
    int id;
    RECT rect;
  };
  const Expected expected[] = {
      {100, {43, 117, 43 + 75, 117 + 30}},
      {101, {325, 117, 325 + 75, 117 + 30}},
      {102, {107, 48, 107 + 219, 48 + 49}},
      {121, {393, 5, 393 + 23, 5 + 22}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const RECT r = ClientRectOf(Item(e.id));
    EXPECT_EQ(r.left, e.rect.left);
    EXPECT_EQ(r.top, e.rect.top);
    EXPECT_EQ(r.right, e.rect.right);
    EXPECT_EQ(r.bottom, e.rect.bottom);
  }
  // The edit keeps its scaled width; its height follows the font.
  const RECT edit = ClientRectOf(Item(103));
  EXPECT_EQ(edit.left, 112);
  EXPECT_EQ(edit.top, 5);
  EXPECT_EQ(edit.right - edit.left, 267);
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(Item(103), WM_GETFONT, 0, 0));
  EXPECT_EQ(edit.bottom - edit.top, gui::win32::TextHeight(font) + 8);
  // The label fits its text in the new font.
  const RECT label = ClientRectOf(Item(120));
  EXPECT_EQ(label.left, 16);
  EXPECT_EQ(label.top, 11);
  const SIZE text = gui::win32::MeasureText(font, L"Cesta k NHL 09: ");
  EXPECT_EQ(label.right - label.left, text.cx);
  // The radio buttons fill the group's client area, 6 pixels in from its sides.
  const RECT first = ClientRectOf(Radio(110)), second = ClientRectOf(Radio(111));
  EXPECT_EQ(first.left, 2 + 6);
  EXPECT_EQ(first.right, second.left);
  EXPECT_EQ(second.right, 219 - 2 - 6);
  // The glyph size follows the fitted resolution.
  EXPECT_EQ(form_->Find<gui::TBitBtn>("BitBtn1")->GlyphWidth(), 16);
  form_->ScaleTo(192);
  EXPECT_EQ(form_->Find<gui::TBitBtn>("BitBtn1")->GlyphWidth(), 32);
}

TEST_F(GuiForm, TabOrderCyclesBothWays) {
  const HWND order[] = {Item(100), Item(101), Radio(110), Item(103), Item(100)};
  for (size_t i = 1; i < std::size(order); ++i) {
    Press(::GetFocus(), VK_TAB);
    EXPECT_EQ(::GetFocus(), order[i]) << i;
  }
  // Into the group: the chosen radio button takes the focus.
  form_->Find<gui::TRadioGroup>("RadioGroup1")->SetItemIndex(1);
  SetModifiers(true, false, false);
  Press(::GetFocus(), VK_TAB);
  EXPECT_EQ(::GetFocus(), Item(103));
  Press(::GetFocus(), VK_TAB);
  EXPECT_EQ(::GetFocus(), Radio(111));
  SetModifiers(false, false, false);
  // Arrows move the choice inside the group.
  Press(::GetFocus(), VK_LEFT);
  EXPECT_EQ(form_->Find<gui::TRadioGroup>("RadioGroup1")->ItemIndex(), 0);
  EXPECT_EQ(::GetFocus(), Radio(110));
}

TEST_F(GuiForm, EnterPressesOnReleaseInTheSameControl) {
  HWND edit = Item(103);
  ::SetFocus(edit);
  Press(edit, VK_RETURN);  // the default button
  EXPECT_EQ(form_->ok_clicks, 1);
  EXPECT_EQ(::GetFocus(), edit);  // the focus stays in the field

  Key(edit, WM_KEYDOWN, VK_RETURN);  // pressed in the field, released elsewhere
  Key(Item(101), WM_KEYUP, VK_RETURN);
  EXPECT_EQ(form_->ok_clicks, 1);

  Key(edit, WM_KEYDOWN, VK_RETURN);  // released with Ctrl held
  SetModifiers(false, true, false);
  Key(edit, WM_KEYUP, VK_RETURN);
  SetModifiers(false, false, false);
  EXPECT_EQ(form_->ok_clicks, 1);

  ::SetFocus(Radio(110));  // not a button: the default button again
  Press(Radio(110), VK_RETURN);
  EXPECT_EQ(form_->ok_clicks, 2);

  Press(edit, VK_ESCAPE);  // nothing
  EXPECT_EQ(form_->ok_clicks, 2);
  EXPECT_TRUE(::IsWindow(form_->Handle()));
}

TEST_F(GuiForm, AccessKeysAndTheCloseButton) {
  ::SetFocus(Item(103));
  Key(Item(103), WM_SYSKEYDOWN, 'O');
  Key(Item(103), WM_SYSKEYUP, 'O');
  EXPECT_EQ(form_->ok_clicks, 1);
  EXPECT_EQ(form_->ModalResult(), 1);

  ::SetFocus(Item(101));  // Enter on the focused Close button closes the form
  Press(Item(101), VK_RETURN);
  EXPECT_EQ(form_->ok_clicks, 1);
  EXPECT_FALSE(::IsWindow(form_->Handle()));
}

TEST_F(GuiForm, AltCClosesTheForm) {
  Key(Item(100), WM_SYSKEYDOWN, 'C');
  Key(Item(100), WM_SYSKEYUP, 'C');
  EXPECT_EQ(form_->ok_clicks, 0);
  EXPECT_FALSE(::IsWindow(form_->Handle()));
}

TEST_F(GuiForm, BusyFormTakesNoInputAndGivesItBackAfterwards) {
  HWND window = form_->Handle();
  ::SetFocus(Item(103));
  form_->SetBusy(true);
  EXPECT_TRUE(form_->Busy());
  for (HWND control :
       {Item(100), Item(101), Item(102), Radio(110), Radio(111), Item(103), Item(121)}) {
    EXPECT_FALSE(::IsWindowEnabled(control)) << ::GetDlgCtrlID(control);
  }
  EXPECT_TRUE(::IsWindowEnabled(Item(120)));  // the label takes no input anyway
  EXPECT_TRUE(::IsWindowEnabled(window));     // it moves and paints
  EXPECT_NE(::GetFocus(), Item(103));         // a disabled control holds no focus

  // Whatever reaches it meanwhile: a click posted or sent to the disabled button (which this
  // Wine still carries out), the click's notification itself, the keys, closing.
  ::PostMessageW(Item(100), BM_CLICK, 0, 0);
  ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(100, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(100)));
  Pump();
  ::SendMessageW(Item(100), BM_CLICK, 0, 0);
  ::SendMessageW(Item(121), BM_CLICK, 0, 0);
  Press(window, VK_RETURN);
  Key(window, WM_SYSKEYDOWN, 'O');
  Key(window, WM_SYSKEYUP, 'O');
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_EQ(form_->ok_clicks, 0);
  EXPECT_EQ(form_->speed_clicks, 0);
  EXPECT_TRUE(::IsWindow(window));

  form_->SetBusy(false);
  for (HWND control :
       {Item(100), Item(101), Item(102), Radio(110), Radio(111), Item(103), Item(121)}) {
    EXPECT_TRUE(::IsWindowEnabled(control)) << ::GetDlgCtrlID(control);
  }
  EXPECT_EQ(::GetFocus(), Item(103));  // where it was
  ::PostMessageW(Item(100), BM_CLICK, 0, 0);
  Pump();
  ::SendMessageW(Item(121), BM_CLICK, 0, 0);  // the picker's default action for screen readers
  EXPECT_EQ(form_->ok_clicks, 1);
  EXPECT_EQ(form_->speed_clicks, 1);
}

// Records what a task did, and on which thread.
struct TaskRecord {
  DWORD run_thread = 0, finished_thread = 0;
  int progressed = 0;
  bool finished = false;
  std::string error;
  HANDLE reported = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go_on = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~TaskRecord() {
    ::CloseHandle(reported);
    ::CloseHandle(go_on);
  }
};

class RecordingTask : public gui::BackgroundTask {
 public:
  explicit RecordingTask(TaskRecord& record) : record_(record) {}

 protected:
  void Run() override {
    record_.run_thread = ::GetCurrentThreadId();
    ReportProgress();
    ReportProgress();  // before the form has answered the first: one answer for both
    ::SetEvent(record_.reported);
    ::WaitForSingleObject(record_.go_on, 10000);
    ReportProgress();
    throw Exception("the work failed");
  }
  void Progressed() override { ++record_.progressed; }
  void Finished(std::exception_ptr error) override {
    record_.finished_thread = ::GetCurrentThreadId();
    record_.finished = true;
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Exception& e) {
      record_.error = e.Message();
    }
  }

 private:
  TaskRecord& record_;
};

// Delivers messages until `done` holds, for at most ten seconds.
template <typename Done>
bool PumpUntil(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    Pump();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

TEST_F(GuiForm, BackgroundTaskRunsOnItsOwnThreadAndReportsToTheForm) {
  TaskRecord record;
  gui::BackgroundTask::Start(*form_, std::make_unique<RecordingTask>(record));
  ASSERT_EQ(::WaitForSingleObject(record.reported, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(PumpUntil([&] { return record.progressed == 1; }));
  ::SetEvent(record.go_on);
  ASSERT_TRUE(PumpUntil([&] { return record.finished; }));
  EXPECT_NE(record.run_thread, 0u);
  EXPECT_NE(record.run_thread, ::GetCurrentThreadId());
  EXPECT_EQ(record.finished_thread, ::GetCurrentThreadId());  // the form's own thread
  EXPECT_EQ(record.progressed, 2);  // the two early reports were answered once
  EXPECT_EQ(record.error, "the work failed");
}

TEST(GuiFormResource, MissingLayoutRaisesResourceNotFound) {
  auto& application = gui::Application::Instance();
  const bool required = application.RequireDerivedFormResource();
  application.SetRequireDerivedFormResource(true);
  try {
    gui::TForm form("TNoSuchForm");
    ADD_FAILURE() << "no error";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(),
              "Form resource TNoSuchForm not found. For resourceless forms CreateNew constructor "
              "must be used. See the global variable RequireDerivedFormResource.");
  }
  application.SetRequireDerivedFormResource(required);
}

}  // namespace

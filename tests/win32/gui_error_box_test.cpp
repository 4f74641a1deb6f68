// The error box under Windows (Wine): both the task dialog and the library's own fallback
// dialog, answered from a helper thread the way a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "gui/application.h"
#include "platform/thread.h"
#include "win32/gui_test_support.h"

namespace {

struct Child {
  std::wstring window_class, text;
  int id;
};

std::vector<Child> Children(HWND window) {
  std::vector<Child> children;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM list) -> BOOL {
        wchar_t window_class[64] = {}, text[512] = {};
        ::GetClassNameW(child, window_class, 64);
        ::SendMessageW(child, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        reinterpret_cast<std::vector<Child>*>(list)->push_back(
            {window_class, text, ::GetDlgCtrlID(child)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// The box once it is shown: a dialog exists (and FindWindow sees it) before its controls
// are made, and it becomes visible only after that.
HWND WaitForWindow(const std::wstring& caption) {
  for (int i = 0; i < 200; ++i) {
    HWND window = ::FindWindowW(L"#32770", caption.c_str());
    if (window && ::IsWindowVisible(window)) return window;
    ::Sleep(25);
  }
  return nullptr;
}

// Runs `show` (which blocks in the box's modal loop) while another thread finds the box,
// records its children and answers it with `answer`.
struct Observed {
  int result = 0;
  std::vector<Child> children;
  bool found = false;
};

// Runs `work` on a thread of its own and waits for it when the object goes.
class UserThread {
 public:
  explicit UserThread(std::function<void()> work) : work_(std::move(work)), thread_(&Run, this) {}

 private:
  static void Run(void* self) { static_cast<UserThread*>(self)->work_(); }
  std::function<void()> work_;
  platform::Thread thread_;
};

Observed ShowAndAnswer(const std::wstring& caption, const std::function<int()>& show,
                       const std::function<void(HWND)>& answer) {
  Observed observed;
  {
    UserThread user([&] {
      HWND box = WaitForWindow(caption);
      if (!box) return;
      observed.found = true;
      observed.children = Children(box);
      answer(box);
    });
    observed.result = show();
  }  // the user thread has ended here
  return observed;
}

void ClickButton(HWND box, int id) {
  ::PostMessageW(::GetDlgItem(box, id), BM_CLICK, 0, 0);
}

const std::wstring kText =
    L"Stream write error.\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to "
    L"kill the program.";

struct AnswerCase {
  const char* name;
  std::function<void(HWND)> answer;
  int expected;
};

std::vector<AnswerCase> Answers(bool escape_works) {
  std::vector<AnswerCase> answers = {
      {"OK", [](HWND box) { ClickButton(box, 1); }, 1},
      {"Abort", [](HWND box) { ClickButton(box, 7); }, 7},
      {"close box", [](HWND box) { ::PostMessageW(box, WM_CLOSE, 0, 0); }, 2},
  };
  if (escape_works) {
    answers.push_back({"Escape",
                       [](HWND box) {
                         HWND focus = ::GetDlgItem(box, 1);
                         ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
                         ::PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 1 | (3u << 30));
                       },
                       2});
  }
  return answers;
}

bool HasChild(const std::vector<Child>& children, const wchar_t* window_class,
              const std::wstring& text, int id = -1) {
  for (const auto& c : children) {
    if (c.window_class == window_class && c.text == text && (id < 0 || c.id == id)) return true;
  }
  return false;
}

TEST(GuiErrorBox, FallbackDialogShowsTheTextAndReturnsTheAnswer) {
  SKIP_WITHOUT_DISPLAY();
  for (const auto& c : Answers(true)) {
    SCOPED_TRACE(c.name);
    const std::wstring caption = L"Fallback box test";
    const Observed observed = ShowAndAnswer(
        caption, [&] { return gui::ShowFallbackErrorBox(nullptr, caption, kText); }, c.answer);
    ASSERT_TRUE(observed.found);
    EXPECT_EQ(observed.result, c.expected);
    EXPECT_TRUE(HasChild(observed.children, L"Static", kText));
    EXPECT_TRUE(HasChild(observed.children, L"Button", L"&OK", 1));
    EXPECT_TRUE(HasChild(observed.children, L"Button", L"Abort", 7));
  }
}

TEST(GuiErrorBox, TaskDialogShowsTheTextAndReturnsTheAnswer) {
  SKIP_WITHOUT_DISPLAY();
  // This Wine ignores Escape in a task dialog; the close box gives the same answer.
  for (const auto& c : Answers(false)) {
    SCOPED_TRACE(c.name);
    const std::wstring caption = L"Task dialog test";
    const Observed observed = ShowAndAnswer(
        caption, [&] { return gui::ShowTaskDialogErrorBox(nullptr, caption, kText).value_or(-1); },
        c.answer);
    ASSERT_TRUE(observed.found);
    EXPECT_EQ(observed.result, c.expected);
    EXPECT_TRUE(HasChild(observed.children, L"Button", L"&OK", 1));
    EXPECT_TRUE(HasChild(observed.children, L"Button", L"Abort", 7));
  }
}

// The application's box: caption is the application title, every window of the
// application is disabled while it is open, and the active window and focus come back.
TEST(GuiErrorBox, ApplicationBoxDisablesTheWindowsAndRestoresTheFocus) {
  SKIP_WITHOUT_DISPLAY();
  HWND window = ::CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
  HWND edit = ::CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, window,
                                nullptr, nullptr, nullptr);
  ASSERT_TRUE(window && edit);
  ::SetActiveWindow(window);
  ::SetFocus(edit);
  auto& application = gui::Application::Instance();
  const std::wstring caption(application.Title().begin(), application.Title().end());  // ASCII
  std::atomic<bool> disabled_while_open{false};
  const Observed observed = ShowAndAnswer(
      caption, [&] { return application.ShowErrorBox("Stream write error."); },
      [&](HWND box) {
        disabled_while_open = !::IsWindowEnabled(window);
        ClickButton(box, 1);
      });
  ASSERT_TRUE(observed.found);
  EXPECT_EQ(observed.result, 1);
  EXPECT_TRUE(disabled_while_open);
  EXPECT_TRUE(::IsWindowEnabled(window));
  EXPECT_EQ(::GetFocus(), edit);
  ::DestroyWindow(window);
}

}  // namespace

/*
 * Checks the window title taken from the program's path, the text of the error box, and what the
 * error handler does with an exception. A fake host stands in for the screen and the process: it
 * records box texts and exit codes, and its preset answer plays the user's choice. Handle deals
 * with errors while the program runs and CatchTopLevel with those that escape it, and both go
 * through the same host. Since the fake exit returns, the tests can look at the handler's state
 * afterwards and send it further errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "gui/application_core.h"
#include "base/errors.h"
#include "base/messages.h"

namespace gui {
namespace {

// The folder is cut off at the last separator of either kind and the name then ends before its
// last dot, so "Install.en.exe" keeps "Install.en".
TEST(GuiTitle, ExecutableNameWithoutFolderAndLastExtension) {
  struct Case {
    const char* path;
    const char* title;
  };
  const Case cases[] = {
      {"C:\\Temp\\Setup.exe", "Setup"},
      {"C:\\Temp\\Install.en.exe", "Install.en"},
      {"C:\\Games\\Instalace-1080-4K.exe", "Instalace-1080-4K"},
      {"Z:\\work\\a.b\\noext", "noext"},  // a dot in a folder name is no extension
      {"C:\\Hry\\Hokejová liga.exe", "Hokejová liga"},
      {"C:/mixed/separators.EXE", "separators"},
      {"\\\\?\\C:\\long\\x.exe", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitleFromExePath(c.path), c.title) << c.path;
}

// A full stop is added unless the message is empty or already ends in one; a closing quote does
// not count as an end, so it gets one too. In the last case E1 opens a three-byte UTF-8 sequence
// that is cut short after 80, so the text is read as Windows-1252 and the two bytes become á (C3
// A1) and € (E2 82 AC).
TEST(GuiErrorText, FullStopRuleAndBoxLayout) {
  struct Case {
    const char* name;
    std::string message;
    std::string box;
  };
  const std::string tail =
      "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to kill the program.";
  const Case cases[] = {
      {"no full stop", "Stream write error", "Stream write error." + tail},
      {"already one", "Corrupt ZIP file C:\\t\\nhl_install_temp.zip.",
       "Corrupt ZIP file C:\\t\\nhl_install_temp.zip." + tail},
      {"empty", "", tail},
      {"ends in quotes", "Invalid registry data type: \"\"",
       "Invalid registry data type: \"\"." + tail},
      {"non-ASCII kept", "Unable to open file \"C:\\Hry\\Hokejová\"",
       "Unable to open file \"C:\\Hry\\Hokejová\"." + tail},
      {"not UTF-8: taken as Windows-1252", "Chyba \xE1\x80", "Chyba \xC3\xA1\xE2\x82\xAC." + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildErrorBoxText(PrepareErrorMessage(c.message)), c.box);
  }
}

// A host that records instead of showing and exiting.
class FakeHost : public ErrorHandlerHost {
 public:
  bool Initialised() const override { return initialised; }
  bool Terminated() const override { return terminated; }
  // The text is recorded before the callback runs, so an error raised from the callback finds the
  // first box already counted. The answer is returned only after that, as if the user had closed
  // the box last.
  int ShowErrorBox(const std::string& text) override {
    shown.push_back(text);
    if (on_show) on_show();
    return answer;
  }
  // Unlike a real exit this returns, so the code under test runs on and a second exit would show
  // up as another entry.
  void ExitProcess(int code) override { exits.push_back(code); }
  void BeginHandling() override { ++begins; }
  void EndHandling() override { ++ends; }

  // The defaults describe a running program whose user presses OK, so a test sets only what
  // differs.
  bool initialised = true;
  bool terminated = false;
  int answer = kAnswerOk;
  // Runs while the box counts as open, which lets a test raise an error inside the handling of
  // another.
  std::function<void()> on_show;
  std::vector<std::string> shown;
  std::vector<int> exits;
  int begins = 0, ends = 0;
};

// The parameter keeps the concrete type of the error. Through a base class reference the copy
// would be sliced and the handler would see the wrong type.
std::exception_ptr Raise(const auto& error) {
  return std::make_exception_ptr(error);
}

TEST(GuiErrorHandler, OkAndCancelGoOnAbortEndsWithTheFailureCode) {
  for (int answer : {kAnswerOk, kAnswerCancel}) {
    FakeHost host;
    host.answer = answer;
    ErrorHandler handler(host);
    handler.Handle(Raise(Exception("Stream write error")));
    ASSERT_EQ(host.shown.size(), 1u);
    // The message has 18 characters, so 20 take in the added full stop and the start of the line
    // break after it.
    EXPECT_EQ(host.shown[0].substr(0, 20), "Stream write error.\r");
    EXPECT_TRUE(host.exits.empty());
    // The level has to be back at zero once the box is closed, or the next error would look like
    // one raised during handling.
    EXPECT_EQ(handler.nesting_level(), 0);
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
    handler.Handle(Raise(Exception("again")));  // the program goes on: the next error shows too
    EXPECT_EQ(host.shown.size(), 2u);
  }
  FakeHost host;
  host.answer = kAnswerAbort;
  ErrorHandler handler(host);
  handler.Handle(Raise(Exception("x")));
  EXPECT_EQ(host.exits, std::vector<int>{4});  // a failure, never read as success
  EXPECT_TRUE(handler.halting());
  EXPECT_TRUE(handler.no_more_messages());
}

// Silence has three causes here: the type of the error (EAbort, or anything that is not a standard
// error), a program not yet initialised, and one already terminating. The last two use an ordinary
// Exception, which would be shown in the normal state.
TEST(GuiErrorHandler, SilentErrorsAndStates) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool initialised, terminated;
  };
  const Case cases[] = {
      {"EAbort", Raise(EAbort("quiet")), true, false},
      {"an int", Raise(42), true, false},
      {"a string object", Raise(std::string("not an error type")), true, false},
      {"before initialisation", Raise(Exception("early")), false, false},
      {"while terminating", Raise(Exception("late")), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.initialised = c.initialised;
    host.terminated = c.terminated;
    ErrorHandler handler(host);
    handler.Handle(c.error);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(host.exits.empty());
    // The silent paths must restore the level too, not just the one that shows a box.
    EXPECT_EQ(handler.nesting_level(), 0);
  }
  // EResNotFound is a standard error and is shown.
  FakeHost host;
  ErrorHandler handler(host);
  handler.Handle(
      Raise(EResNotFound(messages::Format(messages::kFormResourceNotFound, {"TForm1"}))));
  ASSERT_EQ(host.shown.size(), 1u);
  // Position 0 means the box starts with this text; the rest of the message is left open.
  EXPECT_EQ(host.shown[0].find("Form resource TForm1 not found. For resourceless forms"), 0u);
}

// Every std::exception is a standard error: its what() text is shown by the same rules as
// Exception's message, so a failure of the standard library never ends an action silently.
TEST(GuiErrorHandler, StandardLibraryErrorsAreShownWithTheirText) {
  const std::string tail =
      "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to kill the program.";
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string box;
  };
  // The wording of this text differs between standard libraries, so it is asked for at run time.
  const std::string bad_alloc_text = std::bad_alloc().what();
  const Case cases[] = {
      {"bad_alloc", Raise(std::bad_alloc()), bad_alloc_text + "." + tail},
      {"length_error", Raise(std::length_error("vector::reserve")), "vector::reserve." + tail},
      {"system_error",
       Raise(std::system_error(std::error_code(5, std::generic_category()), "open")),
       std::string("open: ") + std::error_code(5, std::generic_category()).message() + "." + tail},
      {"runtime_error ending in a full stop", Raise(std::runtime_error("Disk full.")),
       "Disk full." + tail},
      {"empty what()", Raise(std::runtime_error("")), tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    ErrorHandler handler(host);
    handler.Handle(c.error);
    // Stops this test if no box was shown, because the next line reads the first entry.
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], c.box);
    EXPECT_TRUE(host.exits.empty());
    EXPECT_EQ(handler.nesting_level(), 0);
  }
  {  // Abort ends with 4, as for any standard error.
    FakeHost host;
    host.answer = kAnswerAbort;
    ErrorHandler handler(host);
    handler.Handle(Raise(std::length_error("too long")));
    EXPECT_EQ(host.exits, std::vector<int>{4});
  }
  {  // A second one while the box is open: exit 4, no second box.
    FakeHost host;
    ErrorHandler handler(host);
    host.on_show = [&] {
      host.on_show = nullptr;
      handler.Handle(Raise(std::bad_alloc()));
    };
    handler.Handle(Raise(std::runtime_error("first")));
    EXPECT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.exits, std::vector<int>{4});
  }
  {  // Escaping start-up: shown, then 217.
    FakeHost host;
    ErrorHandler handler(host);
    handler.CatchTopLevel(Raise(std::bad_alloc()));
    EXPECT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.exits, std::vector<int>{217});
  }
}

// The nested calls run inside the first call's ShowErrorBox. One box and one exit code at the end
// prove that the third error did nothing, and that the OK which then closes the first box adds no
// exit of its own.
TEST(GuiErrorHandler, SecondErrorWhileTheBoxIsOpenEndsTheProcessThirdIsIgnored) {
  FakeHost host;
  ErrorHandler handler(host);
  host.on_show = [&] {
    host.on_show = nullptr;
    handler.Handle(Raise(Exception("paint failed")));  // nested: exit 4, no second box
    handler.Handle(Raise(Exception("third")));         // ignored
  };
  handler.Handle(Raise(Exception("first")));
  EXPECT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.exits, std::vector<int>{4});
  EXPECT_TRUE(handler.halting());
}

// An error that escapes to the top level ends the process even when the user answers OK, with 217.
// Code 4 takes precedence when the user aborts or the handler is already halting.
TEST(GuiErrorHandler, TopLevelCatcherShowsThenEndsWith217) {
  {
    FakeHost host;
    ErrorHandler handler(host);
    handler.CatchTopLevel(Raise(EResNotFound("Form resource TForm1 not found.")));
    EXPECT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.exits, std::vector<int>{217});
  }
  {  // Abort in the box: 4, not 217.
    FakeHost host;
    host.answer = kAnswerAbort;
    ErrorHandler handler(host);
    handler.CatchTopLevel(Raise(Exception("x")));
    // As the fake exit returns after 4, a single entry shows that 217 is not sent after it.
    EXPECT_EQ(host.exits, std::vector<int>{4});
  }
  {  // Already halting: ends at once with 4, nothing shown.
    FakeHost host;
    host.answer = kAnswerAbort;
    ErrorHandler handler(host);
    handler.Handle(Raise(Exception("abort me")));
    // Drops what the Abort recorded, so the checks below see only what CatchTopLevel does.
    host.exits.clear();
    host.shown.clear();
    handler.CatchTopLevel(Raise(Exception("after")));
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(host.exits, std::vector<int>{4});
  }
  {  // After Abort no further message is shown.
    FakeHost host;
    host.answer = kAnswerAbort;
    ErrorHandler handler(host);
    handler.Handle(Raise(Exception("one")));
    // The handler still remembers the Abort, because the fake exit did not end the process; the
    // box count therefore stays at one.
    handler.Handle(Raise(Exception("two")));
    EXPECT_EQ(host.shown.size(), 1u);
  }
}

}  // namespace
}  // namespace gui

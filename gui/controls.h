// The controls a form's layout can hold. Each visible control is a real child window:
// TLabel "Static", TEdit "Edit", TBitBtn an owner-drawn "Button", TRadioGroup a "Button"
// group box with one "Button" radio child per item, TSpeedButton a window of its own class
// "TSpeedButton" that never takes the focus. The buttons live in bit_button.cpp and
// speed_button.cpp, the rest in controls.cpp. Windows only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/folder_memory.h"
#include "gui/layout.h"
#include "gui/metrics.h"
#include "gui/png.h"
#include "gui/win32_util.h"
#include "gui/win32_window.h"

namespace gui {

class TForm;
using EventHandler = std::function<void()>;

class TControl {
 public:
  TControl(TForm& form, const LayoutObject& layout);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return name_; }
  HWND Handle() const { return window_; }
  int Id() const { return id_; }
  int TabOrder() const { return tab_order_; }
  // Position and size in the form's client area, at the form's current resolution.
  const Rect& Bounds() const { return bounds_; }

  // Creates the child window(s) inside `parent`.
  virtual void CreateWindowIn(HWND parent) = 0;
  // The form's resolution changed from `from_ppi` to `to_ppi`: scale the bounds.
  virtual void ScaleBy(int to_ppi, int from_ppi);
  // The form's font (for its current resolution) was set or changed. Also called before
  // CreateWindowIn, when it sets only what follows from the font (sizes): the windows are
  // then made at that size, with the font.
  virtual void ApplyFont(HFONT font);
  // The window that takes the focus when the control is tabbed to; null when never focused.
  virtual HWND FocusTarget() const { return nullptr; }
  // True when `window` is this control's window or one of its parts.
  virtual bool Owns(HWND window) const { return window == window_; }
  // A WM_COMMAND notification from one of the control's windows.
  virtual void Command(HWND /*from*/, WORD /*code*/) {}
  // WM_DRAWITEM for an owner-drawn part.
  virtual void DrawItem(const DRAWITEMSTRUCT& /*item*/) {}
  // The access key marked with "&" in the caption, lower case; 0 when none.
  virtual wchar_t AccessKey() const { return 0; }
  // Presses the control as a click would (access key, Enter). False when it cannot be pressed.
  virtual bool Press() { return false; }
  // Whether the user can act on the control (a busy form disables those that can).
  virtual bool TakesInput() const { return FocusTarget() != nullptr; }
  // Enables or disables the control's windows.
  virtual void SetEnabled(bool enabled);
  bool Enabled() const;

 protected:
  void PlaceWindow();  // moves the window to the current bounds
  TForm& form_;
  std::string name_;
  int id_ = 0;
  int tab_order_ = -1;
  Rect bounds_;
  HWND window_ = nullptr;
};

class TLabel final : public TControl {
 public:
  TLabel(TForm& form, const LayoutObject& layout);
  void CreateWindowIn(HWND parent) override;
  void ApplyFont(HFONT font) override;
  std::string Caption() const { return caption_; }
  // The control the label names (FocusControl): the form creates the label directly before
  // it, so that screen readers name that control by the label's text. Empty when none.
  const std::string& FocusControlName() const { return focus_control_; }

 private:
  void AutoSize();
  std::string caption_;
  std::string focus_control_;
  HFONT font_ = nullptr;
};

class TEdit final : public TControl {
 public:
  TEdit(TForm& form, const LayoutObject& layout);
  void CreateWindowIn(HWND parent) override;
  void ApplyFont(HFONT font) override;
  HWND FocusTarget() const override { return window_; }
  std::string Text() const;
  void SetText(const std::string& text);

 private:
  std::string initial_text_;
};

// A push button with a stock glyph left of its caption, of a standard kind (OK, Close).
class TBitBtn final : public TControl {
 public:
  enum class Kind { kCustom, kOk, kClose };
  TBitBtn(TForm& form, const LayoutObject& layout);
  void CreateWindowIn(HWND parent) override;
  void ApplyFont(HFONT font) override;
  HWND FocusTarget() const override { return window_; }
  void Command(HWND from, WORD code) override;
  void DrawItem(const DRAWITEMSTRUCT& item) override;
  wchar_t AccessKey() const override;
  bool Press() override;

  bool IsDefault() const { return default_; }
  int ModalResult() const { return modal_result_; }
  const std::wstring& Caption() const { return caption_; }
  std::string OnClickName() const { return on_click_name_; }
  void SetOnClick(EventHandler handler) { on_click_ = std::move(handler); }

  // The glyph size drawn at the form's current resolution.
  int GlyphWidth() const;

 private:
  void Click();
  HBITMAP GlyphFor(int width);
  // Whether the button shows the default frame: when focused, or when it is the default
  // button and no other button has the focus.
  bool LooksDefault(bool focused) const;
  // The glyph and the caption inside `rect`.
  void DrawContent(HDC dc, const RECT& rect, bool pressed, bool disabled);
  static LRESULT CALLBACK HoverProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR data);

  Kind kind_ = Kind::kCustom;
  bool default_ = false;
  int modal_result_ = 0;
  std::wstring caption_;
  std::string glyph_base_;
  std::string on_click_name_;
  EventHandler on_click_;
  HFONT font_ = nullptr;
  win32::HoverTracker hover_;
  std::vector<std::pair<int, win32::UniqueBitmap>> glyphs_;  // by width; one or two
};

// A flat button without focus, showing a glyph from a bitmap resource: the first image of the
// bitmap, or the second (of NumGlyphs = 2) while it is disabled. Screen readers see a push
// button: its accessible name is its window text, which is never drawn.
class TSpeedButton final : public TControl {
 public:
  TSpeedButton(TForm& form, const LayoutObject& layout);
  void CreateWindowIn(HWND parent) override;
  bool TakesInput() const override { return true; }
  void SetEnabled(bool enabled) override;
  std::string OnClickName() const { return on_click_name_; }
  void SetOnClick(EventHandler handler) { on_click_ = std::move(handler); }
  // The name screen readers announce.
  void SetAccessibleName(std::string_view name);
  // The tooltip shown while the mouse rests on the button.
  void SetHint(std::string_view hint);

 private:
  // The window procedure of the class (win32::WindowProcFor), past the error guard.
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void Paint();
  void ShowHintFrom(const MSG& mouse_move);

  std::string glyph_resource_;
  int num_glyphs_ = 1;
  std::string on_click_name_;
  EventHandler on_click_;
  // The glyph's image for the disabled state (`disabled`) or every other state, from the
  // layout's glyph resource; none when there is no such image.
  std::optional<RgbaImage> DecodeGlyph(bool disabled = false) const;
  win32::UniqueBitmap glyph_, disabled_glyph_;
  bool disabled_glyph_tried_ = false;
  int glyph_width_ = 0, glyph_height_ = 0;
  std::wstring hint_;
  HWND tooltip_ = nullptr;  // owned by the form's window, destroyed with it
  bool captured_ = false;
  bool inside_ = false;
  win32::HoverTracker hover_;
};

class TRadioGroup final : public TControl {
 public:
  TRadioGroup(TForm& form, const LayoutObject& layout);
  void CreateWindowIn(HWND parent) override;
  void ScaleBy(int to_ppi, int from_ppi) override;
  void ApplyFont(HFONT font) override;
  HWND FocusTarget() const override;
  bool Owns(HWND window) const override;
  void SetEnabled(bool enabled) override;

  // 0-based index of the chosen item; -1 when none is chosen.
  int ItemIndex() const;
  void SetItemIndex(int index);
  const std::vector<HWND>& Buttons() const { return buttons_; }
  // Moves the choice and the focus by `step` items (arrow keys).
  void MoveChoice(int step);

 private:
  // Where the radio buttons go inside the group box, for `count` of them.
  std::vector<Rect> ButtonPlaces(size_t count) const;
  void LayOutButtons();

  std::wstring caption_;
  std::vector<std::string> items_;
  int columns_ = 1;
  int initial_index_ = -1;
  std::vector<HWND> buttons_;
  int first_item_id_ = 0;
  HFONT font_ = nullptr;
};

// The folder-selection dialog: not visible in the form.
class TSelectDirectoryDialog final : public TControl {
 public:
  TSelectDirectoryDialog(TForm& form, const LayoutObject& layout);
  void CreateWindowIn(HWND) override {}
  void ScaleBy(int, int) override {}
  void ApplyFont(HFONT) override {}

  // Runs the dialog modally; true when the user confirmed a folder.
  bool Execute();
  const std::string& FileName() const { return memory_.file_name(); }

 private:
  std::string title_;
  FolderDialogMemory memory_;
};

}  // namespace gui

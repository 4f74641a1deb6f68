// Window layouts as stored data: a small text format, parsed at start-up. Portable.
//
//   # comment                      (also blank lines)
//   form TForm1                    the window: its class name
//     Caption = "Instalace"        properties: Name = value
//   control BitBtn1 TBitBtn        a control: component name, then kind
//     Left = 64
//     Items = "1080", "4K"
//
// A value is a whole number (optionally negative), a word (letters, digits, "_") or one or
// more texts in double quotes separated by commas; a quote inside a text is written twice.
// Texts are UTF-8 and taken literally (a backslash is an ordinary character). The form comes
// first and once; each name appears once; each property once per object.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace gui {

// A layout that cannot be parsed or lacks something the window needs. The message names
// the line.
class LayoutError : public Exception {
 public:
  using Exception::Exception;
};

struct LayoutValue {
  enum class Kind { kNumber, kWord, kTexts };
  Kind kind = Kind::kNumber;
  long long number = 0;
  std::string word;
  std::vector<std::string> texts;
};

struct LayoutObject {
  std::string name;        // component name; for the form, its class name
  std::string class_name;  // the control's kind; for the form, its class name
  int line = 0;
  std::vector<std::pair<std::string, LayoutValue>> properties;

  bool Has(std::string_view property) const;
  // Typed reads: the default when the property is absent; LayoutError when it has another
  // kind of value.
  int Number(std::string_view property, int fallback) const;
  std::string Word(std::string_view property, std::string fallback) const;
  std::string Text(std::string_view property, std::string fallback) const;
  std::vector<std::string> Texts(std::string_view property) const;
  bool Flag(std::string_view property, bool fallback) const;  // words True / False
  // Like Number, but LayoutError when the property is absent.
  int RequiredNumber(std::string_view property) const;

 private:
  const LayoutValue* Find(std::string_view property) const;
};

struct Layout {
  LayoutObject form;
  std::vector<LayoutObject> controls;  // in the order of the text

  const LayoutObject* FindControl(std::string_view name) const;
};

// Parses a layout; LayoutError on any fault.
Layout ParseLayout(std::string_view text);

}  // namespace gui

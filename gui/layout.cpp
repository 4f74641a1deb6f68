#include "gui/layout.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "base/text.h"

namespace gui {

namespace {

[[noreturn]] void Fail(int line, const std::string& reason) {
  throw LayoutError("Layout line " + base::DecimalText(line) + ": " + reason);
}

// The cast matters because std::isalnum is undefined for a negative char, which a byte of UTF-8
// text can be where char is signed.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The result is a view into the same characters, valid as long as they are. A carriage return is
// cut only at the end, so lines ending in CR LF parse like those ending in LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Splits off the next blank-separated word.
std::string_view NextWord(std::string_view& rest) {
  rest = Trim(rest);
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  // When nothing is left the word is empty; IsName then refuses it, so the header lines need no
  // separate check for a missing word.
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

bool IsName(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!IsWordChar(c)) return false;
  }
  return true;
}

// Expects the opening quote at the start of `s`: "a""b", "4K" gives the two texts a"b and 4K. A
// trailing comma fails, because the loop then looks for another opening quote.
LayoutValue ParseTexts(std::string_view s, int line) {
  LayoutValue value;
  value.kind = LayoutValue::Kind::kTexts;
  size_t i = 0;
  while (true) {
    if (i >= s.size() || s[i] != '"') Fail(line, "expected a text in double quotes");
    ++i;
    std::string text;
    while (true) {
      if (i >= s.size()) Fail(line, "unterminated text");
      if (s[i] == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          text += '"';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      text += s[i++];
    }
    value.texts.push_back(std::move(text));
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return value;
    if (s[i] != ',') Fail(line, "expected \",\" between texts");
    ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
}

LayoutValue ParseValue(std::string_view s, int line) {
  if (s.empty()) Fail(line, "missing value");
  if (s.front() == '"') return ParseTexts(s, line);
  LayoutValue value;
  const char first = s.front();
  if (first == '-' || std::isdigit(static_cast<unsigned char>(first))) {
    long long number = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), number);
    // from_chars stops at the first character that does not fit, so the end is compared too: 1080p
    // reads as 1080 and is refused for the p. The int limits keep the later cast in Number exact.
    if (error != std::errc() || end != s.data() + s.size() ||
        number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
      Fail(line, "bad number \"" + std::string(s) + "\"");
    }
    value.kind = LayoutValue::Kind::kNumber;
    value.number = number;
    return value;
  }
  if (!IsName(s)) Fail(line, "bad value \"" + std::string(s) + "\"");
  value.kind = LayoutValue::Kind::kWord;
  value.word = std::string(s);
  return value;
}

const char* KindName(LayoutValue::Kind kind) {
  switch (kind) {
    case LayoutValue::Kind::kNumber:
      return "a number";
    case LayoutValue::Kind::kWord:
      return "a word";
    case LayoutValue::Kind::kTexts:
      return "text";
  }
  return "?";
}

[[noreturn]] void WrongKind(const LayoutObject& object, std::string_view property,
                            LayoutValue::Kind wanted) {
  // The line reported is the one that opened the object, as a LayoutValue keeps no line of its
  // own.
  Fail(object.line, object.name + "." + std::string(property) + " must be " + KindName(wanted));
}

}  // namespace

// The pointer leads into `properties`, so it holds only until that vector changes. ParseLayout
// admits no duplicates, so the first match is the only one.
const LayoutValue* LayoutObject::Find(std::string_view property) const {
  for (const auto& [name, value] : properties) {
    if (name == property) return &value;
  }
  return nullptr;
}

bool LayoutObject::Has(std::string_view property) const {
  return Find(property) != nullptr;
}

int LayoutObject::Number(std::string_view property, int fallback) const {
  const LayoutValue* value = Find(property);
  if (!value) return fallback;
  if (value->kind != LayoutValue::Kind::kNumber)
    WrongKind(*this, property, LayoutValue::Kind::kNumber);
  return static_cast<int>(value->number);
}

// Presence is checked first, so the 0 handed to Number never becomes the result.
int LayoutObject::RequiredNumber(std::string_view property) const {
  if (!Has(property)) Fail(line, name + " has no " + std::string(property));
  return Number(property, 0);
}

std::string LayoutObject::Word(std::string_view property, std::string fallback) const {
  const LayoutValue* value = Find(property);
  if (!value) return fallback;
  if (value->kind != LayoutValue::Kind::kWord) WrongKind(*this, property, LayoutValue::Kind::kWord);
  return value->word;
}

std::string LayoutObject::Text(std::string_view property, std::string fallback) const {
  const LayoutValue* value = Find(property);
  if (!value) return fallback;
  if (value->kind != LayoutValue::Kind::kTexts || value->texts.size() != 1) {
    Fail(line, name + "." + std::string(property) + " must be one text");
  }
  return value->texts.front();
}

// An absent property gives an empty list, while a parsed one holds at least one text, so the
// caller can tell the two apart.
std::vector<std::string> LayoutObject::Texts(std::string_view property) const {
  const LayoutValue* value = Find(property);
  if (!value) return {};
  if (value->kind != LayoutValue::Kind::kTexts)
    WrongKind(*this, property, LayoutValue::Kind::kTexts);
  return value->texts;
}

bool LayoutObject::Flag(std::string_view property, bool fallback) const {
  // Going through Word means that a quoted "True" is refused as the wrong kind.
  const std::string word = Word(property, fallback ? "True" : "False");
  if (word == "True") return true;
  if (word == "False") return false;
  Fail(line, name + "." + std::string(property) + " must be True or False");
}

const LayoutObject* Layout::FindControl(std::string_view name) const {
  for (const auto& control : controls) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

Layout ParseLayout(std::string_view text) {
  Layout layout;
  LayoutObject* current = nullptr;
  int line_number = 0;
  while (!text.empty() || line_number == 0) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') {
      if (text.empty()) break;
      continue;
    }
    std::string_view rest = line;
    const std::string_view keyword = NextWord(rest);
    if (keyword == "form") {
      // `current` is null only until the form line, since a control is refused before it; that
      // makes it the test for both "first" and "once".
      if (current) Fail(line_number, "the form must come first and only once");
      const std::string_view class_name = NextWord(rest);
      if (!IsName(class_name) || !Trim(rest).empty()) Fail(line_number, "expected: form CLASS");
      layout.form = {std::string(class_name), std::string(class_name), line_number, {}};
      current = &layout.form;
    } else if (keyword == "control") {
      if (!current) Fail(line_number, "a control before the form");
      const std::string_view name = NextWord(rest);
      const std::string_view kind = NextWord(rest);
      if (!IsName(name) || !IsName(kind) || !Trim(rest).empty()) {
        Fail(line_number, "expected: control NAME KIND");
      }
      if (layout.FindControl(name) || name == layout.form.name) {
        Fail(line_number, "a second \"" + std::string(name) + "\"");
      }
      layout.controls.push_back({std::string(name), std::string(kind), line_number, {}});
      // push_back may move the earlier controls, so the pointer is taken afresh here and never
      // kept across an addition.
      current = &layout.controls.back();
    } else {
      // The first equals sign splits the line, so later ones, as in Caption = "a=b", stay in the
      // value.
      const size_t equals = line.find('=');
      if (equals == std::string_view::npos) Fail(line_number, "expected: NAME = VALUE");
      if (!current) Fail(line_number, "a property before the form");
      const std::string_view property = Trim(line.substr(0, equals));
      if (!IsName(property))
        Fail(line_number, "bad property name \"" + std::string(property) + "\"");
      if (current->Has(property)) {
        Fail(line_number, "a second \"" + std::string(property) + "\"");
      }
      current->properties.emplace_back(std::string(property),
                                       ParseValue(Trim(line.substr(equals + 1)), line_number));
    }
    if (text.empty()) break;
  }
  if (!current) Fail(line_number, "no form");
  return layout;
}

}  // namespace gui

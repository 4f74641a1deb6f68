#include "app/command_line.h"

#include <algorithm>

#include "base/folder_text.h"
#include "base/messages.h"
#include "base/ascii.h"
#include "base/path_chars.h"

namespace command_line {
namespace {

constexpr char kInno[] = "Inno Setup, Setup Command Line Parameters";
constexpr char kNsis[] = "NSIS, Installer Usage (3.2)";
constexpr char kLutris[] = "Lutris, Writing installers (its GOG example; GOG's own switch)";
constexpr char kOwn[] = "this installer";

// The one table of switches. Inno Setup's page lists the Inno switches; NSIS's manual the
// NSIS ones; winget (its inno and nullsoft defaults: /SP- /VERYSILENT or /SILENT
// /SUPPRESSMSGBOXES /NORESTART /LOG="..." /DIR="...", and /S /D=...), Chocolatey (its Inno
// Setup and NSIS installer types and template: /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-
// /RESTARTEXITCODE=3010 /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS /NOICONS /LANG=...,
// and /S /D=...) and Lutris (/SILENT /LANG=en /SP- /NOCANCEL /SUPPRESSMSGBOXES /NOGUI
// /DIR="...") pass those.
constexpr Switch kSwitches[] = {
    {"/VERYSILENT", Form::kFlag, Effect::kVerySilent, "show nothing at all, not even a failure",
     kInno},
    {"/S", Form::kFlag, Effect::kVerySilent, "the same, NSIS style", kNsis},
    {"/SILENT", Form::kFlag, Effect::kSilent, "show nothing but a failure, in the error box",
     kInno},
    {"/SUPPRESSMSGBOXES", Form::kFlag, Effect::kSuppressBoxes,
     "with /SILENT, a failure shows no box either: it goes to the log and standard error", kInno},
    {"/DIR", Form::kValue, Effect::kFolder,
     "the game folder, a full path (default: the one the registry names, else "
     "D:\\Origin\\NHL 09)",
     kInno},
    {"/D", Form::kRestOfLine, Effect::kFolder,
     "the same, NSIS style: last on the line, it takes the rest of it (no quotes needed)", kNsis},
    {"/RES", Form::kValue, Effect::kPayload, "1080 or 4K, the resolution to install (default 1080)",
     kOwn},
    {"/LOG", Form::kOptionalValue, Effect::kLog,
     "write every step and any failure to this UTF-8 file; bare /LOG: a dated file in the "
     "temporary folder",
     kInno},
    {"/RESTORE", Form::kFlag, Effect::kRestore,
     "put back the files and registry values that the first installation kept, remove what "
     "it added",
     kOwn},
    {"/HELP", Form::kFlag, Effect::kHelp, "this text", kInno},
    {"/?", Form::kFlag, Effect::kHelp, "this text", kInno},

    {"/SP-", Form::kFlag, Effect::kIgnored, "there is no \"This will install...\" prompt", kInno},
    {"/NOCANCEL", Form::kFlag, Effect::kIgnored, "there is no Cancel button", kInno},
    {"/NORESTART", Form::kFlag, Effect::kIgnored, "the installation never restarts Windows", kInno},
    {"/RESTARTEXITCODE", Form::kValue, Effect::kIgnored,
     "no restart is ever needed, so that code is never returned", kInno},
    {"/CLOSEAPPLICATIONS", Form::kFlag, Effect::kIgnored,
     "no application is closed: a game file in use fails the installation", kInno},
    {"/NOCLOSEAPPLICATIONS", Form::kFlag, Effect::kIgnored, "no application is closed anyway",
     kInno},
    {"/FORCECLOSEAPPLICATIONS", Form::kFlag, Effect::kIgnored,
     "no application is closed: a game file in use fails the installation", kInno},
    {"/NOFORCECLOSEAPPLICATIONS", Form::kFlag, Effect::kIgnored, "no application is closed anyway",
     kInno},
    {"/LOGCLOSEAPPLICATIONS", Form::kFlag, Effect::kIgnored, "no application is closed", kInno},
    {"/RESTARTAPPLICATIONS", Form::kFlag, Effect::kIgnored, "no application was closed", kInno},
    {"/NORESTARTAPPLICATIONS", Form::kFlag, Effect::kIgnored, "no application was closed", kInno},
    {"/LANG", Form::kValue, Effect::kIgnored, "the installer has one language", kInno},
    {"/ALLUSERS", Form::kFlag, Effect::kIgnored,
     "the game folder and the current user's registry are written either way", kInno},
    {"/CURRENTUSER", Form::kFlag, Effect::kIgnored,
     "the game folder and the current user's registry are written either way", kInno},
    {"/NOICONS", Form::kFlag, Effect::kIgnored, "no Start menu folder is made", kInno},
    {"/GROUP", Form::kValue, Effect::kIgnored, "no Start menu folder is made", kInno},
    {"/TYPE", Form::kValue, Effect::kIgnored, "there are no setup types", kInno},
    {"/COMPONENTS", Form::kValue, Effect::kIgnored, "there are no components", kInno},
    {"/TASKS", Form::kValue, Effect::kIgnored, "there are no tasks", kInno},
    {"/MERGETASKS", Form::kValue, Effect::kIgnored, "there are no tasks", kInno},
    {"/PASSWORD", Form::kValue, Effect::kIgnored, "no password is asked for", kInno},
    {"/NOSTYLE", Form::kFlag, Effect::kIgnored, "the window has no custom style", kInno},
    {"/NOGUI", Form::kFlag, Effect::kIgnored, "there is no other window to hide", kLutris},
    {"/NCRC", Form::kFlag, Effect::kIgnored,
     "the payload's members are checked by their CRC-32 regardless", kNsis},

    {"/LOADINF", Form::kValue, Effect::kRefused,
     "no settings file is read: give /DIR= and /RES= instead", kInno},
    {"/SAVEINF", Form::kValue, Effect::kRefused, "no settings file is written", kInno},
};

constexpr char kFolderExample[] = "C:\\Games\\NHL 09";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

struct Token {
  std::string text;  // without its quotes
  size_t start = 0;  // where it starts in the arguments
};

// Inno Setup's splitting: a double quote switches grouping on and off and is dropped; a
// backslash is just a character.
std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    Token token;
    token.start = i;
    bool quoted = false;
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        token.text += line[i];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// NSIS's /D=: everything after the "=" up to the end of the line, without quotes and
// without the blanks that end the line.
std::string RestOfLine(std::string_view line, size_t start) {
  const size_t equals = line.find('=', start);
  std::string value;
  for (char c : line.substr(equals + 1)) {
    if (c != '"') value += c;
  }
  while (!value.empty() && IsBlank(value.back())) value.pop_back();
  return value;
}

const Switch* FindSwitch(std::string_view upper_name) {
  for (const Switch& s : kSwitches) {
    if (upper_name == s.name) return &s;
  }
  return nullptr;
}

// The first switch of the table that `text` (the rest of a line after /D=) holds as a word
// of its own: " /NAME" followed by the end, a blank or "=".
const Switch* SwallowedSwitch(std::string_view text) {
  const std::string upper = base::AsciiUpper(text);
  for (size_t at = upper.find(" /"); at != std::string::npos; at = upper.find(" /", at + 1)) {
    size_t end = at + 1;
    while (end < upper.size() && !IsBlank(upper[end]) && upper[end] != '=') ++end;
    if (const Switch* s = FindSwitch(std::string_view(upper).substr(at + 1, end - at - 1))) {
      return s;
    }
  }
  return nullptr;
}

// Why `folder` cannot be the game folder, or nothing when it can.
std::string FolderProblem(const std::string& name, const std::string& folder) {
  if (IsFullPath(folder)) return "";
  const std::string_view path(folder);
  const bool drive = base::HasDrivePrefix(path);
  std::string message =
      messages::Format(messages::kFolderNotFullPath, {folder, name, kFolderExample});
  if (drive && path.size() > 2 && path.find_first_of("\\/") == std::string_view::npos) {
    message += messages::Format(messages::kFolderLostItsBackslashes, {name, kFolderExample});
  }
  return message;
}

// Upper case, with "/" as "\\".
std::string Normalized(std::string_view path) {
  std::string normal = base::AsciiUpper(path);
  for (char& c : normal) {
    if (c == '/') c = '\\';
  }
  return normal;
}

// Whether `start` names the program at `module_path`: the whole path, or a trailing part of it
// that begins after a separator, with or without the extension.
bool NamesModule(std::string_view start, std::string_view module_path) {
  const std::string wanted = Normalized(start);
  const std::string module = Normalized(module_path);
  const size_t dot = module.rfind('.');
  const bool has_extension =
      dot != std::string::npos && module.find('\\', dot) == std::string::npos;
  for (const std::string& full : {module, has_extension ? module.substr(0, dot) : module}) {
    if (!full.ends_with(wanted)) continue;
    if (full.size() == wanted.size() || full[full.size() - wanted.size() - 1] == '\\') return true;
  }
  return false;
}

// Where an unquoted program name ends in a command line, when it holds blanks: the shortest
// start of the line that ends before a blank (or at the end) and names the program. 0 when
// the first word names it, or nothing does (the name then ends at the first blank).
size_t ProgramNameEnd(std::string_view line, std::string_view module_path) {
  if (module_path.empty()) return 0;
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (NamesModule(line.substr(0, end), module_path)) return 0;
  for (++end; end <= line.size(); ++end) {
    const bool word_ends = end == line.size() || (IsBlank(line[end]) && !IsBlank(line[end - 1]));
    if (word_ends && NamesModule(line.substr(0, end), module_path)) return end;
  }
  return 0;
}

}  // namespace

std::span<const Switch> Switches() {
  return kSwitches;
}

// A run of separators at the end becomes one ("C:\x\\" as Wine quotes "C:\x\" gives
// "C:\x\").
std::string GameFolderValue(const std::string& value) {
  if (value.empty() || !base::IsPathSeparator(value.back())) return value;
  return base::WithoutTrailingSeparators(value) + value.back();
}

bool IsFullPath(std::string_view path) {
  if (base::HasDrivePrefix(path)) return path.size() > 2 && base::IsPathSeparator(path[2]);
  return path.size() > 2 && base::IsPathSeparator(path[0]) && base::IsPathSeparator(path[1]);
}

std::string_view ArgumentsOf(std::string_view command_line, std::string_view module_path) {
  size_t i = 0;
  if (!command_line.empty() && command_line[0] == '"') {
    const size_t close = command_line.find('"', 1);
    i = close == std::string_view::npos ? command_line.size() : close + 1;
  } else if (const size_t name_end = ProgramNameEnd(command_line, module_path)) {
    i = name_end;
  }
  while (i < command_line.size() && !IsBlank(command_line[i])) ++i;
  while (i < command_line.size() && IsBlank(command_line[i])) ++i;
  return command_line.substr(i);
}

std::vector<std::string> SplitArguments(std::string_view arguments) {
  std::vector<std::string> texts;
  for (Token& token : Tokenize(arguments)) texts.push_back(std::move(token.text));
  return texts;
}

ParseResult Parse(std::string_view arguments) {
  ParseResult result;
  Options& o = result.options;
  const std::vector<Token> tokens = Tokenize(arguments);
  if (tokens.empty()) return result;

  const auto fail = [&](std::string message) {
    if (result.error.empty()) result.error = std::move(message);
  };
  const auto effect_of = [](const std::string& text) -> const Switch* {
    return FindSwitch(base::AsciiUpper(text.substr(0, text.find('='))));
  };
  // What decides whether anything may be shown counts even after a faulty switch.
  bool silent = false;
  for (const Token& token : tokens) {
    const Switch* s = effect_of(token.text);
    if (!s) continue;
    if (s->effect == Effect::kVerySilent) o.very_silent = true;
    if (s->effect == Effect::kSilent) silent = true;
    if (s->effect == Effect::kSuppressBoxes) o.suppress_boxes = true;
  }

  bool restore = false, help = false;
  for (const Token& token : tokens) {
    const std::string& text = token.text;
    if (!text.starts_with('/')) {
      o.other_arguments.push_back(text);
      continue;
    }
    const size_t equals = text.find('=');
    const std::string name = base::AsciiUpper(text.substr(0, equals));
    const bool has_value = equals != std::string::npos;
    std::string value = has_value ? text.substr(equals + 1) : "";
    const Switch* s = FindSwitch(name);
    if (!s) {
      fail(messages::Format(messages::kUnknownSwitch, {text}));
      continue;
    }
    if (s->form == Form::kFlag && has_value) {
      fail(messages::Format(messages::kSwitchTakesNoValue, {name, text}));
      continue;
    }
    if ((s->form == Form::kValue || s->form == Form::kRestOfLine) &&
        (!has_value || value.empty())) {
      fail(messages::Format(messages::kSwitchNeedsValue, {name, name}));
      continue;
    }
    if (s->form == Form::kOptionalValue && has_value && value.empty()) {
      fail(messages::Format(messages::kSwitchNeedsFileName, {name, name}));
      continue;
    }
    if (s->form == Form::kRestOfLine) {
      value = RestOfLine(arguments, token.start);
      if (const Switch* swallowed = SwallowedSwitch(value)) {
        fail(
            messages::Format(messages::kRestOfLineSwallowedSwitch, {name, value, swallowed->name}));
        break;
      }
    }
    switch (s->effect) {
      case Effect::kVerySilent:
      case Effect::kSuppressBoxes:
        break;  // read above
      case Effect::kSilent:
        silent = true;
        break;
      case Effect::kRestore:
        restore = true;
        break;
      case Effect::kHelp:
        help = true;
        break;
      case Effect::kFolder:
        if (o.folder) fail(std::string(messages::kFolderGivenTwice));
        o.folder = GameFolderValue(value);
        if (const std::string problem = FolderProblem(name, *o.folder); !problem.empty()) {
          fail(problem);
        }
        break;
      case Effect::kPayload: {
        if (o.payload) fail(std::string(messages::kPayloadGivenTwice));
        const std::string upper = base::AsciiUpper(value);
        if (upper != "1080" && upper != "4K") {
          fail(messages::Format(messages::kBadPayloadValue, {value}));
        }
        o.payload = upper;
        break;
      }
      case Effect::kLog:
        if (o.log_file || o.log_in_temp) fail(std::string(messages::kLogGivenTwice));
        if (has_value) {
          o.log_file = value;
        } else {
          o.log_in_temp = true;
        }
        break;
      case Effect::kIgnored:
        o.ignored.push_back(text);
        break;
      case Effect::kRefused:
        fail(messages::Format(messages::kSwitchNotSupported, {name, s->meaning}));
        break;
    }
    if (s->form == Form::kRestOfLine) break;  // it took the rest of the line
  }
  if (!result.error.empty()) return result;
  if (help) {
    o.action = Action::kHelp;
    return result;
  }
  if (restore) {
    if (o.payload) fail(std::string(messages::kPayloadWithRestore));
    o.action = Action::kRestore;
  } else if (silent || o.very_silent) {
    o.action = Action::kInstall;
  }
  // Without the window, a stray word most often is the rest of a path with blanks that
  // lost its quotes: installing into the part before it would be a surprise.
  if (o.action != Action::kWindow && !o.other_arguments.empty()) {
    fail(messages::Format(messages::kUnexpectedArgument,
                          {o.other_arguments.front(), kFolderExample}));
  }
  return result;
}

std::string Usage() {
  constexpr size_t kWidth = 79;
  // `words` after `first` (which starts the first line), wrapped at kWidth, later lines
  // indented to `indent` columns.
  const auto wrap = [](std::string first, std::string_view words, size_t indent) {
    std::string text, line = std::move(first);
    bool line_has_word = false;
    size_t start = 0;
    while (start < words.size()) {
      size_t end = words.find(' ', start);
      if (end == std::string_view::npos) end = words.size();
      const std::string_view word = words.substr(start, end - start);
      if (line_has_word && line.size() + 1 + word.size() > kWidth) {
        text += line + "\r\n";
        line = std::string(indent, ' ');
        line_has_word = false;
      }
      line += std::string(line_has_word ? " " : "") + std::string(word);
      line_has_word = true;
      start = end + 1;
    }
    return text + line + "\r\n";
  };
  std::string text(messages::kUsageHead);
  std::string ignored;
  for (const Switch& s : kSwitches) {
    std::string shown = s.name;
    if (s.form == Form::kValue || s.form == Form::kRestOfLine) shown += "=...";
    if (s.form == Form::kOptionalValue) shown += "[=...]";
    if (s.effect == Effect::kIgnored) {
      ignored += (ignored.empty() ? "" : " ") + shown;
      continue;
    }
    constexpr size_t kColumn = 21;
    shown = "  " + shown;
    shown.resize(std::max(shown.size() + 1, kColumn), ' ');
    const std::string meaning =
        std::string(s.effect == Effect::kRefused ? messages::kUsageNotSupported : "") + s.meaning;
    text += wrap(shown, meaning, kColumn);
  }
  text += messages::kUsageIgnoredHeading;
  text += wrap("  ", ignored, 2);
  text += messages::kUsageFoot;
  return text;
}

}  // namespace command_line

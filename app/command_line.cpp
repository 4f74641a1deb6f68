#include "app/command_line.h"

#include "base/ascii.h"

#include <vector>

namespace command_line {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

struct Token {
  std::string text;  // unquoted
  size_t start = 0;  // where it starts in the arguments
};

// Splits by the Windows rules for program arguments.
std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    Token token{.start = i};
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        token.text.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          token.text += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          token.text += '"';  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        token.text.append(backslashes, '\\');
        if (i < line.size() && (quoted || !IsBlank(line[i]))) token.text += line[i++];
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

}  // namespace

std::string_view ArgumentsOf(std::string_view command_line) {
  size_t i = 0;
  if (!command_line.empty() && command_line[0] == '"') {
    const size_t close = command_line.find('"', 1);
    i = close == std::string_view::npos ? command_line.size() : close + 1;
  }
  while (i < command_line.size() && !IsBlank(command_line[i])) ++i;
  while (i < command_line.size() && IsBlank(command_line[i])) ++i;
  return command_line.substr(i);
}

ParseResult Parse(std::string_view arguments) {
  ParseResult result;
  Options& o = result.options;
  const std::vector<Token> tokens = Tokenize(arguments);
  if (tokens.empty()) return result;

  bool silent = false, restore = false, help = false, has_payload = false;
  const auto fail = [&](std::string message) {
    if (result.error.empty()) result.error = std::move(message);
  };
  // Scans everything first, so that /VERYSILENT counts even after a faulty switch.
  for (const Token& token : tokens) {
    const std::string name = base::AsciiUpper(token.text.substr(0, token.text.find('=')));
    if (name == "/VERYSILENT" || name == "/S") o.very_silent = true;
  }
  for (size_t n = 0; n < tokens.size(); ++n) {
    const std::string& text = tokens[n].text;
    const size_t equals = text.find('=');
    const std::string name = base::AsciiUpper(text.substr(0, equals));
    const bool has_value = equals != std::string::npos;
    const std::string value = has_value ? text.substr(equals + 1) : "";

    if (name == "/D" && has_value) {
      if (o.folder) fail("The game folder is given twice (/DIR= or /D=).");
      o.folder = RestOfLine(arguments, tokens[n].start);
      if (o.folder->empty()) fail("/D= needs a folder.");
      break;  // it takes the rest of the line
    }
    const bool flag = name == "/VERYSILENT" || name == "/S" || name == "/SILENT" ||
                      name == "/RESTORE" || name == "/?" || name == "/HELP";
    if (flag) {
      if (has_value) fail("The switch " + name + " takes no value: " + text);
      silent = silent || name == "/SILENT" || name == "/VERYSILENT" || name == "/S";
      restore = restore || name == "/RESTORE";
      help = help || name == "/?" || name == "/HELP";
      continue;
    }
    if (name != "/DIR" && name != "/RES" && name != "/LOG") {
      fail("Unknown switch: " + text);
      continue;
    }
    if (!has_value || value.empty()) {
      fail("The switch " + name + " needs a value: " + name + "=...");
      continue;
    }
    if (name == "/DIR") {
      if (o.folder) fail("The game folder is given twice (/DIR= or /D=).");
      if (value.find('"') != std::string::npos) {
        fail("A folder name cannot hold a double quote: " + value +
             " (a backslash before the closing quote? write /DIR=\"C:\\Games\\NHL 09\" "
             "without the last backslash)");
      }
      o.folder = value;
    } else if (name == "/RES") {
      if (has_payload) fail("The switch /RES is given twice.");
      has_payload = true;
      const std::string upper = base::AsciiUpper(value);
      if (upper != "1080" && upper != "4K") {
        fail("Bad value for /RES: " + value + " (1080 or 4K)");
      } else {
        o.payload = upper;
      }
    } else {
      if (o.log_file) fail("The switch /LOG is given twice.");
      o.log_file = value;
    }
  }
  if (!result.error.empty()) return result;
  if (help) {
    o.action = Action::kHelp;
  } else if (restore) {
    if (has_payload) fail("The switch /RES has no meaning with /RESTORE.");
    o.action = Action::kRestore;
  } else if (silent) {
    o.action = Action::kInstall;
  } else {
    fail("Add /SILENT or /VERYSILENT to install without the window, or /RESTORE to restore.");
  }
  return result;
}

std::string Usage() {
  return "Instalace 1080 / 4K: installing without the window\r\n"
         "\r\n"
         "  Instalace-1080-4K.exe /VERYSILENT [/DIR=\"folder\"] [/RES=1080|4K] [/LOG=\"file\"]\r\n"
         "  Instalace-1080-4K.exe /RESTORE /VERYSILENT [/DIR=\"folder\"] [/LOG=\"file\"]\r\n"
         "\r\n"
         "  /VERYSILENT, /S   show nothing, not even a failure\r\n"
         "  /SILENT           show nothing but a failure, in the error box\r\n"
         "  /DIR=\"folder\"     the game folder (default: the one the registry names,\r\n"
         "                    else D:\\Origin\\NHL 09)\r\n"
         "  /D=folder         the same, NSIS style: last, takes the rest of the line\r\n"
         "  /RES=1080 | 4K    the resolution to install (default 1080)\r\n"
         "  /LOG=\"file\"       write every step and any failure to this UTF-8 file\r\n"
         "  /RESTORE          put back the files and registry values that the first\r\n"
         "                    command-line installation kept, remove what it added\r\n"
         "  /?, /HELP         this text\r\n"
         "\r\n"
         "Exit codes: 0 done, 1 command-line error, 3 nothing to restore (no backup in\r\n"
         "the game folder), 4 installation or restore failed.\r\n";
}

}  // namespace command_line

#include "base/byte_order.h"
#include "tools/mkpayload/samples.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace mkpayload {
namespace {

using zipwriter::DosDate;
using zipwriter::DosTime;
using Bytes = std::vector<uint8_t>;

// SplitMix64: small, fast and fully specified, so every library and machine draws the same
// numbers (std:: distributions are not specified bit for bit).
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
  // Uniform in [low, high].
  uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }

 private:
  uint64_t state_;
};

// --- Binary stand-ins ------------------------------------------------------------------------

// How a stretch of synthetic binary is made up: relative weights of the kinds of section,
// which set how well it compresses.
struct Mix {
  uint32_t zeros = 0;    // alignment padding and uninitialised data
  uint32_t code = 0;     // machine-code-like bytes: a skewed alphabet with local repeats
  uint32_t records = 0;  // tables of fixed-size records with counters and small fields
  uint32_t strings = 0;  // NUL-terminated identifiers from a small vocabulary
  uint32_t noise = 0;    // already-compressed data
};

constexpr uint8_t kOpcodes[] = {0x48, 0x8B, 0x89, 0x00, 0xFF, 0xE8, 0x83, 0xC4, 0x4C, 0x24,
                                0x0F, 0x85, 0x84, 0x74, 0xC3, 0x55, 0x8D, 0x45, 0x44, 0x33,
                                0xC0, 0x01, 0x10, 0x08, 0x20, 0x5D, 0xEB, 0x75, 0x40, 0x4D};

constexpr const char* kWords[] = {
    "player", "team",  "goal",   "puck",   "arena", "menu",   "stats",  "camera",
    "shader", "tex",   "render", "audio",  "crowd", "league", "season", "roster",
    "jersey", "logo",  "ice",    "net",    "save",  "shot",   "pass",   "check",
    "period", "score", "clock",  "replay", "fx",    "hud",    "font",   "ui"};

void AppendZeros(Bytes& out, size_t n) {
  out.insert(out.end(), n, 0);
}

void AppendNoise(Bytes& out, size_t n, Prng& prng) {
  for (size_t i = 0; i < n; ++i) out.push_back(prng.Byte());
}

void AppendCode(Bytes& out, size_t n, Prng& prng) {
  const size_t end = out.size() + n;
  while (out.size() < end) {
    const size_t room = end - out.size();
    if (prng.Below(6) == 0 && out.size() > 4096) {
      // Code repeats itself: prologues, calls, moves between the same registers.
      const size_t len = std::min<size_t>(room, prng.Between(6, 40));
      const size_t from = out.size() - prng.Between(static_cast<uint32_t>(len), 4096);
      for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
      continue;
    }
    const size_t len = std::min<size_t>(room, prng.Between(2, 7));
    for (size_t i = 0; i < len; ++i) {
      out.push_back(prng.Below(4) != 0 ? kOpcodes[prng.Below(sizeof kOpcodes)] : prng.Byte());
    }
  }
}

void AppendRecords(Bytes& out, size_t n, Prng& prng) {
  const uint32_t size = 8u << prng.Below(3);  // 8, 16 or 32 bytes
  Bytes pattern(size);
  for (auto& b : pattern) b = prng.Byte();
  uint32_t counter = static_cast<uint32_t>(prng.Next());
  const uint32_t step = prng.Between(1, 64);
  const size_t end = out.size() + n;
  while (out.size() < end) {
    Bytes record = pattern;
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(counter >> (8 * i));
    record[4] = static_cast<uint8_t>(prng.Below(16));
    counter += step;
    out.insert(
        out.end(), record.begin(),
        record.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(size, end - out.size())));
  }
}

void AppendStrings(Bytes& out, size_t n, Prng& prng) {
  const size_t end = out.size() + n;
  while (out.size() < end) {
    std::string s = kWords[prng.Below(std::size(kWords))];
    s += '_';
    s += kWords[prng.Below(std::size(kWords))];
    s += std::to_string(prng.Below(100));
    s += '\0';
    out.insert(out.end(), s.begin(),
               s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), end - out.size())));
  }
}

// Appends sections of the mix's kinds, each 256 bytes to 16 KiB long, up to `n` bytes.
void AppendMix(Bytes& out, size_t n, const Mix& mix, Prng& prng) {
  const uint32_t total = mix.zeros + mix.code + mix.records + mix.strings + mix.noise;
  const size_t end = out.size() + n;
  while (out.size() < end) {
    const size_t len = std::min<size_t>(end - out.size(), prng.Between(256, 16384));
    uint32_t pick = prng.Below(total);
    if (pick < mix.zeros) {
      AppendZeros(out, len);
    } else if ((pick -= mix.zeros) < mix.code) {
      AppendCode(out, len, prng);
    } else if ((pick -= mix.code) < mix.records) {
      AppendRecords(out, len, prng);
    } else if ((pick -= mix.records) < mix.strings) {
      AppendStrings(out, len, prng);
    } else {
      AppendNoise(out, len, prng);
    }
  }
}

void PutU32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU32BigEndian(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// An MS-DOS header with its stub message and no Windows header behind it: a program file to
// look at, which no loader will start.
Bytes ProgramHeader() {
  Bytes out(128, 0);
  out[0] = 'M';
  out[1] = 'Z';
  const std::string stub = "This program cannot be run in DOS mode.\r\r\n$";
  std::copy(stub.begin(), stub.end(), out.begin() + 0x4E);
  return out;
}

// A program stand-in of exactly `size` bytes: header, code, read-only data, data, resources.
Bytes Program(size_t size, uint64_t seed, const Mix& code, const Mix& rdata, const Mix& data,
              const Mix& resources) {
  Prng prng(seed);
  Bytes out = ProgramHeader();
  out.reserve(size);
  const size_t body = size - out.size();
  AppendMix(out, body * 45 / 100, code, prng);
  AppendMix(out, body * 20 / 100, rdata, prng);
  AppendMix(out, body * 15 / 100, data, prng);
  AppendMix(out, size - out.size(), resources, prng);
  return out;
}

constexpr size_t kGameSize = 35'788'048;

// The game's executable. Both variants share every byte except a table of render sizes.
Bytes GameExecutable(Variant variant) {
  Bytes out = Program(kGameSize, 0x4E484C3230303921ull, Mix{.zeros = 2, .code = 3, .records = 1},
                      Mix{.zeros = 1, .records = 4, .strings = 4}, Mix{.zeros = 6, .records = 3},
                      Mix{.zeros = 3, .records = 2, .noise = 1});
  const bool uhd = variant == Variant::k4K;
  Prng prng(0x5245534F4C555449ull);
  for (int i = 0; i < 24; ++i) {
    const size_t at = kGameSize / 2 + prng.Below(kGameSize / 4) / 8 * 8;
    PutU32(out, at, uhd ? 3840 : 1920);
    PutU32(out, at + 4, uhd ? 2160 : 1080);
  }
  return out;
}

Bytes Utility(size_t size, uint64_t seed) {
  return Program(size, seed, Mix{.zeros = 1, .code = 8, .strings = 1, .noise = 1},
                 Mix{.zeros = 1, .records = 2, .strings = 3, .noise = 1},
                 Mix{.zeros = 4, .records = 2, .noise = 1}, Mix{.zeros = 1, .noise = 4});
}

// A BIGF archive of the game's front-end data: header, directory, then the files, mostly
// compressed images. Its size is exact; the file sizes share out what the directory leaves.
Bytes GameData(Variant variant) {
  const bool uhd = variant == Variant::k4K;
  const size_t size = uhd ? 57'309 : 517'585;
  const int files = uhd ? 5 : 23;
  Prng prng(uhd ? 0x4647583440344B21ull : 0x4647583431303830ull);
  std::vector<std::string> names;
  size_t header = 16;
  for (int i = 0; i < files; ++i) {
    names.push_back(std::string("fe/") + kWords[prng.Below(std::size(kWords))] + "_" +
                    (uhd ? "4k_" : "1080_") + std::to_string(i) + ".fsh");
    header += 8 + names.back().size() + 1;
  }
  Bytes out(header, 0);
  out[0] = 'B', out[1] = 'I', out[2] = 'G', out[3] = 'F';
  PutU32(out, 4, static_cast<uint32_t>(size));
  PutU32BigEndian(out, 8, static_cast<uint32_t>(files));
  PutU32BigEndian(out, 12, static_cast<uint32_t>(header));
  size_t entry = 16;
  const size_t share = (size - header) / files;
  for (int i = 0; i < files; ++i) {
    const size_t offset = out.size();
    const size_t length = i + 1 == files ? size - offset : share;
    PutU32BigEndian(out, entry, static_cast<uint32_t>(offset));
    PutU32BigEndian(out, entry + 4, static_cast<uint32_t>(length));
    std::copy(names[i].begin(), names[i].end(),
              out.begin() + static_cast<std::ptrdiff_t>(entry + 8));
    entry += 8 + names[i].size() + 1;
    out.insert(out.end(), {'S', 'H', 'P', 'I'});
    AppendMix(out, length - 4, Mix{.zeros = 1, .records = 3, .noise = 13}, prng);
  }
  return out;
}

// --- Text members ------------------------------------------------------------------------------

// Lines of text (each with its line break) with comment lines inserted between `head` and
// `tail` so that the whole text is exactly `target` code units long.
std::u16string PadWithComments(const std::u16string& head, const std::u16string& tail,
                               const std::u16string& prefix, size_t target) {
  const std::u16string eol = u"\r\n";
  const size_t shortest = prefix.size() + eol.size();
  constexpr size_t kLongest = 72;
  if (head.size() + tail.size() > target) throw std::logic_error("sample text too long");
  size_t rest = target - head.size() - tail.size();
  std::u16string text = head;
  while (rest > 0) {
    if (rest < shortest) throw std::logic_error("sample text cannot be padded exactly");
    size_t len = std::min(rest, kLongest);
    if (rest > len && rest - len < shortest) len = rest - shortest;
    text += prefix + std::u16string(len - shortest, u'-') + eol;
    rest -= len;
  }
  return text + tail;
}

Bytes Ascii(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    if (c >= 0x80) throw std::logic_error("sample text is not ASCII");
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

Bytes Utf16LeWithBom(const std::u16string& text) {
  Bytes out = {0xFF, 0xFE};
  base::AppendUtf16LittleEndian(out, text);
  return out;
}

Bytes DisplayConfig(Variant variant) {
  const bool uhd = variant == Variant::k4K;
  const std::u16string head = u"# NHL 09 display settings\r\n";
  const std::u16string tail =
      std::u16string(uhd ? u"RenderWidth 3840\r\n" : u"RenderWidth 1920\r\n") +
      (uhd ? u"RenderHeight 2160\r\n" : u"RenderHeight 1080\r\n") +
      u"BackBufferFormat A8R8G8B8\r\n"
      u"DepthBufferFormat D24S8\r\n"
      u"VSync 0\r\n"
      u"FullScreen 1\r\n";
  return Ascii(PadWithComments(head, tail, u"#", 150));
}

// 814 bytes: the byte-order mark and 406 UTF-16 code units.
Bytes RegistryFile() {
  const std::u16string head =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"; Per-user settings of NHL 09: language, chat name, graphics mode, detail levels.\r\n";
  const std::u16string tail =
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\EA Sports\\NHL 09]\r\n"
      u"\"Language\"=\"cs\"\r\n"
      u"\"ChatName\"=\"Hokejová liga Čáslav\"\r\n"
      u"\"GraphicsMode\"=dword:00000002\r\n"
      u"\"DetailLevel\"=dword:00000003\r\n"
      u"\"ShadowDetail\"=dword:00000001\r\n"
      u"\r\n";
  return Utf16LeWithBom(PadWithComments(head, tail, u";", 406));
}

// Runs in the game folder. Instead of importing data with the utility programs (which are
// stand-ins here), it leaves a marker that shows where it ran and for which payload.
Bytes BatchScript() {
  const std::u16string head =
      u"@echo off\r\n"
      u"REM BHimport26.bat: runs after the resolution patch is unpacked into the game folder.\r\n"
      u"REM Writes install-marker.txt into the folder it runs in, holding that folder and\r\n"
      u"REM the payload (1080 or 4K, from the render height in sgsm4.cfg beside it).\r\n";
  const std::u16string tail =
      u"setlocal EnableExtensions EnableDelayedExpansion\r\n"
      u"set \"HEIGHT=\"\r\n"
      u"set \"PAYLOAD=unknown\"\r\n"
      u"if exist \"sgsm4.cfg\" for /f \"usebackq tokens=1,2\" %%a in (\"sgsm4.cfg\") do "
      u"if /i \"%%a\"==\"RenderHeight\" set \"HEIGHT=%%b\"\r\n"
      u"if \"!HEIGHT!\"==\"1080\" set \"PAYLOAD=1080\"\r\n"
      u"if \"!HEIGHT!\"==\"2160\" set \"PAYLOAD=4K\"\r\n"
      u">\"install-marker.txt\" echo folder=!CD!\r\n"
      u">>\"install-marker.txt\" echo payload=!PAYLOAD!\r\n"
      u"endlocal\r\n"
      u"exit /b 0\r\n";
  return Ascii(PadWithComments(head, tail, u"REM ", 3337));
}

zipwriter::Member MakeMember(std::string_view name, Bytes data, uint16_t date, uint16_t time,
                             bool text = false) {
  zipwriter::Member m;
  m.name = std::string(name);
  m.data = std::move(data);
  m.dos_date = date;
  m.dos_time = time;
  m.text = text;
  return m;
}

}  // namespace

std::string_view VariantName(Variant variant) {
  return variant == Variant::k4K ? "4K" : "1080";
}

std::vector<zipwriter::Member> SampleMembers(Variant variant) {
  const bool uhd = variant == Variant::k4K;
  std::vector<zipwriter::Member> members;
  members.push_back(MakeMember(kPayloadOrder[0], GameData(variant), DosDate(2017, 10, 11),
                               uhd ? DosTime(22, 56, 26) : DosTime(20, 37, 54)));
  members.push_back(MakeMember(kPayloadOrder[1], GameExecutable(variant), DosDate(2017, 10, 11),
                               uhd ? DosTime(22, 56, 52) : DosTime(20, 28, 42)));
  members.push_back(
      MakeMember(kPayloadOrder[2], RegistryFile(), DosDate(2017, 10, 10), DosTime(20, 58, 30)));
  members.push_back(MakeMember(kPayloadOrder[3], DisplayConfig(variant), DosDate(2017, 10, 11),
                               uhd ? DosTime(22, 55, 54) : DosTime(20, 38, 4), true));
  members.push_back(MakeMember(kPayloadOrder[4], Utility(40'960, 0x47454E4248ull),
                               DosDate(2026, 10, 4), DosTime(8, 57, 18)));
  members.push_back(MakeMember(kPayloadOrder[5], Utility(339'968, 0x47465850414Bull),
                               DosDate(2026, 9, 18), DosTime(14, 42, 42)));
  members.push_back(MakeMember(kPayloadOrder[6], Utility(77'824, 0x494D50424947ull),
                               DosDate(2026, 10, 4), DosTime(8, 57, 18)));
  members.push_back(
      MakeMember(kPayloadOrder[7], BatchScript(), DosDate(2026, 10, 21), DosTime(7, 42, 36), true));
  return members;
}

}  // namespace mkpayload

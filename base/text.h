// Conversions between UTF-8 (the text of the whole program) and UTF-16 (the text of the
// Windows API and of registry string data). Portable: no Windows header.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Ill-formed input (a lone surrogate, a broken UTF-8 sequence) becomes U+FFFD; no
// well-formed character is ever lost.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace base

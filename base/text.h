// Conversions between the program's text and UTF-16 (the text of the Windows API, of file
// names and of registry string data). Portable: no Windows header.
//
// Inside, text is UTF-8, widened to WTF-8: Windows names and registry strings may hold a
// lone surrogate (an unpaired UTF-16 code unit in D800..DFFF), which WTF-8 writes as the
// three-byte form of its code unit (ED A0..BF xx). Text read from Windows thus goes back to
// Windows unchanged, so a folder whose name holds a lone surrogate is still that folder.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

// WTF-8 (and so UTF-8) to UTF-16. A lone surrogate's three-byte form becomes that code
// unit; any other ill-formed sequence (a broken or overlong sequence, a value above
// U+10FFFF) becomes U+FFFD, one per maximal ill-formed piece. No well-formed character is
// lost. (A high surrogate's form directly followed by a low one's, which is not WTF-8,
// gives the two units, that is the pair.)
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to WTF-8, losslessly: a pair becomes its four-byte character, a lone surrogate
// its three-byte form. Utf8ToUtf16(Utf16ToUtf8(s)) == s for every s.
std::string Utf16ToUtf8(std::u16string_view utf16);
// True when the bytes are well-formed UTF-8 (no surrogate forms at all).
bool IsValidUtf8(std::string_view bytes);

// Bytes in Windows-1252 as UTF-8: 0x80..0x9F by that code page (its five undefined bytes
// map to themselves as C1 controls, as Windows' own conversion does), the rest of the upper
// half as Latin-1.
std::string Cp1252ToUtf8(std::string_view bytes);
// True when the bytes are well-formed WTF-8: UTF-8 plus lone surrogates' three-byte forms
// (a high one directly followed by a low one is not WTF-8: that is a four-byte character).
bool IsValidWtf8(std::string_view bytes);

// FNV-1a over the bytes, 32 bits: a short, stable name for a text (not a secure hash).
uint32_t Fnv1a32(std::string_view bytes);

// A whole number in decimal digits, as std::to_string writes it ("-" before a negative one).
// Every integer type goes through the one routine below: each std::to_string overload would
// bring its own copy and digit table into the installer.
std::string DecimalText(uint64_t magnitude, bool negative);
template <std::integral T>
std::string DecimalText(T number) {
  if constexpr (std::is_signed_v<T>) {
    const uint64_t magnitude = static_cast<uint64_t>(number);
    return DecimalText(number < 0 ? 0 - magnitude : magnitude, number < 0);
  } else {
    return DecimalText(uint64_t{number}, false);
  }
}

}  // namespace base

// The two sample payloads "1080" and "4K": eight members in the payloads' order, with their
// names, sizes and timestamps, and synthetic content that is the same on every run and every
// machine. The registry file, the display configuration and the batch script are real,
// working files; the three programs and the game data are stand-in bytes, never run.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/zipwriter/zip_writer.h"

namespace mkpayload {

enum class Variant { k1080, k4K };

// "1080" or "4K".
std::string_view VariantName(Variant variant);

// The member names in payload order. `mkpayload pack` puts these first.
inline constexpr std::array<std::string_view, 8> kPayloadOrder = {
    "fmisc.viv",    "nhl2009.exe", "NHL 09.reg", "sgsm4.cfg",
    "genbhnhl.exe", "gfxpak.exe",  "IMPBIG.EXE", "BHimport26.bat"};

// What the sample "NHL 09.reg" sets, for tests that check the registry editor's import.
inline constexpr std::string_view kRegistryKey = "Software\\EA Sports\\NHL 09";  // under HKCU
inline constexpr std::string_view kRegistryChatNameValue = "ChatName";
inline constexpr std::string_view kRegistryChatName = "Hokejová liga Čáslav";  // UTF-8
inline constexpr std::string_view kRegistryGraphicsModeValue = "GraphicsMode";
inline constexpr uint32_t kRegistryGraphicsMode = 2;

// The sample "BHimport26.bat" writes this file into its working folder: two CRLF lines,
// "folder=<working folder>" and "payload=<1080 or 4K>" (read from sgsm4.cfg beside it).
inline constexpr std::string_view kMarkerFileName = "install-marker.txt";

// The members of the sample payload, ready for zipwriter::WriteZip.
std::vector<zipwriter::Member> SampleMembers(Variant variant);

}  // namespace mkpayload

// Differential libFuzzer target: the fuzzer's bytes become members (names, contents with
// long runs, stored or deflated at any zlib level and strategy), zipwriter writes them as an
// archive, and ExtractArchive must give every member back byte for byte. A valid archive
// refused, a member lost or changed, is a crash here; the other target cannot tell it from
// a broken input.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "install/payload.h"
#include "platform/os_services_posix.h"
#include "tools/zipwriter/zip_writer.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Sandbox() {
  static const fs::path sandbox = [] {
    fs::path path = fs::temp_directory_path() / ("zip-roundtrip-" + std::to_string(::getpid()));
    std::atexit([] { fs::remove_all(Sandbox()); });
    return path;
  }();
  return sandbox;
}

// A name of one to three folder levels from a small alphabet: never a step out, a device
// name or an empty component, so every archive built here is valid.
std::string MemberName(FuzzedDataProvider& input, size_t index) {
  static constexpr std::string_view kParts[] = {"a",     "bb",     "hokej", "Žluť",
                                                "x.bin", "NHL 09", "d1",    "ó"};
  std::string name;
  const int levels = input.ConsumeIntegralInRange(0, 2);
  for (int i = 0; i < levels; ++i) {
    name += kParts[input.ConsumeIntegralInRange<size_t>(0, std::size(kParts) - 1)];
    name += '/';
  }
  // The index keeps names unique, so no member replaces another.
  return name + "m" + std::to_string(index);
}

// A size up to 1 MiB; half the time near a multiple of the reader's 16 KiB input chunk, its
// 256 KiB output block, or its 1 MiB ring of four blocks (also the write-out unit), where one
// call's input or output ends, the ring fills or starts over.
size_t Size(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return input.ConsumeIntegralInRange<size_t>(0, 1 << 20);
  static constexpr size_t kUnits[] = {16384, 262144, 1 << 20};
  const size_t unit = kUnits[input.ConsumeIntegralInRange<size_t>(0, std::size(kUnits) - 1)];
  return unit * input.ConsumeIntegralInRange<size_t>(1, unit == (1 << 20) ? 2 : 4) +
         input.ConsumeIntegralInRange<size_t>(0, 300) - 8;
}

// Content: zeros, a run of one byte, a piece of the fuzzer's bytes repeated, or the bytes
// themselves; runs of any length are reachable from a short input.
std::vector<uint8_t> Content(FuzzedDataProvider& input) {
  const int kind = input.ConsumeIntegralInRange(0, 3);
  if (kind == 3) return input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 4096));
  const std::string piece = kind == 2 ? input.ConsumeRandomLengthString(64) : std::string();
  const uint8_t byte = kind == 1 ? input.ConsumeIntegral<uint8_t>() : 0;
  std::vector<uint8_t> data(Size(input), byte);
  if (!piece.empty()) {
    for (size_t k = 0; k < data.size(); ++k)
      data[k] = static_cast<uint8_t>(piece[k % piece.size()]);
  }
  return data;
}

constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider input(bytes, size);
  std::vector<zipwriter::Member> members;
  const int count = input.ConsumeIntegralInRange(1, 4);
  for (int i = 0; i < count; ++i) {
    zipwriter::Member member;
    member.name = MemberName(input, static_cast<size_t>(i));
    member.data = Content(input);
    member.method = input.ConsumeBool() ? 8 : 0;
    member.level = input.ConsumeIntegralInRange(0, 9);
    member.strategy =
        kStrategies[input.ConsumeIntegralInRange<size_t>(0, std::size(kStrategies) - 1)];
    member.dos_date = zipwriter::DosDate(input.ConsumeIntegralInRange(1980, 2107),
                                         input.ConsumeIntegralInRange(1, 12),
                                         input.ConsumeIntegralInRange(1, 28));
    members.push_back(std::move(member));
  }
  const std::vector<uint8_t> archive = zipwriter::WriteZip(members);

  fs::remove_all(Sandbox());
  fs::create_directories(Sandbox() / "C");
  std::ofstream(Sandbox() / "C" / "archive.zip", std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()),
             static_cast<std::streamsize>(archive.size()));
  platform::PosixOsServices os(Sandbox().string(), "C");
  try {
    install::ExtractArchive(os, "C:\\archive.zip", "C:\\out");
  } catch (const Exception& error) {
    std::fprintf(stderr, "a valid archive was refused: %s\n", error.Message().c_str());
    std::abort();
  }
  for (const zipwriter::Member& member : members) {
    std::ifstream in(Sandbox() / "C" / "out" / member.name, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), {}};
    if (!in.is_open() || written != member.data) {
      std::fprintf(stderr, "member %s came back different (%zu bytes, %zu written)\n",
                   member.name.c_str(), member.data.size(), written.size());
      std::abort();
    }
  }
  return 0;
}

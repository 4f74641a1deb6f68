// Round trip: contents of sizes around every buffer boundary of the reader (16 KiB input
// chunks, the 256 KiB inflate buffer), packed by zipwriter at several zlib levels and
// strategies and stored, then extracted and compared byte for byte. zlib's deflate is the
// oracle: whatever it writes, the reader must give back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "install/payload.h"
#include "tests/support/zip_test_support.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

enum class Content { kZeros, kRandom, kText, kFfRuns };

struct Packing {
  const char* label;
  uint16_t method;
  int level;
  int strategy;
};

constexpr Packing kPackings[] = {
    {"level1", 8, 1, Z_DEFAULT_STRATEGY},   {"level6", 8, 6, Z_DEFAULT_STRATEGY},
    {"level9", 8, 9, Z_DEFAULT_STRATEGY},   {"filtered", 8, 6, Z_FILTERED},
    {"huffman_only", 8, 6, Z_HUFFMAN_ONLY}, {"stored", 0, 0, Z_DEFAULT_STRATEGY},
};

struct RoundTripCase {
  Content content;
  Packing packing;
};

const char* ContentName(Content content) {
  switch (content) {
    case Content::kZeros:
      return "zeros";
    case Content::kRandom:
      return "random";
    case Content::kText:
      return "text";
    case Content::kFfRuns:
      return "ff_runs";
  }
  return "?";
}

void PrintTo(const RoundTripCase& c, std::ostream* out) {
  *out << ContentName(c.content) << "_" << c.packing.label;
}

// 0, 1, k*16384 + {-5, -1, 0, 1, 5} and k*262144 + {0, 5, 100, 227, 228} for k = 1..3,
// 1 MiB + {-1, 0, 1}, 5*262144 + 3 and a few MB: the sizes at which an input chunk, an output
// block or a write ends, the ring of four blocks is full or starts over, or a write-out is due.
std::vector<size_t> BoundarySizes() {
  std::vector<size_t> sizes = {0, 1};
  for (size_t k = 1; k <= 3; ++k) {
    for (int delta : {-5, -1, 0, 1, 5}) sizes.push_back(k * 16384 + delta);
    for (size_t delta : {0, 5, 100, 227, 228}) sizes.push_back(k * 262144 + delta);
  }
  for (size_t size : {(1 << 20) - 1, 1 << 20, (1 << 20) + 1, 5 * 262144 + 3}) sizes.push_back(size);
  sizes.push_back(3 * 1024 * 1024 + 77);
  return sizes;
}

std::vector<uint8_t> MakeContent(Content content, size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  static constexpr std::string_view kWords[] = {"hokej ", "NHL ",       "09 ",     "brankář ",
                                                "\r\n",   "1920x1080 ", "render ", "gól "};
  size_t i = 0;
  while (i < size) {
    switch (content) {
      case Content::kZeros:
        data[i++] = 0;
        break;
      case Content::kRandom:
        data[i++] = static_cast<uint8_t>(next() >> 24);
        break;
      case Content::kText:
        for (char c : kWords[next() % std::size(kWords)]) {
          if (i < size) data[i++] = static_cast<uint8_t>(c);
        }
        break;
      case Content::kFfRuns: {
        // Long runs of 0xFF broken by a few other bytes.
        const size_t run = 1 + next() % 70000;
        for (size_t k = 0; k < run && i < size; ++k) data[i++] = 0xFF;
        if (i < size) data[i++] = static_cast<uint8_t>(next());
        break;
      }
    }
  }
  return data;
}

class ZipRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ZipRoundTripTest, EveryMemberComesBackByteForByte) {
  const RoundTripCase& c = GetParam();
  std::vector<zipwriter::Member> members;
  for (size_t size : BoundarySizes()) {
    zipwriter::Member member;
    member.name = "m" + std::to_string(size) + ".bin";
    member.data = MakeContent(c.content, size, static_cast<uint32_t>(size));
    member.method = c.packing.method;
    member.level = c.packing.level;
    member.strategy = c.packing.strategy;
    members.push_back(std::move(member));
  }
  zip_test::ScratchFolder scratch;
  const std::string archive = scratch.Path("archive.zip");
  zip_test::WriteFile(scratch.os(), archive, zipwriter::WriteZip(members));

  try {
    install::ExtractArchive(scratch.os(), archive, scratch.Path("out"));
  } catch (const Exception& error) {
    FAIL() << "a valid archive was refused: " << error.Message();
  }
  for (const zipwriter::Member& member : members) {
    const auto written = zip_test::ReadFile(scratch.os(), scratch.Path("out\\" + member.name));
    ASSERT_TRUE(written.has_value()) << member.name;
    // Not EXPECT_EQ on the vectors: a mismatch would print megabytes.
    EXPECT_EQ(written->size(), member.data.size()) << member.name;
    EXPECT_TRUE(*written == member.data) << member.name << ": content differs";
  }
}

std::vector<RoundTripCase> AllCases() {
  std::vector<RoundTripCase> cases;
  for (Content content : {Content::kZeros, Content::kRandom, Content::kText, Content::kFfRuns}) {
    for (const Packing& packing : kPackings) cases.push_back({content, packing});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ZipRoundTripTest, testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(ContentName(info.param.content)) + "_" +
                                  info.param.packing.label;
                         });

}  // namespace

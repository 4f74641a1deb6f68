// The resource section writer and reader (base/pe_resources.h) on a small program file made
// here: what is written reads back, the rest of the file stays, the section lands on a page,
// the relocations move behind it; layouts it cannot rewrite are refused. The Windows build
// also hands the result to the system's own resource functions (tests/win32/pe_loader_test.cpp).
#include "base/pe_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "support/pe_fixture.h"

namespace {

using base::pe::Resource;
using base::pe::ResourceKey;
using pe_test::Get32;
using pe_test::kRelocationAddress;
using pe_test::kResourceAddress;
using pe_test::Program;
using pe_test::Put32;

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

ResourceKey Named(const char16_t* text) {
  return {text, 0};
}
ResourceKey Numbered(uint16_t id) {
  return {u"", id};
}

TEST(PeResources, WrittenResourcesReadBackInDirectoryOrderAndTheRestOfTheFileStays) {
  const Program program;
  const std::vector<uint8_t> big(100000, 0x5A), small = Bytes("small"), empty;
  const std::vector<uint8_t> czech = Bytes("cs"), english = Bytes("en");
  std::vector<Resource> resources = {
      {Numbered(10), Named(u"PAYLOADKEYS"), 0, small},
      {Numbered(16), Numbered(1), 0, small},
      {Numbered(10), Named(u"1080"), 0, big},
      {Named(u"TYPE"), Numbered(7), 0x409, english},
      {Numbered(10), Named(u"4K"), 0, empty},
      {Named(u"TYPE"), Numbered(7), 0x405, czech},
      {Numbered(3), Numbered(2), 0, small},
  };
  base::pe::SortResources(resources);
  // Texts before numbers, texts by their units, numbers ascending, languages ascending.
  const std::vector<std::pair<std::u16string, uint16_t>> order = {
      {u"TYPE", 0x405}, {u"TYPE", 0x409},    {u"", 2}, {u"1080", 0},
      {u"4K", 0},       {u"PAYLOADKEYS", 0}, {u"", 1}};
  ASSERT_EQ(resources.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(resources[i].type.text.empty() ? resources[i].name.text : resources[i].type.text,
              order[i].first);
  }

  const std::vector<uint8_t> file = base::pe::WithResources(program.bytes, resources);
  ASSERT_FALSE(file.empty());
  const auto read = base::pe::ReadResources(file);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), resources.size());
  for (size_t i = 0; i < resources.size(); ++i) {
    EXPECT_EQ((*read)[i].type, resources[i].type) << i;
    EXPECT_EQ((*read)[i].name, resources[i].name) << i;
    EXPECT_EQ((*read)[i].language, resources[i].language) << i;
    EXPECT_TRUE(std::equal((*read)[i].data.begin(), (*read)[i].data.end(),
                           resources[i].data.begin(), resources[i].data.end()))
        << i;
  }

  // The headers and the code as they were; the resources on a page of the file at their
  // old address; the relocations unchanged behind them, the directory pointing there.
  EXPECT_TRUE(
      std::equal(file.begin() + 0x400, file.begin() + 0x600, program.bytes.begin() + 0x400));
  const uint32_t resource_offset = Get32(file, Program::Header(1) + 20);
  EXPECT_EQ(resource_offset % 4096, 0u);
  EXPECT_EQ(Get32(file, Program::Header(1) + 12), kResourceAddress);
  const uint32_t size = Get32(file, Program::Header(1) + 8);
  EXPECT_GT(size, 100000u);
  EXPECT_EQ(Get32(file, Program::kDirectories + 2 * 8 + 4), size);
  EXPECT_EQ(Get32(file, Program::Header(1) + 16) % 0x200, 0u);
  const uint32_t relocations = Get32(file, Program::Header(2) + 12);
  EXPECT_EQ(relocations, (kResourceAddress + size + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(Get32(file, Program::kDirectories + 5 * 8), relocations);
  const uint32_t relocation_offset = Get32(file, Program::Header(2) + 20);
  EXPECT_EQ(relocation_offset, resource_offset + Get32(file, Program::Header(1) + 16));
  EXPECT_TRUE(std::equal(file.begin() + relocation_offset, file.begin() + relocation_offset + 12,
                         program.bytes.begin() + 0x800));
  EXPECT_EQ(file.size(), relocation_offset + 0x200u);
  EXPECT_EQ(Get32(file, Program::kOptional + 56), relocations + 0x1000);  // SizeOfImage
  // Initialized data: the raw sizes of .rsrc and .reloc (.text is code).
  EXPECT_EQ(Get32(file, Program::kOptional + 8),
            Get32(file, Program::Header(1) + 16) + Get32(file, Program::Header(2) + 16));
  EXPECT_NE(Get32(file, Program::kOptional + 64), 0u);  // the checksum

  // Deterministic, and the same again when written over its own result.
  EXPECT_EQ(base::pe::WithResources(program.bytes, resources), file);
  EXPECT_EQ(base::pe::WithResources(file, *read), file);
}

TEST(PeResources, TakingResourcesOutShrinksTheFile) {
  const Program program;
  const std::vector<uint8_t> big(300000, 1), small = Bytes("layout");
  std::vector<Resource> resources = {{Numbered(10), Named(u"1080"), 0, big},
                                     {Numbered(10), Named(u"4K"), 0, big},
                                     {Numbered(10), Named(u"TFORM1"), 0, small}};
  const std::vector<uint8_t> full = base::pe::WithResources(program.bytes, resources);
  auto read = base::pe::ReadResources(full);
  ASSERT_TRUE(read);
  EXPECT_TRUE(base::pe::Is((*read)[0], 10, "1080"));
  EXPECT_TRUE(base::pe::Is((*read)[1], 10, "4k"));  // letter case aside
  EXPECT_FALSE(base::pe::Is((*read)[2], 16, "TFORM1"));
  std::erase_if(*read, [](const Resource& r) {
    return base::pe::Is(r, 10, "1080") || base::pe::Is(r, 10, "4K");
  });
  const std::vector<uint8_t> cut = base::pe::WithResources(full, *read);
  ASSERT_FALSE(cut.empty());
  EXPECT_LT(cut.size(), 0x2000u);
  const auto left = base::pe::ReadResources(cut);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(std::string(left->front().data.begin(), left->front().data.end()), "layout");
}

TEST(PeResources, ASignatureIsDropped) {
  Program program;
  // A certificate table behind the last section, as a signing tool appends it.
  program.bytes.resize(0xA00 + 0x100, 0xCC);
  Put32(program.bytes, Program::kDirectories + 4 * 8, 0xA00);
  Put32(program.bytes, Program::kDirectories + 4 * 8 + 4, 0x100);
  const std::vector<uint8_t> small = Bytes("x");
  const std::vector<uint8_t> file =
      base::pe::WithResources(program.bytes, {{Numbered(10), Named(u"A"), 0, small}});
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(Get32(file, Program::kDirectories + 4 * 8), 0u);
  EXPECT_EQ(Get32(file, Program::kDirectories + 4 * 8 + 4), 0u);
  EXPECT_EQ(file.size(), Get32(file, Program::Header(2) + 20) + 0x200u);
}

TEST(PeResources, RefusesWhatItCannotRewrite) {
  const std::vector<uint8_t> small = Bytes("x");
  const std::vector<Resource> one = {{Numbered(10), Named(u"A"), 0, small}};
  // A section other than the relocations behind the resources would lose its address.
  EXPECT_TRUE(base::pe::WithResources(Program(false).bytes, one).empty());
  // Out of order, or twice the same.
  const Program program;
  EXPECT_TRUE(base::pe::WithResources(program.bytes, {one[0], one[0]}).empty());
  EXPECT_TRUE(
      base::pe::WithResources(program.bytes, {{Numbered(10), Named(u"B"), 0, small}, one[0]})
          .empty());
  // Not a program at all, or one cut short.
  EXPECT_TRUE(base::pe::WithResources(small, one).empty());
  EXPECT_FALSE(base::pe::ReadResources(small));
  const std::vector<uint8_t> cut(program.bytes.begin(), program.bytes.begin() + 0x500);
  EXPECT_FALSE(base::pe::ReadResources(cut));
}

TEST(PeResources, DamagedDirectoriesAreRefusedNotFollowed) {
  const Program program;
  const std::vector<uint8_t> small = Bytes("payload");
  const std::vector<uint8_t> good = base::pe::WithResources(
      program.bytes,
      {{Numbered(10), Named(u"A"), 0, small}, {Numbered(10), Named(u"B"), 0, small}});
  ASSERT_TRUE(base::pe::ReadResources(good));
  const size_t section = Get32(good, Program::Header(1) + 20);
  // Every single byte of the directories and data entries changed in turn: never a crash,
  // and a result is either refused or holds data inside the file.
  for (size_t at = section; at < section + 0x80; ++at) {
    for (const uint8_t value : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x00}}) {
      std::vector<uint8_t> damaged = good;
      damaged[at] = value;
      if (const auto read = base::pe::ReadResources(damaged)) {
        for (const Resource& r : *read) {
          EXPECT_GE(r.data.data(), damaged.data());
          EXPECT_LE(r.data.data() + r.data.size(), damaged.data() + damaged.size());
        }
      }
    }
  }
}

}  // namespace

namespace {

// The builder's layout: the installer's resources, its restorer's, and the recipe inside the
// installer that makes the restorer from the installer's bytes, also once a signature has
// been appended.
TEST(PeResources, TheRecipeInsideTheInstallerMakesItsRestorer) {
  const Program program;
  const std::vector<uint8_t> big(200000, 7), other(150000, 8), layout = Bytes("layout"),
                                                               keys = Bytes("keys");
  std::vector<Resource> kept = {{Numbered(10), Named(u"TFORM1"), 0, layout},
                                {Numbered(10), Named(u"PAYLOADKEYS"), 0, keys},
                                {Numbered(16), Numbered(1), 0, keys}};
  std::vector<Resource> added = {{Numbered(10), Named(u"1080"), 0, big},
                                 {Numbered(10), Named(u"4K"), 0, other}};
  base::pe::SortResources(kept);
  const auto stamped = base::pe::WithPayloads(program.bytes, kept, added);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->restorer, base::pe::WithResources(program.bytes, kept));

  const auto installed = base::pe::ReadResources(stamped->installer);
  ASSERT_TRUE(installed);
  std::vector<std::u16string> names;
  std::span<const uint8_t> recipe;
  for (const Resource& r : *installed) {
    names.push_back(r.name.text.empty() ? u"#" : r.name.text);
    if (base::pe::Is(r, 10, "RESTORER")) recipe = r.data;
    if (base::pe::Is(r, 10, "1080"))
      EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), big.begin(), big.end()));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"1080", u"4K", u"PAYLOADKEYS", u"RESTORER",
                                                u"TFORM1", u"#"}));
  ASSERT_FALSE(recipe.empty());
  EXPECT_EQ(base::pe::ApplyRecipe(stamped->installer, recipe), stamped->restorer);
  EXPECT_LT(recipe.size(), 300u);

  // A signature appended afterwards changes the checksum, the certificate entry and the end
  // of the file; the restorer is the same.
  std::vector<uint8_t> signed_installer = stamped->installer;
  const uint32_t end = static_cast<uint32_t>(signed_installer.size());
  signed_installer.resize(end + 0x300, 0xEE);
  Put32(signed_installer, Program::kDirectories + 4 * 8, end);
  Put32(signed_installer, Program::kDirectories + 4 * 8 + 4, 0x300);
  Put32(signed_installer, Program::kOptional + 64, 0x12345678);
  EXPECT_EQ(base::pe::ApplyRecipe(signed_installer, recipe), stamped->restorer);

  // A recipe that reaches outside the file, or is cut short, makes nothing.
  EXPECT_TRUE(base::pe::ApplyRecipe(std::span(stamped->installer).first(0x800), recipe).empty());
  EXPECT_TRUE(base::pe::ApplyRecipe(stamped->installer, recipe.first(recipe.size() - 1)).empty());
}

}  // namespace

// What the build links into the installer: the resource programs that carry exactly the
// installer's resources (with and without the window layout) are opened as data files and
// read back through the Win32 resource calls that the program itself uses.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "gui/png.h"
#include "gui/win32_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t LittleEndian(std::span<const uint8_t> b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// A program opened for its resources only; freed with the object.
class ResourceFile {
 public:
  explicit ResourceFile(const std::string& path) {
    const std::wstring wide(path.begin(), path.end());  // the build paths are ASCII
    module_ = LoadLibraryExW(wide.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~ResourceFile() {
    if (module_) FreeLibrary(module_);
  }
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  bool loaded() const { return module_ != nullptr; }
  HMODULE module() const { return module_; }

  // The bytes of a language-neutral resource, or nothing.
  std::optional<std::span<const uint8_t>> Find(LPCWSTR type, LPCWSTR name) const {
    HRSRC info = FindResourceExW(module_, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!info) return std::nullopt;
    HGLOBAL loaded = LoadResource(module_, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::nullopt;
    return std::span(static_cast<const uint8_t*>(data), SizeofResource(module_, info));
  }

 private:
  HMODULE module_ = nullptr;
};

struct Variant {
  const char* program;
  bool has_layout;
};

void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.program;
}

class Resources : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    file_.emplace(std::string(INSTALACE_BINARY_DIR) + "/" + GetParam().program + ".exe");
    ASSERT_TRUE(file_->loaded()) << GetParam().program << ".exe is missing: build it first";
  }
  const ResourceFile& file() const { return *file_; }

 private:
  std::optional<ResourceFile> file_;
};

TEST_P(Resources, ManifestIsResourceOneOfTheManifestType) {
  const auto manifest = file().Find(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_TRUE(manifest);
  const Bytes source = ReadFile(INSTALACE_SOURCE_DIR "/resources/app.manifest");
  ASSERT_FALSE(source.empty());
  EXPECT_TRUE(std::equal(manifest->begin(), manifest->end(), source.begin(), source.end()));
}

TEST_P(Resources, IconGroupHasOneLargePngImage) {
  const auto group = file().Find(RT_GROUP_ICON, L"MAINICON");
  ASSERT_TRUE(group);
  ASSERT_EQ(group->size(), 6u + 14u);
  EXPECT_EQ(LittleEndian(*group, 0, 2), 0u);  // reserved
  EXPECT_EQ(LittleEndian(*group, 2, 2), 1u);  // icons
  EXPECT_EQ(LittleEndian(*group, 4, 2), 1u);  // one image
  const std::span<const uint8_t> entry = group->subspan(6);
  EXPECT_EQ(entry[0], 0);                     // width: 256 or more
  EXPECT_EQ(entry[1], 0);                     // height: 256 or more
  EXPECT_EQ(entry[2], 0);                     // colour count
  EXPECT_EQ(entry[3], 0);                     // reserved
  EXPECT_EQ(LittleEndian(entry, 4, 2), 1u);   // planes
  EXPECT_EQ(LittleEndian(entry, 6, 2), 32u);  // bits per pixel
  EXPECT_EQ(LittleEndian(entry, 12, 2), 1u);  // image id

  const auto image = file().Find(RT_ICON, MAKEINTRESOURCEW(1));
  ASSERT_TRUE(image);
  EXPECT_EQ(LittleEndian(entry, 8, 4), image->size());
  const auto png = gui::DecodePng(*image);
  ASSERT_TRUE(png) << "the icon image is a PNG";
  EXPECT_EQ(png->width, 1254u);
  EXPECT_EQ(png->height, 1254u);
}

// An icon's colour image as top-down BGRA, read back from Windows.
struct IconPixels {
  LONG width = 0, height = 0;
  Bytes bgra;
};

IconPixels ReadIcon(HICON icon) {
  IconPixels out;
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return out;
  BITMAP colour{};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof(colour), &colour)) {
    out.width = colour.bmWidth;
    out.height = colour.bmHeight;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = out.width;
    format.bmiHeader.biHeight = -out.height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    out.bgra.resize(size_t(out.width) * out.height * 4);
    HDC screen = GetDC(nullptr);
    if (!GetDIBits(screen, info.hbmColor, 0, out.height, out.bgra.data(), &format,
                   DIB_RGB_COLORS)) {
      out.bgra.clear();
    }
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return out;
}

// The window's icon: the same picture as small PNG images at the title bar's and task bar's
// sizes. The program decodes them itself; at each image's own size its icon must hold what
// Windows' own decoder makes of the image, and between the sizes one scaled to the size.
TEST_P(Resources, WindowIconIsSmallPngsThatLoadAsWindowsReadsThem) {
  const auto group = file().Find(RT_GROUP_ICON, L"WINDOWICON");
  ASSERT_TRUE(group);
  ASSERT_GE(group->size(), 6u);
  const uint32_t count = LittleEndian(*group, 4, 2);
  ASSERT_EQ(group->size(), 6u + 14u * count);
  std::vector<uint32_t> sides;
  for (uint32_t n = 0; n < count; ++n) {
    const std::span<const uint8_t> entry = group->subspan(6 + 14 * n, 14);
    const uint32_t side = entry[0];
    SCOPED_TRACE("side " + std::to_string(side));
    sides.push_back(side);
    EXPECT_EQ(entry[1], side);
    EXPECT_EQ(LittleEndian(entry, 6, 2), 32u);  // bits per pixel
    const auto image =
        file().Find(RT_ICON, MAKEINTRESOURCEW(static_cast<WORD>(LittleEndian(entry, 12, 2))));
    ASSERT_TRUE(image);
    const auto size = gui::PeekPngSize(*image);
    ASSERT_TRUE(size) << "a PNG image";
    EXPECT_EQ(size->width, side);

    HICON windows = CreateIconFromResourceEx(const_cast<BYTE*>(image->data()),
                                             static_cast<DWORD>(image->size()), TRUE, 0x00030000, 0,
                                             0, LR_DEFAULTCOLOR);
    ASSERT_TRUE(windows) << "Windows reads the image";
    const IconPixels expected = ReadIcon(windows);
    DestroyIcon(windows);
    const gui::win32::UniqueIcon ours =
        gui::win32::LoadIconOfModule(file().module(), L"WINDOWICON", static_cast<int>(side));
    ASSERT_TRUE(ours);
    const IconPixels got = ReadIcon(ours.get());
    ASSERT_EQ(got.width, static_cast<LONG>(side));
    ASSERT_EQ(got.height, static_cast<LONG>(side));
    ASSERT_EQ(expected.width, got.width);
    ASSERT_EQ(got.bgra.size(), expected.bgra.size());
    ASSERT_FALSE(got.bgra.empty());
    int worst = 0;
    for (size_t i = 0; i < got.bgra.size(); i += 4) {
      EXPECT_EQ(got.bgra[i + 3], expected.bgra[i + 3]) << "alpha of pixel " << i / 4;
      if (expected.bgra[i + 3] == 255) {
        for (size_t c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(got.bgra[i + c] - expected.bgra[i + c]));
      }
    }
    EXPECT_LE(worst, 1) << "colour of the opaque pixels";
  }
  EXPECT_EQ(sides, (std::vector<uint32_t>{16, 24, 32, 48, 64}));

  // At 120 PPI the small and large icons are 20 and 40 pixels: scaled from the nearest.
  for (const int side : {20, 40}) {
    SCOPED_TRACE("side " + std::to_string(side));
    const gui::win32::UniqueIcon icon =
        gui::win32::LoadIconOfModule(file().module(), L"WINDOWICON", side);
    const IconPixels got = ReadIcon(icon.get());
    ASSERT_EQ(got.width, side);
    ASSERT_EQ(got.height, side);
    ASSERT_FALSE(got.bgra.empty());
    EXPECT_EQ(got.bgra[3], 0) << "the transparent corner";
    EXPECT_EQ(got.bgra[((side / 2) * side + side / 2) * 4 + 3], 255) << "the opaque middle";
  }
}

TEST_P(Resources, ButtonGlyphsAtThreeSizes) {
  const struct {
    LPCWSTR name;
    uint32_t side;
  } glyphs[] = {{L"BTN_OK", 16},    {L"BTN_OK_150", 24},    {L"BTN_OK_200", 32},
                {L"BTN_CLOSE", 16}, {L"BTN_CLOSE_150", 24}, {L"BTN_CLOSE_200", 32}};
  for (const auto& glyph : glyphs) {
    const auto bytes = file().Find(RT_RCDATA, glyph.name);
    ASSERT_TRUE(bytes) << "missing " << testing::PrintToString(std::wstring(glyph.name));
    const auto image = gui::DecodePng(*bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, glyph.side);
    EXPECT_EQ(image->height, glyph.side);
  }
  const auto speed = file().Find(RT_RCDATA, L"SPEEDBUTTON1_GLYPH");
  ASSERT_TRUE(speed);
  EXPECT_EQ(speed->size(), 374u);
  EXPECT_EQ(std::memcmp(speed->data(), "BM", 2), 0);
}

// The payloads are found by the names "1080" and "4K" (a script that left the quotes off
// would give the number 1080 instead, which a lookup by name does not find).
TEST_P(Resources, PayloadsAreStringNamedZipArchives) {
  for (LPCWSTR name : {L"1080", L"4K"}) {
    const auto zip = file().Find(RT_RCDATA, name);
    ASSERT_TRUE(zip) << testing::PrintToString(std::wstring(name));
    ASSERT_GT(zip->size(), 22u);
    EXPECT_EQ(std::memcmp(zip->data(), "PK\x03\x04", 4), 0);
    EXPECT_EQ(std::memcmp(zip->data() + zip->size() - 22, "PK\x05\x06", 4), 0);
  }
  EXPECT_FALSE(file().Find(RT_RCDATA, MAKEINTRESOURCEW(1080)));
}

TEST_P(Resources, WindowLayoutOnlyInTheFullVariant) {
  const auto layout = file().Find(RT_RCDATA, L"TFORM1");
  const std::string source = INSTALACE_SOURCE_DIR "/resources/tform1.layout";
  if (!GetParam().has_layout) {
    EXPECT_FALSE(layout);
    return;
  }
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "the window layout is not written yet";
  ASSERT_TRUE(layout);
  const Bytes bytes = ReadFile(source);
  EXPECT_TRUE(std::equal(layout->begin(), layout->end(), bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(Installer, Resources,
                         testing::Values(Variant{"Instalace-1080-4K", true},
                                         Variant{"Instalace-1080-4K-noform", false}),
                         [](const auto& info) {
                           std::string name = info.param.program;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace

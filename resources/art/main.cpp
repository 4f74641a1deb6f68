// Generates the program's pictures into a folder:  art_generator OUT_DIR
// Writes a file only when its bytes change, so that the build relinks only for real changes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/art/drawings.h"
#include "resources/art/png_writer.h"

namespace {

std::vector<uint8_t> Png(const art::Canvas& c) {
  return art::EncodePng(c.width(), c.height(), c.rgba());
}

// Returns true when the file already holds these bytes as well as after a write, so false means
// only that writing failed.
bool WriteIfChanged(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  {
    // The inner block closes this stream before the same path is opened for writing. A file that
    // is missing or cannot be opened counts as changed.
    std::ifstream in(path, std::ios::binary);
    if (in && std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == bytes) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: art_generator OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Creates missing parent folders too, which opening an output file would not do. An existing
  // folder is fine; a failure throws.
  std::filesystem::create_directories(dir);
  const art::Canvas picture = art::DrawIcon();
  // Encoded once and used twice, for the PNG file and as the single image of mainicon.ico.
  const std::vector<uint8_t> icon = Png(picture);
  std::vector<art::IconImage> window_icons;
  // Each size is reduced from the full drawing, so rounding does not add up from one size to the
  // next.
  for (uint32_t side : art::kWindowIconSides)
    window_icons.push_back({side, Png(art::Reduce(picture, side))});
  // The chain stops at the first failure, and the loop below then draws and writes nothing more.
  bool ok = WriteIfChanged(dir / "mainicon.png", icon) &&
            WriteIfChanged(dir / "mainicon.ico", art::IconFile({{picture.width(), icon}})) &&
            WriteIfChanged(dir / "windowicon.ico", art::IconFile(window_icons)) &&
            WriteIfChanged(dir / "speedbutton1_glyph.bmp", art::FolderTreeBitmap());
  for (uint32_t side : {16u, 24u, 32u}) {
    const std::string suffix = "_" + std::to_string(side) + ".png";
    ok = ok && WriteIfChanged(dir / ("btn_ok" + suffix), Png(art::DrawOkGlyph(side))) &&
         WriteIfChanged(dir / ("btn_close" + suffix), Png(art::DrawCloseGlyph(side)));
  }
  if (!ok) {
    std::fprintf(stderr, "art_generator: cannot write into %s\n", dir.string().c_str());
    return 1;
  }
  return 0;
}

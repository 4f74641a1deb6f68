// The program's own pictures: the application icon, the stock OK and Close glyphs, and the
// speed button's folder-tree glyph.
#pragma once

#include <cstdint>
#include <vector>

#include "resources/art/canvas.h"

namespace art {

inline constexpr uint32_t kIconSide = 1254;

// A monitor showing a hockey rink with a stick and a puck, on a transparent background.
Canvas DrawIcon();
// A green check mark, `side` pixels square.
Canvas DrawOkGlyph(uint32_t side);
// A red ring with a red cross inside, `side` pixels square.
Canvas DrawCloseGlyph(uint32_t side);

// An icon file holding one PNG image: the header, one directory entry (0 × 0, meaning 256
// pixels or more, 32 bits a pixel) and the PNG bytes.
std::vector<uint8_t> IconFile(const std::vector<uint8_t>& png);

// The speed button glyph as a Windows bitmap file: 32 × 16 pixels, 4 bits a pixel with the
// 16-colour palette, bottom-up. Left half: a folder tree, black lines and yellow folders
// on olive (the transparent colour); right half: the same in grey and white.
std::vector<uint8_t> FolderTreeBitmap();

}  // namespace art

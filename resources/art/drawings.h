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

// One square picture of an icon file, as PNG bytes.
struct IconImage {
  uint32_t side;
  std::vector<uint8_t> png;
};

// An icon file holding PNG images: the header, one directory entry a picture (its side, 0
// meaning 256 pixels or more; 32 bits a pixel) and the PNG bytes, in the order given.
std::vector<uint8_t> IconFile(const std::vector<IconImage>& images);

// The sizes of the window's icon file: the title bar's and the task bar's icon sizes at 96,
// 144 and 192 PPI. For the sizes between (120 PPI: 20 and 40) the program scales the
// nearest one.
inline constexpr uint32_t kWindowIconSides[] = {16, 24, 32, 48, 64};

// `picture` reduced to `side` × `side` pixels by area averaging: every pixel of the result
// is the mean of the source pixels it covers (weighted by their covered part and by their
// alpha, so that transparent pixels do not darken the edges).
Canvas Reduce(const Canvas& picture, uint32_t side);

// The speed button glyph as a Windows bitmap file: 32 × 16 pixels, 4 bits a pixel with the
// 16-colour palette, bottom-up. Left half: a folder tree, black lines and yellow folders
// on olive (the transparent colour); right half: the same in grey and white.
std::vector<uint8_t> FolderTreeBitmap();

}  // namespace art

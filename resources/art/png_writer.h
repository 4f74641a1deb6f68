// Writes straight-alpha RGBA images as PNG files: 8 bits per channel, colour type 6, one
// image data chunk, each row with the filter that suits it best. Same pixels, same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace art {

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

}  // namespace art

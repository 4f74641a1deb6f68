// The PNG decoder against small images built here chunk by chunk. The filtered rows below
// were computed separately and the resulting files checked with an independent decoder,
// so each row filter is tested against known-good data, not against our own encoder.
#include "gui/png.h"
#include "support/table_cases.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using table_cases::PrintTo;

using Bytes = std::vector<uint8_t>;

// At 8 bits RGBA a filtered row is 1 + 5 × 4 = 21 bytes and the whole image 63; as RGB a row is
// 16. The byte tables and the offsets 21 in the refusal cases depend on this size, so a change
// here means recomputing them.
constexpr uint32_t kWidth = 5, kHeight = 3;

// 5 × 3 RGBA: wrap-around values, transparent and opaque pixels, equal neighbours.
const Bytes kPixels = {
    255, 0,   0,   255, 0,  255, 0,   128, 0,   0,   255, 0,   250, 251, 252,
    253, 1,   2,   3,   4,  10,  200, 30,  255, 255, 255, 255, 255, 0,   0,
    0,   255, 128, 64,  32, 16,  7,   77,  177, 200, 254, 1,   254, 1,   100,
    150, 200, 250, 33,  66, 99,  132, 0,   0,   0,   0,   255, 128, 0,   255,
};

// One chunk without its length and CRC. Serialize derives both, so a test can alter the list and
// still get a file whose framing is valid.
struct Chunk {
  // Written as it stands, so it has to be exactly four characters for the file to parse.
  std::string type;
  Bytes data;
};

// Shifts of 24, 16, 8 and 0 put the highest byte first: 300 (0x12C) becomes 00 00 01 2C.
void PutBigEndian32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The 13 bytes of IHDR data: two 4-byte sizes, then five single bytes. The two fixed zeros are the
// compression and filter methods. The defaults describe what kPixels holds, 8-bit RGBA (colour
// type 6).
Bytes Header(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 6,
             uint8_t interlace = 0) {
  Bytes h;
  PutBigEndian32(h, width);
  PutBigEndian32(h, height);
  h.insert(h.end(), {depth, colour, 0, 0, interlace});
  return h;
}

// Packs the rows as one zlib stream. The buffer starts at the worst-case size, compress()
// overwrites size with the length really used, and the resize drops the unused tail, which would
// otherwise become trailing bytes in IDAT.
Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// A well-formed file: IHDR, one IDAT holding `rows` (filter byte + data per row), IEND.
std::vector<Chunk> Chunks(const Bytes& rows, Bytes header = Header(kWidth, kHeight)) {
  return {{"IHDR", std::move(header)}, {"IDAT", Deflate(rows)}, {"IEND", {}}};
}

Bytes Serialize(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) {
    PutBigEndian32(out, static_cast<uint32_t>(c.data.size()));
    // Taken after the length is written, since the CRC covers the type and data but not the
    // length. It is an index because the inserts below may reallocate the buffer and leave a
    // pointer dangling.
    const size_t type_at = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    // The CRC is computed before the call appends anything, so growing the buffer cannot disturb
    // its input. With empty data, as in IEND, it covers the type alone.
    PutBigEndian32(out, static_cast<uint32_t>(
                            crc32(0, &out[type_at], static_cast<uInt>(out.size() - type_at))));
  }
  return out;
}

// kPixels with every row under one filter (the first byte of each row names it).
const Bytes kNoneRows = {
    0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0xff, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0xfa, 0xfb, 0xfc,
    0xfd, 0x01, 0x02, 0x03, 0x04, 0x00, 0x0a, 0xc8, 0x1e, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00,
    0x00, 0xff, 0x80, 0x40, 0x20, 0x10, 0x07, 0x4d, 0xb1, 0xc8, 0x00, 0xfe, 0x01, 0xfe, 0x01, 0x64,
    0x96, 0xc8, 0xfa, 0x21, 0x42, 0x63, 0x84, 0x00, 0x00, 0x00, 0x00, 0xff, 0x80, 0x00, 0xff};
// Each byte less the one four places to its left, modulo 256, with zero left of the first pixel.
// The second pixel's alpha in row one is 128 - 255 = -127, stored as 0x81.
const Bytes kSubRows = {
    0x01, 0xff, 0x00, 0x00, 0xff, 0x01, 0xff, 0x00, 0x81, 0x00, 0x01, 0xff, 0x80, 0xfa, 0xfb, 0xfd,
    0xfd, 0x07, 0x07, 0x07, 0x07, 0x01, 0x0a, 0xc8, 0x1e, 0xff, 0xf5, 0x37, 0xe1, 0x00, 0x01, 0x01,
    0x01, 0x00, 0x80, 0x40, 0x20, 0x11, 0x87, 0x0d, 0x91, 0xb8, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0x66,
    0x95, 0xca, 0xf9, 0xbd, 0xac, 0x9b, 0x8a, 0xdf, 0xbe, 0x9d, 0x7c, 0xff, 0x80, 0x00, 0xff};
// Each byte less the one above it. Row one has zeros above and stays as it was; row two starts
// with 10 - 255 = -245, stored as 0x0b.
const Bytes kUpRows = {0x02, 0xff, 0x00, 0x00, 0xff, 0x00, 0xff, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00,
                       0xfa, 0xfb, 0xfc, 0xfd, 0x01, 0x02, 0x03, 0x04, 0x02, 0x0b, 0xc8, 0x1e, 0x00,
                       0xff, 0x00, 0xff, 0x7f, 0x00, 0x00, 0x01, 0xff, 0x86, 0x45, 0x24, 0x13, 0x06,
                       0x4b, 0xae, 0xc4, 0x02, 0xf4, 0x39, 0xe0, 0x02, 0x65, 0x97, 0xc9, 0xfb, 0x21,
                       0x42, 0x63, 0x85, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0x33, 0x4f, 0x37};
// Each byte less half the sum of left and above, rounded down. The sum needs more than 8 bits: the
// second pixel's green in row two has 200 + 255 = 455, half is 227, and 255 - 227 = 0x1c.
const Bytes kAverageRows = {
    0x03, 0xff, 0x00, 0x00, 0xff, 0x81, 0xff, 0x00, 0x01, 0x00, 0x81, 0xff, 0xc0, 0xfa, 0xfb, 0x7d,
    0xfd, 0x84, 0x85, 0x85, 0x86, 0x03, 0x8b, 0xc8, 0x1e, 0x80, 0xfa, 0x1c, 0xf0, 0x40, 0x81, 0x81,
    0x01, 0x80, 0x03, 0xc3, 0xa2, 0x12, 0xc7, 0x2c, 0xa0, 0xbe, 0x03, 0xf9, 0x9d, 0xef, 0x82, 0x66,
    0x16, 0xca, 0x7a, 0xef, 0xf7, 0xff, 0x88, 0xb0, 0xbf, 0xbf, 0xb6, 0xfc, 0x5a, 0xa8, 0x9b};
// Predicts from left, above or upper left, whichever is nearest to left + above - upper left. In
// row two's second pixel, blue picks left (255 - 30 = 0xe1) and green picks above (255 - 255 = 0).
// Red's estimate is 10 + 0 - 255 = -245, so the arithmetic must be signed.
const Bytes kPaethRows = {
    0x04, 0xff, 0x00, 0x00, 0xff, 0x01, 0xff, 0x00, 0x81, 0x00, 0x01, 0xff, 0x80, 0xfa, 0xfb, 0xfd,
    0xfd, 0x07, 0x07, 0x07, 0x07, 0x04, 0x0b, 0xc8, 0x1e, 0x00, 0xff, 0x00, 0xe1, 0x7f, 0x01, 0x00,
    0x01, 0x7f, 0x86, 0x45, 0x20, 0x11, 0x06, 0x4b, 0xae, 0xc4, 0x04, 0xf4, 0x39, 0xe0, 0x02, 0x65,
    0x95, 0xc9, 0xf9, 0x21, 0x42, 0x63, 0x8a, 0x80, 0xbe, 0x9d, 0xf0, 0xff, 0x80, 0x4f, 0x37};
// The RGB channels of kPixels, rows under Paeth, Average and Sub.
const Bytes kRgbMixedRows = {
    0x04, 0xff, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0xfa, 0xfb, 0xfd, 0x07, 0x07, 0x07,
    0x03, 0x8b, 0xc8, 0x1e, 0xfa, 0x1c, 0xf0, 0x81, 0x81, 0x01, 0x03, 0xc3, 0xa2, 0xc7, 0x2c, 0xa0,
    0x01, 0xfe, 0x01, 0xfe, 0x66, 0x95, 0xca, 0xbd, 0xac, 0x9b, 0xdf, 0xbe, 0x9d, 0xff, 0x80, 0x00};

// Points at one of the row tables above, which live as long as the program, so copying a case
// copies no pixel data.
struct FilterCase {
  const char* name;
  const Bytes* rows;
};

class PngFilters : public testing::TestWithParam<FilterCase> {};

// The expected pixels are the same for each filter, so a single failing case points at that
// filter's reconstruction.
TEST_P(PngFilters, DecodeToTheKnownPixels) {
  std::string why;
  const auto image = gui::DecodePng(Serialize(Chunks(*GetParam().rows)), &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->width, kWidth);
  EXPECT_EQ(image->height, kHeight);
  EXPECT_EQ(image->pixels, kPixels);
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, PngFilters,
                         testing::Values(FilterCase{"None", &kNoneRows},
                                         FilterCase{"Sub", &kSubRows}, FilterCase{"Up", &kUpRows},
                                         FilterCase{"Average", &kAverageRows},
                                         FilterCase{"Paeth", &kPaethRows}),
                         table_cases::CaseName());

// Colour type 2 has three bytes per pixel, so the filters must look three bytes to the left and
// not four. The expected image is kPixels with each fourth byte, the alpha, set to 255.
TEST(Png, RgbGetsOpaqueAlpha) {
  std::string why;
  const auto image =
      gui::DecodePng(Serialize(Chunks(kRgbMixedRows, Header(kWidth, kHeight, 8, 2))), &why);
  ASSERT_TRUE(image) << why;
  Bytes expected = kPixels;
  for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
  EXPECT_EQ(image->pixels, expected);
}

// The three IDAT pieces are one zlib stream cut at arbitrary places, so they must be joined before
// or while inflating. The tEXt and tIME chunks have to be skipped.
TEST(Png, ImageDataSplitOverChunksWithAncillaryChunksBetween) {
  const Bytes packed = Deflate(kPaethRows);
  // Rounded down; the last piece takes the one or two bytes that may remain.
  const size_t third = packed.size() / 3;
  const std::vector<Chunk> chunks = {
      {"IHDR", Header(kWidth, kHeight)},
      {"tEXt", {'a', 0, 'b'}},
      {"IDAT", Bytes(packed.begin(), packed.begin() + third)},
      {"IDAT", Bytes(packed.begin() + third, packed.begin() + 2 * third)},
      {"IDAT", Bytes(packed.begin() + 2 * third, packed.end())},
      {"tIME", Bytes(7, 1)},
      {"IEND", {}},
  };
  std::string why;
  const auto image = gui::DecodePng(Serialize(chunks), &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->pixels, kPixels);
}

// The size is read from the header alone: an image too large to decode still gives it, and
// anything that does not start with the signature and IHDR gives nothing.
TEST(Png, SizeIsPeekedFromTheHeaderAlone) {
  // The rows still belong to a 5 × 3 image, so the size reported can come from nowhere but the
  // header.
  const Bytes file = Serialize(Chunks(kPaethRows, Header(300, 7000)));
  const auto size = gui::PeekPngSize(file);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 300u);
  EXPECT_EQ(size->height, 7000u);
  EXPECT_FALSE(gui::DecodePng(file)) << "larger than the decoder takes";

  const Bytes good = Serialize(Chunks(kPaethRows));
  // Signature 8, length 4, type 4 and width 4 make 20 bytes; 23 leaves the height one byte short.
  EXPECT_FALSE(gui::PeekPngSize(Bytes(good.begin(), good.begin() + 23))) << "cut in the size";
  // The chunk carries valid IHDR data under another type, so the type alone must cause the
  // refusal.
  Bytes text_first = Serialize({{"tEXt", Header(kWidth, kHeight)}, {"IEND", {}}});
  EXPECT_FALSE(gui::PeekPngSize(text_first)) << "IHDR must come first";
  Bytes no_signature = good;
  no_signature[1] = 'p';
  EXPECT_FALSE(gui::PeekPngSize(no_signature));
}

// One bad input and why it is refused. The file is a function so that it is built inside the
// running test, where a failed check in Deflate is reported against that case.
struct Refusal {
  const char* name;
  std::function<Bytes()> file;
  // A fragment to be found in the decoder's message, not the whole message.
  const char* reason;
};

// Changes the chunk list before serializing, so lengths and CRCs fit the changed chunks and the
// refusal has to come from the change itself.
Bytes WithChunks(const std::function<void(std::vector<Chunk>&)>& change) {
  std::vector<Chunk> chunks = Chunks(kPaethRows);
  change(chunks);
  return Serialize(chunks);
}

// The rows stay those of the 5 × 3 RGBA image, whatever the header claims.
Bytes WithHeader(Bytes header) {
  return Serialize(Chunks(kPaethRows, std::move(header)));
}

// Alters the rows before compression: the zlib stream is intact and the fault shows after
// inflating.
Bytes WithRows(Bytes rows) {
  return Serialize(Chunks(rows));
}

// Short rows, a halved stream and a flipped last stream byte are separate cases: the first
// inflates cleanly to too few bytes, the second stops midway, and the third touches just the
// Adler-32 checksum at the stream's end.
const Refusal kRefusals[] = {
    {"Empty", [] { return Bytes{}; }, "not a PNG"},
    {"BadSignature",
     [] {
       Bytes b = WithRows(kPaethRows);
       b[1] = 'J';
       return b;
     },
     "not a PNG"},
    {"DamagedCrc",
     [] {
       Bytes b = WithRows(kPaethRows);
       // Signature 8, length and type 8, data 13: index 29 is the first byte of IHDR's CRC.
       b[8 + 8 + 13] ^= 1;
       return b;
     },
     "CRC"},
    {"TruncatedFile",
     [] {
       Bytes b = WithRows(kPaethRows);
       // IEND takes 12 bytes, so the cut also removes IDAT's CRC and its last 4 data bytes.
       b.resize(b.size() - 20);
       return b;
     },
     "truncated"},
    {"LengthPastTheEnd",
     [] {
       Bytes b = WithRows(kPaethRows);
       // The top byte of IHDR's length: 13 becomes 0x7F00000D, far beyond the file.
       b[8] = 0x7f;
       return b;
     },
     "truncated"},
    {"NoEndChunk", [] { return WithChunks([](auto& c) { c.pop_back(); }); }, "truncated"},
    {"HeaderNotFirst", [] { return WithChunks([](auto& c) { std::swap(c[0], c[1]); }); }, "header"},
    {"SecondHeader", [] { return WithChunks([](auto& c) { c.insert(c.begin() + 1, c[0]); }); },
     "header"},
    {"NoImageData", [] { return WithChunks([](auto& c) { c.erase(c.begin() + 1); }); },
     "no image data"},
    {"UnknownCriticalChunk",
     [] { return WithChunks([](auto& c) {
            // The capital first letter marks the chunk as critical, so a decoder that does not
            // know it may not skip it.
            c.insert(c.begin() + 1, {"ABCD", {}});
          }); }, "critical"},
    {"SixteenBitsPerChannel", [] { return WithHeader(Header(kWidth, kHeight, 16)); }, "bit depth"},
    {"Palette", [] { return WithHeader(Header(kWidth, kHeight, 8, 3)); }, "colour type"},
    {"Grey", [] { return WithHeader(Header(kWidth, kHeight, 8, 0)); }, "colour type"},
    {"GreyAlpha", [] { return WithHeader(Header(kWidth, kHeight, 8, 4)); }, "colour type"},
    {"Interlaced", [] { return WithHeader(Header(kWidth, kHeight, 8, 6, 1)); }, "interlaced"},
    {"ZeroWidth", [] { return WithHeader(Header(0, kHeight)); }, "empty"},
    {"HugeHeight", [] { return WithHeader(Header(kWidth, 0x7fffffff)); }, "too large"},
    {"RowMissing", [] { return WithRows(Bytes(kPaethRows.begin(), kPaethRows.end() - 21)); },
     "too little"},
    {"RowTooShort", [] { return WithRows(Bytes(kPaethRows.begin(), kPaethRows.end() - 1)); },
     "too little"},
    {"ZlibStreamCutShort",
     [] { return WithChunks([](auto& c) { c[1].data.resize(c[1].data.size() / 2); }); },
     "ends early"},
    {"ExtraRow",
     [] {
       Bytes r = kPaethRows;
       // The added 21 bytes are a valid unfiltered row, giving 84 bytes where the header calls for
       // 63.
       r.insert(r.end(), kNoneRows.begin(), kNoneRows.begin() + 21);
       return WithRows(r);
     },
     "too much"},
    {"UnknownFilter",
     [] {
       Bytes r = kPaethRows;
       // Index 21 is the filter byte of the second row; valid filters are 0 to 4.
       r[21] = 5;
       return WithRows(r);
     },
     "filter"},
    {"DamagedZlibStream",
     [] { return WithChunks([](auto& c) { c[1].data[c[1].data.size() - 1] ^= 0xff; }); },
     "damaged"},
};

// GoogleTest finds this by overload and prints the case's name instead of the struct's raw bytes.
void PrintTo(const FilterCase& filter, std::ostream* os) {
  *os << filter.name;
}

class PngRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(PngRefusals, AreRefusedWithAReason) {
  const Bytes file = GetParam().file();
  std::string why;
  EXPECT_FALSE(gui::DecodePng(file, &why));
  // A refusal that leaves the reason empty fails here too.
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << "reason given: " << why;
  EXPECT_FALSE(gui::DecodePng(file));  // no reason wanted: still refused, no crash
}

INSTANTIATE_TEST_SUITE_P(Damaged, PngRefusals, testing::ValuesIn(kRefusals),
                         table_cases::CaseName());

// Colours are scaled by alpha / 255 and red and blue swap places. At alpha 128, red 200 gives 200
// × 128 / 255 = 100 and blue 50 gives 25. Alpha 0 clears the colours, and 255 at alpha 1 must stay
// 1, which dividing by 256 would turn into 0.
TEST(Png, PremultipliedBgraForAlphaBlending) {
  gui::RgbaImage image{
      4, 1, {200, 100, 50, 255, 200, 100, 50, 0, 200, 100, 50, 128, 255, 255, 255, 1}};
  EXPECT_EQ(gui::ToPremultipliedBgra(image),
            (Bytes{50, 100, 200, 255, 0, 0, 0, 0, 25, 50, 100, 128, 1, 1, 1, 1}));
}

}  // namespace

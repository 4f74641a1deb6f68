#include "tools/builder/version_resource.h"

#include <utility>

#include "base/byte_order.h"
#include "base/text.h"

namespace builder {
namespace {

void Align4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

// One node: its length, value length (units of 2 bytes for text, else bytes), type (1:
// text), key and value, each at a multiple of 4 bytes; `children` appends the rest. The
// length covers the node and its children, not the padding after the last one.
template <typename Children>
void Node(std::vector<uint8_t>& out, std::u16string_view key, const std::vector<uint8_t>& value,
          bool text, Children children) {
  Align4(out);
  const size_t start = out.size();
  base::AppendLittleEndian16(out, 0);
  base::AppendLittleEndian16(out, static_cast<uint16_t>(text ? value.size() / 2 : value.size()));
  base::AppendLittleEndian16(out, text ? 1 : 0);
  base::AppendUtf16LittleEndian(out, key);
  base::AppendLittleEndian16(out, 0);
  Align4(out);
  out.insert(out.end(), value.begin(), value.end());
  children(out);
  base::PutLittleEndian16(&out[start], static_cast<uint16_t>(out.size() - start));
}

void NoChildren(std::vector<uint8_t>&) {}

std::vector<uint8_t> Text(const std::string& utf8) {
  std::vector<uint8_t> value;
  base::AppendUtf16LittleEndian(value, base::Utf8ToUtf16(utf8));
  base::AppendLittleEndian16(value, 0);
  return value;
}

}  // namespace

VersionCheck VersionNumbers(const std::string& version, uint16_t (&numbers)[4]) {
  for (uint16_t& number : numbers) number = 0;
  size_t at = 0;
  for (int count = 0;;) {
    const size_t begin = at;
    uint32_t number = 0;
    for (; at < version.size() && version[at] >= '0' && version[at] <= '9'; ++at) {
      number = number * 10 + static_cast<uint32_t>(version[at] - '0');
      if (number > 65535) return VersionCheck::kNumberTooLarge;
    }
    if (at == begin) return VersionCheck::kNotNumbers;  // at the start, or after a dot
    numbers[count++] = static_cast<uint16_t>(number);
    if (at == version.size() || version[at] != '.') break;
    if (count == 4) return VersionCheck::kNotNumbers;  // a fifth number
    ++at;
  }
  return VersionCheck::kGood;  // the end, or a text that starts with neither dot nor digit
}

std::vector<uint8_t> VersionResource(const VersionTexts& texts) {
  uint16_t numbers[4];
  VersionNumbers(texts.version, numbers);
  const uint32_t high = uint32_t{numbers[0]} << 16 | numbers[1];
  const uint32_t low = uint32_t{numbers[2]} << 16 | numbers[3];
  std::vector<uint8_t> fixed;
  for (const uint32_t field :
       {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u}) {
    base::AppendLittleEndian32(fixed, field);
  }
  const std::pair<std::u16string_view, std::string> strings[] = {
      {u"CompanyName", texts.publisher},
      {u"FileDescription", texts.name},
      {u"FileVersion", texts.version},
      {u"InternalName", texts.internal_name},
      {u"LegalCopyright", "Copyright \xC2\xA9 " + texts.publisher},
      {u"OriginalFilename", texts.internal_name + ".exe"},
      {u"ProductName", texts.name},
      {u"ProductVersion", texts.version},
  };
  std::vector<uint8_t> translation;
  base::AppendLittleEndian16(translation, 0);
  base::AppendLittleEndian16(translation, 1200);

  std::vector<uint8_t> out;
  Node(out, u"VS_VERSION_INFO", fixed, false, [&](std::vector<uint8_t>& o) {
    Node(o, u"StringFileInfo", {}, true, [&](std::vector<uint8_t>& file_info) {
      Node(file_info, u"000004b0", {}, true, [&](std::vector<uint8_t>& table) {
        for (const auto& [key, value] : strings) Node(table, key, Text(value), true, NoChildren);
      });
    });
    Node(o, u"VarFileInfo", {}, true, [&](std::vector<uint8_t>& var_info) {
      Node(var_info, u"Translation", translation, false, NoChildren);
    });
  });
  return out;
}

}  // namespace builder

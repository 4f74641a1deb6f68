// The ZIP format as PKWARE's APPNOTE lays it down: record signatures, the offsets of the
// fields the reader and our writer use, flags, methods, host systems and attribute bits.
// One table for the reader, zipwriter and the tests' archive parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/byte_order.h"

namespace install::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

// End of central directory record.
inline constexpr size_t kEndRecordSize = 22;
inline constexpr size_t kEndEntriesThisDisk = 8;
inline constexpr size_t kEndEntriesTotal = 10;
inline constexpr size_t kEndDirectoryOffset = 16;
inline constexpr size_t kMaxCommentSize = 0xFFFF;

// Zip64 end of central directory locator, right before the end record.
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kLocatorEndRecordOffset = 8;

// Zip64 end of central directory record (fixed part).
inline constexpr size_t kZip64EndRecordSize = 56;
inline constexpr size_t kZip64EntriesThisDisk = 24;
inline constexpr size_t kZip64EntriesTotal = 32;
inline constexpr size_t kZip64DirectoryOffset = 48;

// Central directory file header.
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kCentralVersionMadeBy = 4;
inline constexpr size_t kCentralFlags = 8;
inline constexpr size_t kCentralMethod = 10;
inline constexpr size_t kCentralTime = 12;
inline constexpr size_t kCentralDate = 14;
inline constexpr size_t kCentralCrc = 16;
inline constexpr size_t kCentralCompressedSize = 20;
inline constexpr size_t kCentralUncompressedSize = 24;
inline constexpr size_t kCentralNameLength = 28;
inline constexpr size_t kCentralExtraLength = 30;
inline constexpr size_t kCentralCommentLength = 32;
inline constexpr size_t kCentralExternalAttributes = 38;
inline constexpr size_t kCentralLocalHeaderOffset = 42;

// Local file header.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kLocalFlags = 6;
inline constexpr size_t kLocalMethod = 8;
inline constexpr size_t kLocalTime = 10;
inline constexpr size_t kLocalDate = 12;
inline constexpr size_t kLocalCrc = 14;
inline constexpr size_t kLocalNameLength = 26;
inline constexpr size_t kLocalExtraLength = 28;

// Extra fields.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr size_t kExtraHeaderSize = 4;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagPatchData = 0x0020;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

inline constexpr uint32_t kDosDirectoryAttribute = 0x10;
inline constexpr uint32_t kUnixFileTypeMask = 0xF000;
inline constexpr uint32_t kUnixDirectoryType = 0x4000;

inline constexpr uint64_t kMaxEntries = 2147483647;
inline constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Host systems (the high byte of the version-made-by field) that the reader tells apart.
inline constexpr uint8_t kHostMsDos = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostOs2 = 6;
inline constexpr uint8_t kHostNtfs = 10;
inline constexpr uint8_t kHostVfat = 14;

using base::GetLittleEndian16;
using base::GetLittleEndian32;
using base::GetLittleEndian64;

}  // namespace install::zip

// The fixed numbers of the ZIP format that both the reader and the writer use: the
// signatures that open its records and the id of the ZIP64 extra field. Constants only.
#pragma once

#include <cstdint>

namespace kesta::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint16_t kZip64ExtraId = 0x0001;

}  // namespace kesta::zip

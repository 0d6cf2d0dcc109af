// The start codes of MPEG-1's system and video layers (ISO/IEC 11172-1
// 2.4.3, 11172-2 2.4.2), as the 32 bits that carry them: the 00 00 01 prefix
// and the code byte. Scanners that look at the byte alone take CodeByte.
#pragma once

#include <cstdint>

namespace quon {

// Video layer.
constexpr uint32_t kPictureStartCode = 0x00000100;
constexpr uint32_t kFirstSliceCode = 0x00000101;
constexpr uint32_t kLastSliceCode = 0x000001AF;
constexpr uint32_t kUserDataStartCode = 0x000001B2;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kSequenceErrorCode = 0x000001B4;
constexpr uint32_t kExtensionStartCode = 0x000001B5;
constexpr uint32_t kSequenceEndCode = 0x000001B7;
constexpr uint32_t kGroupStartCode = 0x000001B8;
// System layer.
constexpr uint32_t kSystemEndCode = 0x000001B9;
constexpr uint32_t kPackStartCode = 0x000001BA;
constexpr uint32_t kSystemHeaderStartCode = 0x000001BB;
constexpr uint32_t kFirstPacketCode = 0x000001BC;  // packets run up to 0x000001FF

// The byte after the prefix.
constexpr uint8_t CodeByte(uint32_t code) {
    return static_cast<uint8_t>(code & 0xFF);
}
constexpr bool IsStartCode(uint32_t code) {
    return (code >> 8) == 1;
}
constexpr bool IsSliceCode(uint32_t code) {
    return code >= kFirstSliceCode && code <= kLastSliceCode;
}

}  // namespace quon

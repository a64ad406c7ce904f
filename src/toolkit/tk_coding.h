#pragma once
// Fixed-width integers in the byte orders the file formats store them: little-endian for DBF
// headers, records and most memo headers, big-endian for FoxPro memo headers and dBase 7 values. Byte by byte, so
// the results do not depend on the host's own order; compilers turn them into single loads.
#include <cstdint>

constexpr std::uint16_t tk_decode_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t tk_decode_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::uint16_t tk_decode_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

constexpr std::uint32_t tk_decode_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

constexpr std::uint64_t tk_decode_be64(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(tk_decode_be32(p)) << 32) | tk_decode_be32(p + 4);
}

constexpr void tk_encode_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void tk_encode_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

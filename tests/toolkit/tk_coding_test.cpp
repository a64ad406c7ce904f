// Byte-order coding of the file formats' fixed-width integers.
#include "toolkit/tk_coding.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(tk_coding, decodes_both_byte_orders_whatever_the_high_bits) {
    const std::uint8_t bytes[] = {0x34, 0x12, 0xFE, 0x80};
    EXPECT_EQ(tk_decode_le16(bytes), 0x1234);
    EXPECT_EQ(tk_decode_le32(bytes), 0x80FE1234u);
    EXPECT_EQ(tk_decode_be16(bytes), 0x3412);
    EXPECT_EQ(tk_decode_be32(bytes), 0x3412FE80u);
    const std::uint8_t high[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(tk_decode_le16(high), 0xFFFF);
    EXPECT_EQ(tk_decode_be32(high), 0xFFFFFFFFu);
    // The high half comes first; the low half's top bit must not spill into it.
    const std::uint8_t eight[] = {0x80, 0x01, 0x02, 0x03, 0xFE, 0x05, 0x06, 0x07};
    EXPECT_EQ(tk_decode_be64(eight), 0x80010203FE050607ull);
}

TEST(tk_coding, encoding_reads_back_and_writes_only_its_width) {
    std::uint8_t out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    tk_encode_le32(out, 0x80FE1234u);
    EXPECT_EQ(tk_decode_le32(out), 0x80FE1234u);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[4], 0xAA);
    tk_encode_le16(out + 4, 0xBEEF);
    EXPECT_EQ(out[4], 0xEF);
    EXPECT_EQ(out[5], 0xBE);
    EXPECT_EQ(tk_decode_le32(out), 0x80FE1234u);
}

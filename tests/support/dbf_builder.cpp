/*
 * Builds DBF table images and memo file images in memory, byte by byte, on top of byte_image,
 * which grows with zero bytes wherever a write lands past its end. dbf_builder collects field
 * descriptors and records. image() then lays out the 32-byte header, one 32-byte descriptor per
 * field, the optional terminator and padding, and the records from the header length on; a header
 * value set through an override is written as given instead of computed. Each memo builder owns an
 * image whose first four bytes hold the next free block, which memo() moves past the memo unless
 * next_free() fixed it; the SMT builder leaves it at 1.
 */
#include "support/dbf_builder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tbm_test {

namespace {
// Positions in the table header and descriptors, as the format lays them out.
constexpr std::uint32_t k_header_size = 32;
constexpr std::uint32_t k_descriptor_size = 32;
constexpr std::uint32_t k_hdr_record_count = 4;
constexpr std::uint32_t k_hdr_header_length = 8;
constexpr std::uint32_t k_hdr_record_length = 10;
constexpr std::uint32_t k_hdr_table_flags = 28;
constexpr std::uint32_t k_fd_type = 11;
constexpr std::uint32_t k_fd_offset = 12;
constexpr std::uint32_t k_fd_length = 16;
constexpr std::uint32_t k_fd_decimals = 17;
constexpr std::uint32_t k_fd_flags = 18;
constexpr std::uint32_t k_name_size = 11;
constexpr std::uint8_t k_terminator = 0x0D;
constexpr std::uint8_t k_end_mark = 0x1A;
constexpr std::uint32_t k_dbt3_block = 512;
constexpr std::uint32_t k_dbt3_version_offset = 16;
constexpr std::uint32_t k_dbt4_block_size_offset = 20;
constexpr std::uint32_t k_dbt4_header_size = 24;
constexpr std::uint32_t k_fpt_block_size_offset = 6;
constexpr std::uint32_t k_fpt_header_size = 512;
constexpr std::uint32_t k_smt_header_size = 512;
constexpr std::uint32_t k_smt_block_size_offset = 4;

std::string bytes_of(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }
}  // namespace

// Writes the low byte first: le16(0x1234) gives the bytes 0x34, 0x12.
std::string le16(std::uint16_t v) {
    char b[2] = {char(v & 0xFF), char(v >> 8)};
    return bytes_of(b, 2);
}
std::string le32(std::uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return bytes_of(b, 4);
}
std::string le64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return bytes_of(b, 8);
}
// Writes the high byte first, the order the FoxPro memo headers use: be16(64) gives 0x00, 0x40.
std::string be16(std::uint16_t v) {
    char b[2] = {char(v >> 8), char(v & 0xFF)};
    return bytes_of(b, 2);
}
std::string be32(std::uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * (3 - i))) & 0xFF);
    return bytes_of(b, 4);
}
// Copies the double's bit pattern into an integer and writes it with le64, so the eight bytes come
// out low byte first because le64 shifts rather than copying memory.
std::string le_double(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return le64(bits);
}

// Grows the buffer with zero bytes when the write ends past it, then overwrites in place. On an
// empty image, put(10, "ab") gives twelve bytes: ten zeros, then 'a' and 'b'. Returns the image so
// calls chain.
byte_image& byte_image::put(std::uint64_t offset, std::string_view bytes) {
    if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), '\0');
    bytes_.replace(offset, bytes.size(), bytes);
    return *this;
}
byte_image& byte_image::put_u8(std::uint64_t offset, std::uint8_t v) {
    char c = char(v);
    return put(offset, std::string_view(&c, 1));
}
byte_image& byte_image::resize(std::uint64_t n) {
    bytes_.resize(n, '\0');
    return *this;
}
// Replaces any existing file, and throws runtime_error when the file cannot be opened or the write
// fails.
void byte_image::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    out.write(bytes_.data(), std::streamsize(bytes_.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Folds a lower-case type letter to upper case first. For the letters listed, the length byte
// alone is the size. For any other letter the decimals byte is the high byte, so type 'C' with
// length 16 and decimals 1 takes 16 + 256 = 272 bytes.
std::uint32_t dbf_storage_size(char type, std::uint8_t length, std::uint8_t decimals) {
    switch (type >= 'a' && type <= 'z' ? char(type - 'a' + 'A') : type) {
    case 'N': case 'F': case 'D': case 'T': case 'L': case 'B': case 'I': case 'Y':
        return length;
    default:
        return length + 256u * decimals;
    }
}

dbf_builder& dbf_builder::version(std::uint8_t v) { version_ = v; return *this; }
dbf_builder& dbf_builder::table_flags(std::uint8_t v) { table_flags_ = v; return *this; }
dbf_builder& dbf_builder::field(std::string name, char type, std::uint8_t length, std::uint8_t decimals,
                                std::uint8_t flags) {
    dbf_field_spec spec;
    spec.name = std::move(name);
    spec.type = type;
    spec.length = length;
    spec.decimals = decimals;
    spec.flags = flags;
    return field(spec);
}
dbf_builder& dbf_builder::field(const dbf_field_spec& spec) { fields_.push_back(spec); return *this; }

// Starts with the deletion flag byte ('*' when deleted, else a blank), so the record is
// computed_record_length() bytes long. Throws logic_error when the value count differs from the
// field count. With fields C 5 and N 3, the values "ab" and "7" give " ab   7  ", nine bytes.
dbf_builder& dbf_builder::record(const std::vector<std::string>& values, bool deleted) {
    if (values.size() != fields_.size()) throw std::logic_error("dbf_builder: one value per field");
    std::string rec(1, deleted ? '*' : ' ');
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& f = fields_[i];
        std::uint32_t size = dbf_storage_size(f.type, f.length, f.decimals);
        if (values[i].size() > size) throw std::logic_error("dbf_builder: value longer than field " + f.name);
        rec += values[i];
        rec.append(size - values[i].size(), ' ');
    }
    records_.push_back(std::move(rec));
    return *this;
}
// The length is not checked against the record length, and image() places records back to back, so
// a raw record of another size shifts every later record.
dbf_builder& dbf_builder::raw_record(std::string bytes) { records_.push_back(std::move(bytes)); return *this; }

dbf_builder& dbf_builder::record_count(std::uint32_t n) { record_count_ = n; return *this; }
dbf_builder& dbf_builder::header_length(std::uint16_t n) { header_length_ = n; return *this; }
dbf_builder& dbf_builder::record_length(std::uint16_t n) { record_length_ = n; return *this; }
dbf_builder& dbf_builder::terminator(bool on) { terminator_ = on; return *this; }
dbf_builder& dbf_builder::header_padding(std::uint32_t n) { header_padding_ = n; return *this; }
dbf_builder& dbf_builder::end_mark(bool on) { end_mark_ = on; return *this; }

// Counts 32 header bytes, 32 per descriptor, one for the terminator, plus the padding. Two fields
// with a terminator and 263 bytes of padding give 32 + 64 + 1 + 263 = 360. The sum is cut to 16
// bits.
std::uint16_t dbf_builder::computed_header_length() const {
    return std::uint16_t(k_header_size + k_descriptor_size * fields_.size() + (terminator_ ? 1 : 0) +
                         header_padding_);
}
// Counts one byte for the deletion flag plus each field's storage size; the sum is cut to 16 bits.
std::uint16_t dbf_builder::computed_record_length() const {
    std::uint32_t n = 1;
    for (const auto& f : fields_) n += dbf_storage_size(f.type, f.length, f.decimals);
    return std::uint16_t(n);
}

byte_image dbf_builder::image() const {
    byte_image img;
    img.put_u8(0, version_);
    img.put(1, std::string("\x7D\x06\x0F", 3));  // a plausible last-update date; readers ignore it
    // Without an override, the count is the number of records added, raw ones included.
    img.put(k_hdr_record_count, le32(record_count_.value_or(std::uint32_t(records_.size()))));
    std::uint16_t hlen = header_length_.value_or(computed_header_length());
    img.put(k_hdr_header_length, le16(hlen));
    img.put(k_hdr_record_length, le16(record_length_.value_or(computed_record_length())));
    img.put_u8(k_hdr_table_flags, table_flags_);
    // Fills the header to 32 bytes so the first descriptor starts at 32, although the last header
    // byte written was at 28.
    img.resize(k_header_size);
    std::uint32_t pos = k_header_size;
    std::uint32_t field_offset = 1;
    for (const auto& f : fields_) {
        // A name longer than 11 bytes is cut. A shorter one leaves zero bytes after it, because
        // the writes that follow skip over them and the gap is filled with zeros.
        std::string name = f.name.substr(0, k_name_size);
        img.put(pos, name);
        img.put_u8(pos + k_fd_type, std::uint8_t(f.type));
        // The displacement counts from 1, just past the deletion flag, unless the spec gives a
        // nonzero offset; a stored zero cannot be forced this way.
        img.put(pos + k_fd_offset, le32(f.offset ? f.offset : field_offset));
        img.put_u8(pos + k_fd_length, f.length);
        img.put_u8(pos + k_fd_decimals, f.decimals);
        img.put_u8(pos + k_fd_flags, f.flags);
        // Extends the descriptor to its full 32 bytes, so the next one starts at pos + 32 whatever
        // was written into this one.
        img.resize(pos + k_descriptor_size);
        pos += k_descriptor_size;
        field_offset += dbf_storage_size(f.type, f.length, f.decimals);
    }
    if (terminator_) img.put_u8(pos++, k_terminator);
    // The padding follows the terminator, or follows the descriptors directly when the terminator
    // is off.
    img.resize(pos + header_padding_);
    // Records start at the declared header length even when it disagrees with the descriptors:
    // a short header length makes the first record overlap them, as in such a damaged file.
    if (img.size() < hlen) img.resize(hlen);
    // Records follow one another with no gap, each at its own length; a long header length leaves
    // zero bytes before the first one.
    std::uint64_t rec_pos = hlen;
    for (const auto& r : records_) {
        img.put(rec_pos, r);
        rec_pos += r.size();
    }
    // The end mark lands right after the last record, or at the header length when there are no
    // records.
    if (end_mark_) img.put_u8(rec_pos++, k_end_mark);
    return img;
}

void dbf_builder::write(const std::filesystem::path& path) const { image().write(path); }

namespace {

// A writer's next free block: the first one after every memo written so far (never lower).
void next_free_after(byte_image& image, std::uint64_t end, std::uint64_t block_size, bool big_endian) {
    // A zero block size would divide by zero, so the header is left as it is.
    if (block_size == 0) return;
    // Rounds up to the first block wholly after the memo: end 600 with 512-byte blocks gives (600
    // + 511) / 512 = 2.
    const auto block = std::uint32_t((end + block_size - 1) / block_size);
    const std::string& bytes = image.bytes();
    const std::string current = bytes.substr(0, 4);
    std::uint32_t now = 0;
    // Rebuilds the stored number high byte first, taking bytes 0 to 3 in order for big-endian and
    // 3 down to 0 for little-endian.
    for (int i = 0; i < 4; ++i)
        now |= std::uint32_t(std::uint8_t(current[big_endian ? i : 3 - i])) << (8 * (3 - i));
    // Only a higher block is written, so an earlier memo that ends further out keeps the header
    // where it was.
    if (block > now) image.put(0, big_endian ? be32(block) : le32(block));
}

}  // namespace

// Sets the next free block to 1 and writes version 3 at byte 16; the header fills the whole first
// 512-byte block.
dbt3_memo_builder::dbt3_memo_builder() {
    image_.put(0, le32(1));
    image_.put_u8(k_dbt3_version_offset, 3);
    image_.resize(k_dbt3_block);
}
// Fixes the header's next free block; later memo() calls leave it as set.
dbt3_memo_builder& dbt3_memo_builder::next_free(std::uint32_t block) {
    image_.put(0, le32(block));
    next_free_set_ = true;
    return *this;
}
// Without next_free(), the header is set from this memo alone, even when that is lower than
// before. A memo at block 1 with 600 bytes of text plus the terminator ends at 512 + 601 = 1113,
// giving (1113 + 511) / 512 = 3.
dbt3_memo_builder& dbt3_memo_builder::memo(std::uint32_t block, std::string_view text, bool terminator) {
    std::uint64_t pos = std::uint64_t(block) * k_dbt3_block;
    image_.put(pos, text);
    if (terminator) image_.put_u8(pos + text.size(), k_end_mark);
    if (!next_free_set_) {
        std::uint64_t end = pos + text.size() + (terminator ? 1 : 0);
        image_.put(0, le32(std::uint32_t((end + k_dbt3_block - 1) / k_dbt3_block)));
    }
    return *this;
}

// Stores the block size little-endian at byte 20. The image is one block long, or 24 bytes, the
// header size, when the block size is smaller.
dbt4_memo_builder::dbt4_memo_builder(std::uint16_t block_size) : block_size_(block_size) {
    image_.put(0, le32(1));
    image_.put(k_dbt4_block_size_offset, le16(block_size));
    image_.resize(block_size > k_dbt4_header_size ? block_size : k_dbt4_header_size);
}
dbt4_memo_builder& dbt4_memo_builder::next_free(std::uint32_t block) {
    image_.put(0, le32(block));
    next_free_set_ = true;
    return *this;
}
dbt4_memo_builder& dbt4_memo_builder::memo(std::uint32_t block, std::string_view text,
                                           std::optional<std::uint32_t> stored_length) {
    std::uint64_t pos = std::uint64_t(block) * block_size_;
    // Every memo starts with the bytes FF FF 08 00, then its stored length. By default the length
    // counts these 8 header bytes along with the text.
    image_.put(pos, std::string("\xFF\xFF\x08\x00", 4));
    image_.put(pos + 4, le32(stored_length.value_or(std::uint32_t(text.size() + 8))));
    image_.put(pos + 8, text);
    if (!next_free_set_) next_free_after(image_, pos + 8 + text.size(), block_size_, false);
    return *this;
}

// The next free block and the block size at byte 6 are big-endian. The header is 512 bytes
// whatever the block size, so with the default 64 it covers blocks 0 to 7.
fpt_memo_builder::fpt_memo_builder(std::uint16_t block_size) : block_size_(block_size) {
    image_.put(0, be32(1));
    image_.put(k_fpt_block_size_offset, be16(block_size));
    image_.resize(k_fpt_header_size);
}
fpt_memo_builder& fpt_memo_builder::next_free(std::uint32_t block) {
    image_.put(0, be32(block));
    next_free_set_ = true;
    return *this;
}
fpt_memo_builder& fpt_memo_builder::memo(std::uint32_t block, std::string_view data,
                                         std::optional<std::uint32_t> stored_length, std::uint32_t block_type) {
    std::uint64_t pos = std::uint64_t(block) * block_size_;
    image_.put(pos, be32(block_type));
    // The default length counts only the data, not the 8 block header bytes.
    image_.put(pos + 4, be32(stored_length.value_or(std::uint32_t(data.size()))));
    image_.put(pos + 8, data);
    if (!next_free_set_) next_free_after(image_, pos + 8 + data.size(), block_size_, true);
    return *this;
}

// Writes the next free block (1) and the block size little-endian; the header is 512 bytes
// whatever the block size.
smt_memo_builder::smt_memo_builder(std::uint32_t block_size) : block_size_(block_size) {
    image_.put(0, le32(1));
    image_.put(k_smt_block_size_offset, le32(block_size));
    image_.resize(k_smt_header_size);
}
// The header's next free block is never updated here.
smt_memo_builder& smt_memo_builder::memo(std::uint32_t block, std::string_view text, bool terminator) {
    std::uint64_t pos = std::uint64_t(block) * block_size_;
    image_.put(pos, text);
    if (terminator) image_.put_u8(pos + text.size(), 0);
    return *this;
}

// smt_block_field(5) gives six zero bytes, then 05 00 00 00.
std::string smt_block_field(std::uint32_t block) { return std::string(6, '\0') + le32(block); }

}  // namespace tbm_test

#pragma once
// Writes DBF tables and their memo files straight as bytes, without the driver, so the
// generated files are an independent check on the reader. Used by the table generator and
// the sample maker; each writer owns its output streams and closes them on destruction.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench_dbf {

// Table header, 32 bytes at offset 0.
constexpr std::size_t header_size = 32;
constexpr std::size_t hdr_version = 0;        // 1 byte: version, selects the memo format
constexpr std::size_t hdr_update_date = 1;    // 3 bytes: year % 100, month, day
constexpr std::size_t hdr_record_count = 4;   // 4 bytes LE
constexpr std::size_t hdr_header_length = 8;  // 2 bytes LE: offset of the first record
constexpr std::size_t hdr_record_length = 10; // 2 bytes LE: deletion flag included
constexpr std::size_t hdr_table_flags = 28;   // 1 byte: Visual FoxPro table flags
constexpr std::size_t hdr_language_id = 29;   // 1 byte: code page mark

// Field descriptor, 32 bytes each from offset 32.
constexpr std::size_t descriptor_size = 32;
constexpr std::size_t fd_name = 0;            // 11 bytes, zero padded
constexpr std::size_t fd_name_size = 11;
constexpr std::size_t fd_type = 11;           // 1 byte: type letter
constexpr std::size_t fd_offset = 12;         // 4 bytes LE: position in the record (Visual FoxPro)
constexpr std::size_t fd_length = 16;         // 1 byte
constexpr std::size_t fd_decimals = 17;       // 1 byte
constexpr std::size_t fd_flags = 18;          // 1 byte: Visual FoxPro field flags

constexpr std::uint8_t descriptor_terminator = 0x0D;
constexpr std::uint8_t end_of_file_mark = 0x1A;
constexpr std::size_t vfp_backlink_size = 263;  // database container path after the descriptors

constexpr std::uint8_t ver_dbase3 = 0x03;
constexpr std::uint8_t ver_dbase3_memo = 0x83;
constexpr std::uint8_t ver_visual_foxpro = 0x30;
constexpr std::uint8_t ver_foxpro_memo = 0xF5;
constexpr std::uint8_t vfp_flag_has_memo = 0x02;
constexpr std::uint8_t vfp_field_nullable = 0x02;

// dBase III memo file: 512-byte blocks, header block holds the next free block at 0 and the
// version byte 3 at 16; a memo ends with 0x1A (two of them, as dBase III writes).
constexpr std::uint32_t dbt_block_size = 512;
constexpr std::size_t dbt_next_free = 0;
constexpr std::size_t dbt_version = 16;
constexpr std::uint8_t dbt_version_dbase3 = 3;
// FoxPro memo file: big-endian next free block at 0 and block size at 6; each memo starts
// with a big-endian block type (1 = text) and length.
constexpr std::size_t fpt_header_size = 512;
constexpr std::size_t fpt_next_free = 0;
constexpr std::size_t fpt_block_size_at = 6;
constexpr std::uint32_t fpt_type_text = 1;
constexpr std::size_t fpt_block_header = 8;

// Julian day number of 0001-01-01, the base of T fields.
constexpr std::int32_t julian_day_0001_01_01 = 1721426;

inline void put_le(std::string& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put_be(std::string& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * (n - 1 - i))) & 0xFF);
}

// Days since 0001-01-01 of a proleptic Gregorian date (0001-01-01 is 0).
inline std::int32_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 306;  // the civil-from-days count is based on 0000-03-01
}

struct field {
    std::string name;
    char type;
    std::uint8_t length;
    std::uint8_t decimals = 0;
    std::uint8_t flags = 0;
};

// One table file being written record by record. The record count is patched into the
// header when the writer is closed.
class table_writer {
public:
    table_writer(const std::string& path, std::uint8_t version, std::vector<field> fields,
                 std::uint8_t table_flags = 0, std::uint8_t language_id = 0)
        : fields_(std::move(fields)), out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) throw std::runtime_error("cannot create " + path);
        record_length_ = 1;
        for (const field& f : fields_) record_length_ += f.length + (f.type == 'C' ? 256u * f.decimals : 0u);
        const bool vfp = version == ver_visual_foxpro;
        header_length_ = header_size + descriptor_size * fields_.size() + 1 + (vfp ? vfp_backlink_size : 0);
        std::string head(header_length_, '\0');
        head[hdr_version] = static_cast<char>(version);
        head[hdr_update_date] = 26;  // fixed date keeps generated files byte-identical
        head[hdr_update_date + 1] = 1;
        head[hdr_update_date + 2] = 15;
        put_le(head, hdr_header_length, header_length_, 2);
        put_le(head, hdr_record_length, record_length_, 2);
        head[hdr_table_flags] = static_cast<char>(table_flags);
        head[hdr_language_id] = static_cast<char>(language_id);
        std::size_t at = header_size;
        std::uint32_t position = 1;
        for (const field& f : fields_) {
            std::memcpy(&head[at + fd_name], f.name.data(), std::min(f.name.size(), fd_name_size));
            head[at + fd_type] = f.type;
            if (vfp) put_le(head, at + fd_offset, position, 4);
            head[at + fd_length] = static_cast<char>(f.length);
            head[at + fd_decimals] = static_cast<char>(f.decimals);
            head[at + fd_flags] = static_cast<char>(f.flags);
            position += f.length;
            at += descriptor_size;
        }
        head[at] = static_cast<char>(descriptor_terminator);
        out_.write(head.data(), static_cast<std::streamsize>(head.size()));
        record_.assign(record_length_, ' ');
    }
    ~table_writer() { close(); }

    const std::vector<field>& fields() const { return fields_; }

    // Starts a new record: blanks everywhere, the deletion flag as given.
    void begin(bool deleted = false) {
        record_.assign(record_length_, ' ');
        record_[0] = deleted ? '*' : ' ';
        pos_ = 1;
        index_ = 0;
    }
    // Field values in descriptor order. Text fields are padded (C on the right, numbers
    // and dates on the left); binary values go in as given bytes.
    void text(std::string_view v) { put(v, true); }
    void number(std::string_view v) { put(v, false); }
    void raw(std::string_view bytes) {
        const field& f = next();
        std::memcpy(&record_[pos_], bytes.data(), std::min<std::size_t>(bytes.size(), f.length));
        pos_ += f.length;
    }
    void i32(std::int32_t v) { std::string b(4, '\0'); put_le(b, 0, static_cast<std::uint32_t>(v), 4); raw(b); }
    void i64(std::int64_t v) { std::string b(8, '\0'); put_le(b, 0, static_cast<std::uint64_t>(v), 8); raw(b); }
    void f64(double v) { std::uint64_t u; std::memcpy(&u, &v, 8); std::string b(8, '\0'); put_le(b, 0, u, 8); raw(b); }
    void datetime(int y, int mo, int d, int h, int mi, int s) {
        std::string b(8, '\0');
        put_le(b, 0, static_cast<std::uint32_t>(julian_day_0001_01_01 + days_from_civil(y, mo, d)), 4);
        put_le(b, 4, static_cast<std::uint32_t>(((h * 60 + mi) * 60 + s) * 1000), 4);
        raw(b);
    }
    void skip() { pos_ += next().length; }
    void end() {
        out_.write(record_.data(), static_cast<std::streamsize>(record_.size()));
        ++count_;
    }

    void close() {
        if (!out_.is_open()) return;
        const char eof = static_cast<char>(end_of_file_mark);
        out_.write(&eof, 1);
        std::string c(4, '\0');
        put_le(c, 0, count_, 4);
        out_.seekp(hdr_record_count);
        out_.write(c.data(), 4);
        out_.close();
    }

private:
    const field& next() {
        if (index_ >= fields_.size()) throw std::logic_error("more values than fields");
        return fields_[index_++];
    }
    void put(std::string_view v, bool left_aligned) {
        const field& f = next();
        const std::size_t width = f.length + (f.type == 'C' ? 256u * f.decimals : 0u);
        const std::size_t n = std::min(v.size(), width);
        const std::size_t at = left_aligned ? pos_ : pos_ + width - n;
        std::memcpy(&record_[at], v.data(), n);
        pos_ += width;
    }

    std::vector<field> fields_;
    std::ofstream out_;
    std::string record_;
    std::size_t header_length_ = 0;
    std::uint32_t record_length_ = 0;
    std::size_t pos_ = 1;
    std::size_t index_ = 0;
    std::uint32_t count_ = 0;
};

// A dBase III memo file: each memo takes whole 512-byte blocks; add() returns its block.
class dbt_writer {
public:
    explicit dbt_writer(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) throw std::runtime_error("cannot create " + path);
        std::string head(dbt_block_size, '\0');
        head[dbt_version] = static_cast<char>(dbt_version_dbase3);
        out_.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    ~dbt_writer() { close(); }
    std::uint32_t add(std::string_view text) {
        const std::uint32_t block = next_;
        std::string b(text);
        b += "\x1a\x1a";
        const std::size_t blocks = (b.size() + dbt_block_size - 1) / dbt_block_size;
        b.resize(blocks * dbt_block_size, '\0');
        out_.write(b.data(), static_cast<std::streamsize>(b.size()));
        next_ += static_cast<std::uint32_t>(blocks);
        return block;
    }
    void close() {
        if (!out_.is_open()) return;
        std::string n(4, '\0');
        put_le(n, 0, next_, 4);
        out_.seekp(dbt_next_free);
        out_.write(n.data(), 4);
        out_.close();
    }

private:
    std::ofstream out_;
    std::uint32_t next_ = 1;
};

// A FoxPro memo file with the given block size; add() returns the memo's block.
class fpt_writer {
public:
    fpt_writer(const std::string& path, std::uint16_t block_size)
        : out_(path, std::ios::binary | std::ios::trunc), block_size_(block_size) {
        if (!out_) throw std::runtime_error("cannot create " + path);
        std::string head(fpt_header_size, '\0');
        put_be(head, fpt_block_size_at, block_size_, 2);
        out_.write(head.data(), static_cast<std::streamsize>(head.size()));
        next_ = static_cast<std::uint32_t>((fpt_header_size + block_size_ - 1) / block_size_);
    }
    ~fpt_writer() { close(); }
    std::uint32_t add(std::string_view data) {
        const std::uint32_t block = next_;
        std::string b(fpt_block_header, '\0');
        put_be(b, 0, fpt_type_text, 4);
        put_be(b, 4, data.size(), 4);
        b += data;
        const std::size_t blocks = (b.size() + block_size_ - 1) / block_size_;
        b.resize(blocks * block_size_, '\0');
        out_.write(b.data(), static_cast<std::streamsize>(b.size()));
        next_ += static_cast<std::uint32_t>(blocks);
        return block;
    }
    void close() {
        if (!out_.is_open()) return;
        std::string n(4, '\0');
        put_be(n, 0, next_, 4);
        out_.seekp(fpt_next_free);
        out_.write(n.data(), 4);
        out_.close();
    }

private:
    std::ofstream out_;
    std::uint16_t block_size_;
    std::uint32_t next_ = 0;
};

// A memo block number as the ten right-aligned digits of dBase III and FoxPro 2 records.
inline std::string block_digits(std::uint32_t block) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10u", block);
    return buf;
}

}  // namespace bench_dbf

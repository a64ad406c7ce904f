#pragma once
// Writers of small DBF table files and memo files, byte by byte, for tests. Every value a
// reader checks can be overridden, so a test builds exactly the damaged file it needs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tbm_test {

// Little- and big-endian byte strings of numbers, to compose field and block contents.
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);
std::string le64(std::uint64_t v);
std::string be16(std::uint16_t v);
std::string be32(std::uint32_t v);
std::string le_double(double v);

// A growable byte buffer with writes at any offset (the gap is filled with zero bytes).
class byte_image {
public:
    byte_image& put(std::uint64_t offset, std::string_view bytes);
    byte_image& put_u8(std::uint64_t offset, std::uint8_t v);
    // Cuts or extends (with zero bytes) the image to exactly n bytes.
    byte_image& resize(std::uint64_t n);
    const std::string& bytes() const { return bytes_; }
    std::uint64_t size() const { return bytes_.size(); }
    void write(const std::filesystem::path& path) const;

private:
    std::string bytes_;
};

// One field descriptor as written to the file.
struct dbf_field_spec {
    std::string name;             // written raw, cut at 11 bytes, padded with zero bytes
    char type = 'C';
    std::uint8_t length = 0;
    std::uint8_t decimals = 0;
    std::uint8_t flags = 0;       // Visual FoxPro field flags (0x02 nullable)
    std::uint32_t offset = 0;     // the reserved displacement bytes 12-15 (readers ignore them)
};

// Bytes a field occupies in a record: the decimal count is the high length byte for the
// text-like letters (C, M, G, P and unknown ones), and the scale for N and F, in either case.
std::uint32_t dbf_storage_size(char type, std::uint8_t length, std::uint8_t decimals);

// A DBF table file. Header values not set explicitly are computed from the fields and records.
class dbf_builder {
public:
    dbf_builder& version(std::uint8_t v);
    dbf_builder& table_flags(std::uint8_t v);
    dbf_builder& field(std::string name, char type, std::uint8_t length, std::uint8_t decimals = 0,
                       std::uint8_t flags = 0);
    dbf_builder& field(const dbf_field_spec& spec);

    // A record from one value per field: each value's bytes, padded with blanks on the right
    // to the field's storage size (a longer value is a test bug and throws).
    dbf_builder& record(const std::vector<std::string>& values, bool deleted = false);
    // A record written exactly as given, deletion flag byte included.
    dbf_builder& raw_record(std::string bytes);

    // Overrides of computed header values.
    dbf_builder& record_count(std::uint32_t n);
    dbf_builder& header_length(std::uint16_t n);
    dbf_builder& record_length(std::uint16_t n);
    // Whether the 0x0D byte follows the descriptors (default yes).
    dbf_builder& terminator(bool on);
    // Bytes between the terminator and the first record (Visual FoxPro keeps 263 there).
    dbf_builder& header_padding(std::uint32_t n);
    // Whether the 0x1A end mark follows the last record (default yes).
    dbf_builder& end_mark(bool on);

    std::uint16_t computed_header_length() const;
    std::uint16_t computed_record_length() const;
    const std::vector<dbf_field_spec>& fields() const { return fields_; }

    byte_image image() const;
    std::string bytes() const { return image().bytes(); }
    void write(const std::filesystem::path& path) const;

private:
    std::uint8_t version_ = 0x03;
    std::uint8_t table_flags_ = 0;
    std::vector<dbf_field_spec> fields_;
    std::vector<std::string> records_;
    std::optional<std::uint32_t> record_count_;
    std::optional<std::uint16_t> header_length_;
    std::optional<std::uint16_t> record_length_;
    bool terminator_ = true;
    std::uint32_t header_padding_ = 0;
    bool end_mark_ = true;
};

// dBase III / FoxBASE memo file: 512-byte blocks, text ended by 0x1A.
class dbt3_memo_builder {
public:
    dbt3_memo_builder();
    dbt3_memo_builder& next_free(std::uint32_t block);
    // Text at block × 512, followed by the 0x1A terminator unless told otherwise.
    dbt3_memo_builder& memo(std::uint32_t block, std::string_view text, bool terminator = true);
    byte_image& image() { return image_; }
    std::string bytes() const { return image_.bytes(); }
    void write(const std::filesystem::path& path) const { image_.write(path); }

private:
    byte_image image_;
    bool next_free_set_ = false;
};

// dBase IV memo file: block size in the header, an 8-byte header before every memo.
class dbt4_memo_builder {
public:
    explicit dbt4_memo_builder(std::uint16_t block_size = 512);
    dbt4_memo_builder& next_free(std::uint32_t block);
    // The memo at block × size, its stored length text size + 8 unless given. The next free
    // block moves past it, as a writer's does, unless next_free() fixed it.
    dbt4_memo_builder& memo(std::uint32_t block, std::string_view text,
                            std::optional<std::uint32_t> stored_length = std::nullopt);
    byte_image& image() { return image_; }
    std::string bytes() const { return image_.bytes(); }
    void write(const std::filesystem::path& path) const { image_.write(path); }

private:
    byte_image image_;
    std::uint16_t block_size_;
    bool next_free_set_ = false;
};

// FoxPro / Visual FoxPro memo file (.fpt, .dct): big-endian header and block headers.
class fpt_memo_builder {
public:
    explicit fpt_memo_builder(std::uint16_t block_size = 64);
    fpt_memo_builder& next_free(std::uint32_t block);
    // The memo at block × size: type, length (data size unless given), data. The next free
    // block moves past it, as a writer's does, unless next_free() fixed it.
    fpt_memo_builder& memo(std::uint32_t block, std::string_view data,
                           std::optional<std::uint32_t> stored_length = std::nullopt,
                           std::uint32_t block_type = 1);
    byte_image& image() { return image_; }
    std::string bytes() const { return image_.bytes(); }
    void write(const std::filesystem::path& path) const { image_.write(path); }

private:
    byte_image image_;
    std::uint16_t block_size_;
    bool next_free_set_ = false;
};

// SMT memo file: 512-byte header with a little-endian 32-bit block size, text ended by 0.
class smt_memo_builder {
public:
    explicit smt_memo_builder(std::uint32_t block_size = 512);
    smt_memo_builder& memo(std::uint32_t block, std::string_view text, bool terminator = true);
    byte_image& image() { return image_; }
    std::string bytes() const { return image_.bytes(); }
    void write(const std::filesystem::path& path) const { image_.write(path); }

private:
    byte_image image_;
    std::uint32_t block_size_;
};

// The ten-byte SMT form of a block number in a record: six zero bytes (anything but blanks),
// then the little-endian 32-bit number.
std::string smt_block_field(std::uint32_t block);

}  // namespace tbm_test

#pragma once
// Decoding of DBF records: the type map from a field descriptor to a column type, the record
// object handed to the conversion (dbf_record) and its typed values (dbf_field). A recordset
// owns its one dbf_record and refills it on every read; the record borrows the descriptors and
// the memo file from that recordset.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_format.h"
#include "udb/udb_schema.h"

class dbf_memo_file;

// One field descriptor exactly as stored in the table header.
using dbf_descriptor = std::array<std::uint8_t, dbf_descriptor_size>;

// The name bytes of a descriptor up to the first zero byte, at most 11.
std::string dbf_descriptor_name(const dbf_descriptor& d);
// Whether every byte is zero: space no writer filled (a sparse file's hole, a preallocated
// slot). Non-empty bytes only; an empty view holds nothing either way and gives false.
bool dbf_is_all_zero(std::string_view bytes) noexcept;

// The type letter of a descriptor in upper case: writers store some letters in lower case.
char dbf_type_letter(const dbf_descriptor& d);
// The length of text-like fields: the length byte plus 256 times the decimal-count byte.
std::uint32_t dbf_wide_length(const dbf_descriptor& d);

// The proleptic Gregorian calendar by Julian day numbers (dbf_julian_day_0001_01_01 is
// 0001-01-01), the day count every DBF date form is stored in or converts to.
void dbf_civil_from_julian_day(std::int64_t j, std::int64_t& year, std::int64_t& month, std::int64_t& day);
std::int64_t dbf_julian_day(std::int64_t year, std::int64_t month, std::int64_t day);

// What the type map makes of one descriptor.
struct dbf_field_type {
    ole_vartype vartype = VT_BSTR;
    std::uint32_t size = 0;     // the schema size; 0 for memo fields
    std::int32_t flags = 0;     // date kind, decimal precision/scale or the logical mark
    std::uint32_t width = 0;    // bytes the field occupies in the record
    bool is_memo = false;       // the record holds a memo block number
};
dbf_field_type dbf_map_type(const dbf_descriptor& d);

// Where one field sits in a record of a given length. A field that the record length does not
// fully hold keeps only the bytes inside the record, so nothing is ever read past it.
struct dbf_field_layout {
    std::string name;
    char letter = 'C';
    dbf_field_type type;
    std::uint32_t offset = 0;     // from the start of the record (the deletion flag is byte 0)
    std::uint32_t available = 0;  // bytes of the field inside the record: width or less
    // Visual FoxPro: the field's bits in the _NullFlags bitmap, -1 for none. A set null bit
    // makes the value absent; a set length bit says a V or Q value is shorter than the field,
    // its length in the field's last byte.
    int null_bit = -1;
    int length_bit = -1;
    bool hidden = false;  // the bitmap field itself: read, never a column
    // On the bitmap field: its writer padded it with blanks, so a blank byte holds no bits.
    bool blank_is_padding = false;
    // A dBase 7 field: I, +, O and @ are decoded from dBase 7's own storage.
    bool dbase7 = false;
};
// The layouts of all descriptors for records of record_length bytes, positions being the
// running sum of the widths after the deletion flag. `null_flags` numbers the Visual FoxPro
// bitmap's bits and hides its field.
std::vector<dbf_field_layout> dbf_layout_fields(const std::vector<dbf_descriptor>& descriptors,
                                                std::uint32_t record_length, bool null_flags = false);
// The index of the Visual FoxPro _NullFlags field among the layouts, or -1.
int dbf_null_flags_index(const std::vector<dbf_field_layout>& layouts);

// One non-memo value of a record, decoded from the field's bytes by its type letter.
class dbf_field : public udb_field {
public:
    // `bytes` are the field's bytes inside the record (possibly fewer than its width when the
    // record is too short for it).
    dbf_field(std::string_view bytes, const dbf_descriptor& descriptor);
    dbf_field(std::string_view bytes, const dbf_field_layout& layout);

    // Decodes the field's bytes into this value: binary forms for B, I, L, T and Y, the text
    // rule for every other letter.
    void get_variant(std::string_view bytes);

    char letter() const { return letter_; }
    // Whether the last decoded number had more integer digits than its DECIMAL column holds;
    // the value is then absent, for a server would refuse it or store another number.
    bool overflowed() const { return overflowed_; }
    // Whether the last decoded D value held text that names no real day (not blanks, not the
    // zero date); the value is then absent.
    bool not_a_date() const { return not_a_date_; }

private:
    void set_decimal_room(std::int32_t flags);

    char letter_;
    ole_vartype kind_;
    bool dbase7_ = false;
    int max_int_digits_ = -1;  // integer digits the DECIMAL column holds; -1: not checked
    bool overflowed_ = false;
    bool not_a_date_ = false;
};

// One decoded record: its values in descriptor order and its deleted mark.
class dbf_record : public udb_record {
public:
    // Decodes `data` (one record, deletion flag included). The descriptors and the memo file
    // (null when the table has none) are borrowed and must outlive the record.
    dbf_record(const std::vector<dbf_descriptor>& descriptors, std::string_view data, dbf_memo_file* memo);
    // The same with layouts already computed by the recordset (shared, not copied).
    dbf_record(std::shared_ptr<const std::vector<dbf_field_layout>> layouts, std::string_view data,
               dbf_memo_file* memo);
    ~dbf_record() override;

    // Refills the same field objects from the next record's bytes: the recordset reads
    // record after record without rebuilding the record.
    void decode(std::string_view data);

    // Fills a memo value: VT_EMPTY without memo file or for block 0, otherwise the memo's bytes
    // as a byte array for a binary column, or its text without trailing zero bytes.
    // A memo that cannot be read leaves the value VT_EMPTY and is noted in memo_failures():
    // the rest of the record is sound and is kept.
    void get_memo_field(udb_field& field, std::string_view bytes, bool field_is_binary = false);

    // The memos of the last decoded record that could not be read, its numbers too wide for
    // their column and its dates that name no real day.
    struct memo_failure {
        std::string field;
        std::string message;
    };
    const std::vector<memo_failure>& memo_failures() const { return memo_failures_; }

private:
    void build_fields(std::string_view data);
    // Decodes one non-memo field, noting a number its column cannot hold.
    void decode_field(dbf_field& field, std::string_view bytes);
    // Out of line, so that decode_field stays small enough to inline into the record loop.
    [[gnu::cold]] void note_overflow(const dbf_field& field, std::string_view bytes);
    [[gnu::cold]] void note_not_a_date(const dbf_field& field, std::string_view bytes);
    // Applies the _NullFlags bits of `data` to the decoded values.
    void apply_null_flags(std::string_view data);

    std::shared_ptr<const std::vector<dbf_field_layout>> layouts_;
    dbf_memo_file* memo_;
    std::string memo_text_;  // reused buffer for memo reads
    std::vector<memo_failure> memo_failures_;
    int null_flags_ = -1;  // layout index of the bitmap field, -1 for none
};

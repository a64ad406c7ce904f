#include "dbf/dbf_memo.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbf/dbf_exception.h"
#include "dbf/dbf_file_lookup.h"
#include "dbf/dbf_record.h"
#include "toolkit/tk_byte_scan.h"
#include "toolkit/tk_coding.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

using u64 = std::uint64_t;

// Terminator formats are scanned a chunk at a time: one read per byte would cost a system call
// per byte of text. Reading past the memo's end is harmless, the scan stops at the terminator.
constexpr u64 k_scan_chunk = 4096;
// The first read of a scan: one dBase III block, where a memo starts and most memos end.
constexpr u64 k_first_scan_chunk = 512;

u64 saturating_add(u64 a, u64 b) {
    return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b;
}

const std::uint8_t* bytes_of(std::string_view field) {
    return reinterpret_cast<const std::uint8_t*>(field.data());
}

// The C scan "%d": blanks and other white space skipped, an optional sign, then digits. At most
// ten digits fit the field, so the value cannot overflow 64 bits. Nothing scanned, or a
// negative number (no block has one), yields 0: no memo.
u64 scan_block_digits(std::string_view text) {
    // Most records have no memo and a field of blanks: skipped a word at a time.
    std::size_t i = tk_skip_blanks(text);
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t first_digit = i;
    u64 value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<u64>(text[i++] - '0');
    if (i == first_digit || (negative && value != 0)) {
        TK_TRACE(1, "Invalid MEMO block!");
        return 0;
    }
    return value;
}

[[noreturn]] void throw_corrupted() { throw dbf_exception(dbf_msg_memo_corrupted); }

}  // namespace

// --- dbf_memo_file ----------------------------------------------------------------------------

dbf_memo_file::dbf_memo_file(const std::string& file_name, std::uint8_t open_mode)
    : tk_stdio_file(file_name, open_mode) {}

dbf_memo_file::~dbf_memo_file() = default;

std::uint64_t dbf_memo_file::get_block_number(std::string_view field) {
    TK_TRACE(1, "dbf_memo_file::get_block_number");
    return scan_block_digits(field.substr(0, dbf_memo_block_digits));
}

void dbf_memo_file::write_memo(std::uint64_t block, std::string_view) {
    tk_trace(1, "dbf_memo_file::write_memo(%llu)", static_cast<unsigned long long>(block));
}

std::uint64_t dbf_memo_file::append_memo(std::string_view text) {
    if (text.empty()) return 0;
    const u64 block = next_free_;
    write_memo(block, text);
    // Only a format that stored the memo moves its next free block on.
    return next_free_ != block ? block : 0;
}

std::uint64_t dbf_memo_file::used_end(std::uint64_t start) {
    const u64 size = get_length();
    if (used_block_size_ == 0 || next_free_ == 0) return size;
    const u64 next_free_at = block_offset(next_free_, used_block_size_);
    return start < next_free_at ? std::min(size, next_free_at) : size;
}

void dbf_memo_file::throw_too_large() const {
    tk_trace(3, "MEMO longer than %llu bytes", static_cast<unsigned long long>(max_memo_length_));
    throw dbf_exception(std::string(dbf_msg_memo_too_large) + std::to_string(max_memo_length_) +
                        dbf_msg_memo_too_large_end);
}

std::uint64_t dbf_memo_file::check_block_start(std::uint64_t start) {
    const u64 length = get_length();
    if (start >= length) {
        tk_trace(3, "Reading MEMO out of range");
        throw dbf_exception(dbf_msg_memo_read_failed);
    }
    return length;
}

std::uint64_t dbf_memo_file::block_offset(std::uint64_t block, std::uint64_t block_size) {
    if (block_size != 0 && block > std::numeric_limits<u64>::max() / block_size) return std::numeric_limits<u64>::max();
    return block * block_size;
}

void dbf_memo_file::check_exact(std::uint64_t offset, std::uint64_t length) {
    // Checked before the text is sized: a damaged length must not allocate gigabytes.
    check_range(offset, length, get_length());
    const u64 end = used_end(offset);
    if (offset > end || length > end - offset) {
        tk_trace(3, "MEMO runs past the used area (ends at %llu)", static_cast<unsigned long long>(end));
        throw dbf_exception(dbf_msg_memo_read_failed);
    }
    if (length > max_memo_length_) throw_too_large();
}

void dbf_memo_file::read_exact(std::uint64_t offset, std::uint64_t length, std::string& text) {
    check_exact(offset, length);
    text.resize(static_cast<std::size_t>(length));
    get_at(offset, text.data(), length);
}

void dbf_memo_file::read_until(std::uint64_t offset, char terminator, std::string& text) {
    text.clear();
    // A memo without its terminator ends with the memos, not with whatever follows them.
    const u64 size = used_end(offset);
    char chunk[k_scan_chunk];
    // Most memos end inside their first block: a first read of one block copies a few hundred
    // bytes where a full chunk would copy 4 KiB for every memo of the table.
    u64 want = k_first_scan_chunk;
    while (offset < size) {
        const u64 n = std::min(want, size - offset);
        want = k_scan_chunk;
        get_at(offset, chunk, n);
        const void* end = std::memchr(chunk, terminator, static_cast<std::size_t>(n));
        // A read of zero bytes only is space nobody wrote (a hole of a sparse file, the rest
        // of a cut file): text memos hold no such run, and reading on could take gigabytes.
        if (end == nullptr && dbf_is_all_zero(std::string_view(chunk, static_cast<std::size_t>(n)))) return;
        if (end != nullptr) {
            text.append(chunk, static_cast<std::size_t>(static_cast<const char*>(end) - chunk));
            if (text.size() > max_memo_length_) throw_too_large();
            return;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > max_memo_length_) throw_too_large();
        offset += n;
    }
}

// --- old_memo_file ----------------------------------------------------------------------------

old_memo_file::old_memo_file(const std::string& file_name, std::uint8_t open_mode)
    : dbf_memo_file(file_name, open_mode) {
    tk_trace(2, "old_memo_file::ctor");
    used_block_size_ = dbf_dbt3_block_size;
    if (is_create()) {
        const std::uint8_t first_free[4] = {1, 0, 0, 0};
        put_at(dbf_dbt3_next_free, first_free, sizeof first_free);
        put_at(dbf_dbt3_version, &dbf_dbt3_version_value, 1);
        next_free_ = 1;
        return;
    }
    // A file too short for this number fails the read itself ("Error reading from file").
    next_free_ = read_u32(dbf_dbt3_next_free);
    tk_trace(2, "Next block=%llu", static_cast<unsigned long long>(next_free_));
    if (next_free_ == 0) throw dbf_exception(dbf_msg_memo_read_failed);
}

void old_memo_file::read_memo(std::uint64_t block, std::string& text) {
    TK_TRACE(1, "old_memo_file::read_memo(%llu)", static_cast<unsigned long long>(block));
    const u64 start = block_offset(block, dbf_dbt3_block_size);
    check_block_start(start);
    read_until(start, dbf_dbt3_terminator, text);
}

void old_memo_file::write_memo(std::uint64_t block, std::string_view text) {
    tk_trace(1, "old_memo_file::write_memo(%llu)", static_cast<unsigned long long>(block));
    if (text.empty()) return;
    // Block 0 is the header, and a block past the next free one would leave a gap of zeros
    // (or, for a damaged number, try to grow the file without bound).
    TK_ASSERT(block != 0 && block <= next_free_);
    // Two terminators, as dBase III writes them: readers that look for either form stop here
    // instead of running into the next memo.
    std::string stored(text);
    stored.append(2, dbf_dbt3_terminator);
    put_at(block * dbf_dbt3_block_size, stored.data(), stored.size());

    const u64 blocks = (stored.size() + dbf_dbt3_block_size - 1) / dbf_dbt3_block_size;
    if (block + blocks > next_free_) {
        TK_ASSERT(block + blocks <= std::numeric_limits<std::uint32_t>::max());
        next_free_ = block + blocks;
        const auto v = static_cast<std::uint32_t>(next_free_);
        std::uint8_t next[4];
        tk_encode_le32(next, v);
        put_at(dbf_dbt3_next_free, next, sizeof next);
    }
}

// --- dbt_memo_file ----------------------------------------------------------------------------

dbt_memo_file::dbt_memo_file(const std::string& file_name, std::uint8_t open_mode)
    : dbf_memo_file(file_name, open_mode) {
    tk_trace(2, "dbt_memo_file::ctor");
    if (get_length() < dbf_dbt4_header_size) throw_corrupted();
    get_at(0, header_, dbf_dbt4_header_size);
    block_size_ = tk_decode_le16(header_ + dbf_dbt4_block_size);
    if (block_size_ == 0) throw_corrupted();
    next_free_ = tk_decode_le32(header_ + dbf_dbt4_next_free);
    used_block_size_ = block_size_;
    tk_trace(2, "DBT block size=%llu", static_cast<unsigned long long>(block_size_));
}

void dbt_memo_file::read_memo(std::uint64_t block, std::string& text) {
    TK_TRACE(1, "dbt_memo_file::read_memo(%llu)", static_cast<unsigned long long>(block));
    const u64 start = block_offset(block, block_size_);
    check_block_start(saturating_add(start, dbf_dbt4_memo_length));
    const u64 length = read_u32(start + dbf_dbt4_memo_length);
    // The stored length counts the 8-byte block header; less than that is no memo a writer
    // could have made, and subtracting would wrap to a huge read.
    if (length < dbf_dbt4_memo_data) {
        tk_trace(3, "Invalid MEMO length=%llu", static_cast<unsigned long long>(length));
        throw dbf_exception(dbf_msg_memo_read_failed);
    }
    // The stored length decides: zero bytes inside the memo are data (pictures, documents).
    read_exact(start + dbf_dbt4_memo_data, length - dbf_dbt4_memo_data, text);
}

// --- fpt_memo_file ----------------------------------------------------------------------------

fpt_memo_file::fpt_memo_file(const std::string& file_name, std::uint8_t open_mode, int memo_kind)
    : dbf_memo_file(file_name, open_mode), memo_kind_(memo_kind) {
    tk_trace(2, "fpt_memo_file::ctor");
    if (get_length() < dbf_fpt_header_read) throw_corrupted();
    std::uint8_t header[dbf_fpt_header_read];
    get_at(0, header, sizeof header);
    next_free_ = tk_decode_be32(header + dbf_fpt_next_free);
    block_size_ = tk_decode_be16(header + dbf_fpt_block_size);
    if (block_size_ == 0) throw_corrupted();
    used_block_size_ = block_size_;
    tk_trace(2, "FPT block size=%llu", static_cast<unsigned long long>(block_size_));
}

std::uint64_t fpt_memo_file::get_block_number(std::string_view field) {
    TK_TRACE(1, "fpt_memo_file::get_block_number");
    // Visual FoxPro tables hold a binary number; so do the four-byte memo fields of a database
    // container, where ten digits could never fit and a digit scan would lose every memo.
    if (memo_kind_ == dbf_memo_visual_foxpro || field.size() == dbf_memo_binary_width) {
        if (field.size() < dbf_memo_binary_width) {
            TK_TRACE(1, "Invalid MEMO block!");
            return 0;
        }
        return tk_decode_le32(bytes_of(field));
    }
    return dbf_memo_file::get_block_number(field);
}

void fpt_memo_file::read_memo(std::uint64_t block, std::string& text) {
    TK_TRACE(1, "fpt_memo_file::read_memo(%llu)", static_cast<unsigned long long>(block));
    const u64 start = block_offset(block, block_size_);
    const u64 file_length = check_block_start(saturating_add(start, dbf_fpt_memo_length));
    // One read takes the block header and, for the usual short memo, all of its text: a second
    // system call per memo would double the reads of a table full of memos (and the column
    // scan at open reads every memo once more).
    std::uint8_t first[k_first_scan_chunk];
    const u64 n = std::min<u64>(sizeof first, file_length - start);  // start lies inside, as checked
    // Too short for the header: the header's own read fails as it always did.
    get_at(start, first, std::max<u64>(n, dbf_fpt_memo_data));
    block_type_ = std::int64_t(tk_decode_be32(first + dbf_fpt_memo_type));
    // The stored length decides: zero bytes inside the memo are data (pictures, documents).
    const u64 length = tk_decode_be32(first + dbf_fpt_memo_length);
    if (length <= n - dbf_fpt_memo_data) {
        check_exact(start + dbf_fpt_memo_data, length);
        text.assign(reinterpret_cast<const char*>(first) + dbf_fpt_memo_data, static_cast<std::size_t>(length));
        return;
    }
    read_exact(start + dbf_fpt_memo_data, length, text);
}

// --- smt_memo_file ----------------------------------------------------------------------------

smt_memo_file::smt_memo_file(const std::string& file_name, std::uint8_t open_mode)
    : dbf_memo_file(file_name, open_mode) {
    tk_trace(2, "smt_memo_file::ctor");
    if (get_length() < dbf_smt_header_size) throw_corrupted();
    get_at(0, header_, dbf_smt_header_size);
    block_size_ = tk_decode_le32(header_ + dbf_smt_block_size);
    // With a block size of 0 every block number would point at the header.
    if (block_size_ == 0) throw_corrupted();
}

std::uint64_t smt_memo_file::get_block_number(std::string_view field) {
    TK_TRACE(1, "smt_memo_file::get_block_number");
    if (field.size() < dbf_smt_field_width) {
        TK_TRACE(1, "Invalid MEMO block!");
        return 0;
    }
    if (field.substr(0, dbf_smt_field_width).find_first_not_of(' ') == std::string_view::npos) {
        TK_TRACE(1, "No MEMO block!");
        return 0;
    }
    return tk_decode_le32(bytes_of(field) + dbf_smt_field_block);
}

void smt_memo_file::read_memo(std::uint64_t block, std::string& text) {
    TK_TRACE(1, "smt_memo_file::read_memo(%llu)", static_cast<unsigned long long>(block));
    const u64 start = block_offset(block, block_size_);
    check_block_start(start);
    read_until(start, dbf_smt_terminator, text);
}

// --- lookup and factory -----------------------------------------------------------------------

std::uint64_t dbf_memo_header_need(int memo_kind) {
    switch (memo_kind) {
        case dbf_memo_dbase3: return dbf_dbt3_next_free + 4;
        case dbf_memo_dbase4: return dbf_dbt4_header_size;
        case dbf_memo_foxpro:
        case dbf_memo_visual_foxpro:
        case dbf_memo_database_container: return dbf_fpt_header_read;
        case dbf_memo_smt: return dbf_smt_header_size;
        default: return 0;
    }
}

std::string_view dbf_memo_extension(int memo_kind) {
    switch (memo_kind) {
        case dbf_memo_dbase3:
        case dbf_memo_dbase4: return "dbt";
        case dbf_memo_foxpro:
        case dbf_memo_visual_foxpro: return "fpt";
        case dbf_memo_database_container: return "dct";
        case dbf_memo_smt: return "smt";
        default: return "";
    }
}

std::string dbf_find_memo_file(const std::string& table_path, int memo_kind, const dbf_folder_listing* listing) {
    const std::string_view extension = dbf_memo_extension(memo_kind);
    if (extension.empty()) return {};
    return dbf_find_companion(table_path, std::string(extension), listing);
}

std::unique_ptr<dbf_memo_file> dbf_make_memo_file(const std::string& memo_path, int memo_kind,
                                                  std::uint8_t open_mode) {
    switch (memo_kind) {
        case dbf_memo_none: return nullptr;
        case dbf_memo_dbase3: return std::make_unique<old_memo_file>(memo_path, open_mode);
        case dbf_memo_dbase4: return std::make_unique<dbt_memo_file>(memo_path, open_mode);
        case dbf_memo_foxpro:
        case dbf_memo_visual_foxpro:
        case dbf_memo_database_container:
            return std::make_unique<fpt_memo_file>(memo_path, open_mode, memo_kind);
        case dbf_memo_smt: return std::make_unique<smt_memo_file>(memo_path, open_mode);
        default: TK_ASSERT(false && "unknown memo kind");
    }
    return nullptr;
}

std::unique_ptr<dbf_memo_file> dbf_open_memo_file(const std::string& table_path, int memo_kind,
                                                  std::uint8_t open_mode, const dbf_folder_listing* listing) {
    tk_trace(1, "dbf_open_memo_file(%s)", table_path.c_str());
    if (memo_kind == dbf_memo_none) return nullptr;
    const std::string memo_path = dbf_find_memo_file(table_path, memo_kind, listing);
    if (memo_path.empty()) throw dbf_no_memo_exception();
    // An empty or cut memo file holds no memo at all: the table is read as if it were missing,
    // rather than lost whole. Only reading: a writer would make the file anew.
    if (open_mode == tk_file_read) {
        // A memo file the user may not read costs the memos, not the table's other values.
        if (const int open_error = dbf_read_open_error(memo_path); open_error != 0)
            throw dbf_no_memo_exception("The memo file " + memo_path + " cannot be read (" +
                                        dbf_system_reason(open_error) + "); its memos are converted as NULL");
        tk_stdio_file probe(memo_path, tk_file_read);
        if (probe.get_length() < dbf_memo_header_need(memo_kind)) throw dbf_no_memo_exception(dbf_msg_memo_too_short);
    }
    return dbf_make_memo_file(memo_path, memo_kind, open_mode);
}

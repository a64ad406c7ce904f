#include "dbf/dbf_recordset.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dbf/dbf_dbase7.h"
#include "dbf/dbf_exception.h"
#include "dbf/dbf_memo.h"
#include "toolkit/tk_coding.h"
#include "toolkit/tk_trace.h"

namespace {

constexpr const char* msg_not_dbf = "File does not comply with DBF format";

// How many bytes of consecutive records one file read fetches at most.
constexpr std::uint64_t window_bytes = 64 * 1024;

template <class T>
void put_le(std::string& rec, std::size_t pos, std::size_t room, T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);  // the format is little-endian, as is every supported host
    std::memcpy(rec.data() + pos, b, std::min(room, sizeof v));
}

// How a text that is wider than its field is written.
enum class overflow { cut, stars };

// Places `text` in a field of `width` bytes, on the left (C) or on the right (everything else),
// blanks around it. A number that does not fit is written as asterisks, the format's own
// overflow mark, rather than as digits that would read back as another number.
void place_text(std::string& rec, std::size_t pos, std::size_t width, std::string_view text, bool left,
                overflow on_overflow) {
    std::memset(rec.data() + pos, ' ', width);
    if (text.size() > width) {
        if (on_overflow == overflow::stars) std::memset(rec.data() + pos, '*', width);
        else std::memcpy(rec.data() + pos, text.data(), width);
    } else if (left) {
        std::memcpy(rec.data() + pos, text.data(), text.size());
    } else {
        std::memcpy(rec.data() + pos + width - text.size(), text.data(), text.size());
    }
}

// The text of a numeric value for an N or F field of `decimals` places: floats in fixed
// notation (their exponent form would not survive the field), everything else as it prints.
// The point is "." whatever the process locale.
std::string number_text(const ole_variant& v, unsigned decimals) {
    switch (v.get_vt()) {
    case VT_R4:
    case VT_R8: {
        const double x = v.to_double();
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, int(decimals));
        if (r.ec != std::errc() || !std::isfinite(x)) return std::string();
        return std::string(buf, r.ptr);
    }
    default:
        return v.to_string();
    }
}

// A table or memo file cut short fails its reads in the file layer, with the level of a failed
// operation. For whoever opens the table that is damage like any other, so it leaves the open
// as a dbf_exception the conversion reports before going on with the next table, the same way
// a record that cannot be read does. Internal errors stay what they are.
dbf_exception as_damage(const tk_exception& error) { return dbf_exception(error.message, 0); }

}  // namespace

dbf_recordset::dbf_recordset(const std::string& path, std::int32_t open_mode, dbf_open_warning on_warning,
                             std::uint64_t max_memo_length, std::shared_ptr<const dbf_folder_listing> folder_listing)
    : udb_recordset(std::filesystem::path(path).stem().string()),
      path_(path),
      open_mode_(open_mode),
      on_warning_(std::move(on_warning)),
      folder_listing_(std::move(folder_listing)),
      max_memo_length_(max_memo_length) {
    tk_trace(2, "dbf_recordset::ctor(%s)", path.c_str());
    const bool reads_header = open_mode == udb_open_read || open_mode == udb_open_append;
    file_ = std::make_unique<tk_stdio_file>(path, open_mode == udb_open_read ? tk_file_read : tk_file_write);
    if (!reads_header) return;

    try {
        const std::uint64_t file_size = file_->get_length();
        if (file_size < dbf_header_size) {
            tk_trace(3, "File is too small");
            throw dbf_exception(msg_not_dbf);
        }
        file_->get_at(0, header_.data(), header_.size());
        check_header();
        init_schema();
        if (open_mode == udb_open_read) {
            salvage_header();
            keep_whole_records();
        }
    } catch (const dbf_exception&) {
        throw;
    } catch (const tk_exception& e) {
        if (e.level == tk_level_internal) throw;
        throw as_damage(e);
    }
    const int memo_kind = get_memo_type();
    init_memo_file(memo_kind);
    record_count_ = header_record_count();
    if (open_mode == udb_open_read && memo_) classify_memo_columns(memo_kind);
    if (open_mode == udb_open_read) init_null_flags();
}

dbf_recordset::~dbf_recordset() {
    // The record borrows the memo file and the descriptors: it goes first.
    record_.reset();
    memo_.reset();
    descriptors_.clear();
    file_.reset();
    tk_trace(2, "dbf_recordset::dtor");
}

std::uint32_t dbf_recordset::header_record_count() const { return tk_decode_le32(&header_[dbf_hdr_record_count]); }
std::uint16_t dbf_recordset::header_length() const { return tk_decode_le16(&header_[dbf_hdr_header_length]); }
std::uint16_t dbf_recordset::record_length() const { return tk_decode_le16(&header_[dbf_hdr_record_length]); }

void dbf_recordset::check_header() {
    if (record_length() < dbf_min_record_length || header_record_count() >= dbf_max_record_count) {
        tk_trace(3, "Invalid DBF header");
        throw dbf_exception(msg_not_dbf);
    }
    // 64-bit: 2^31 records of 65535 bytes cannot overflow it.
    const std::uint64_t needed =
        std::uint64_t(header_length()) + std::uint64_t(record_length()) * header_record_count();
    // A table cut short is still read up to its last whole record (keep_whole_records), as long
    // as its header and field list are all there. Writing needs the records the header counts.
    const std::uint64_t size = file_->get_length();
    if (size < needed && (open_mode_ != udb_open_read || size < header_length())) {
        tk_trace(3, "Invalid file size");
        throw dbf_exception(msg_not_dbf);
    }
}

void dbf_recordset::keep_whole_records() {
    const std::uint64_t size = file_->get_length();
    const std::uint64_t count = header_record_count();
    const std::uint64_t length = record_length();
    const std::uint64_t start = header_length();
    if (size >= start + count * length) return;
    tk_trace(3, "Invalid file size");
    const std::uint64_t room = size > start ? size - start : 0;
    const std::uint64_t whole = room / length;
    std::uint64_t cut = room % length;
    // An end mark right after the last whole record is no part of a record.
    if (cut == 1 && file_->read_u8(start + whole * length) == dbf_end_of_file_mark) cut = 0;
    const std::uint64_t missing = count - whole;
    std::string text = "The file is cut short: the header counts " + std::to_string(count) +
                       " records, the file holds " + std::to_string(whole) + " whole ones";
    if (cut > 0)
        text += " and " + std::to_string(cut) + " of the " + std::to_string(length) + " bytes of record #" +
                std::to_string(whole + 1) + ", which is not converted";
    text += "; " + std::to_string(missing) + (missing == 1 ? " record is" : " records are") + " missing";
    tk_encode_le32(&header_[dbf_hdr_record_count], std::uint32_t(whole));
    warn(text);
}

void dbf_recordset::init_schema() {
    tk_trace(1, "dbf_recordset::init_schema");
    tk_trace(2, "dbf file is not FoxPro 3.0");
    tk_trace(2, "DATA OFFSET=%d, sizeof(dbf_header)=%d, sizeof(dbf_field_descriptor)=%d", int(header_length()),
             int(dbf_header_size), int(dbf_descriptor_size));
    if (dbf7_is_dbase7(version())) {
        init_dbase7_schema();
        return;
    }
    // A header length below the fixed header leaves no room for descriptors at all.
    const std::uint32_t n =
        header_length() > dbf_header_size ? (header_length() - dbf_header_size) / dbf_descriptor_size : 0;
    tk_trace(2, "Table has %d fields", int(n));
    descriptors_.clear();
    schema_.clear();
    terminator_at_ = 0;
    const std::uint64_t file_size = file_->get_length();
    for (std::uint32_t i = 0; i <= n; ++i) {
        const std::uint64_t at = dbf_header_size + std::uint64_t(dbf_descriptor_size) * i;
        // One look past the descriptors the header length makes room for: a header length
        // that is too short still shows where the field list really ends.
        if (at >= file_size) break;
        if (file_->read_u8(at) == dbf_descriptor_terminator) {
            terminator_at_ = at;
            break;
        }
        if (i == n) break;
        dbf_descriptor d;
        file_->get_at(at, d.data(), d.size());
        descriptors_.push_back(d);
        const dbf_field_type t = dbf_map_type(d);
        const std::string name = dbf_descriptor_name(d);
        tk_trace(2, "Got field: %s, type=%c, size=%d, nullable='%s'", name.c_str(), char(d[dbf_fd_type]),
                 int(t.size), (d[dbf_fd_flags] & dbf_field_flag_nullable) ? "yes" : "no");
        if (t.vartype == VT_DECIMAL)
            tk_trace(2, "Got VT_DECIMAL(%d,%d)", int(d[dbf_fd_length]), int(d[dbf_fd_decimals]));
        schema_.add_field(t_ftd(t.size, name, t.vartype, false, false, ole_variant(), t.flags));
    }
    auto layouts = std::make_shared<std::vector<dbf_field_layout>>(make_layouts(record_length()));
    if (is_visual_foxpro()) {
        // Character fields Visual FoxPro flags binary hold bytes no code page applies to.
        for (std::size_t i = 0; i < layouts->size(); ++i) {
            dbf_field_layout& l = (*layouts)[i];
            if ((l.letter == dbf_type_char || l.letter == dbf_type_varchar) && !l.type.is_memo &&
                (descriptors_[i][dbf_fd_flags] & dbf_field_flag_binary)) {
                l.type.vartype = VT_BLOB;
                schema_[i].vartype = VT_BLOB;
            }
        }
    }
    layouts_ = std::move(layouts);
    if (!layouts_->empty()) {
        const dbf_field_layout& last = layouts_->back();
        if (std::uint64_t(last.offset) + last.type.width > record_length())
            tk_trace(3, "Fields run past the record length %d; their bytes outside the record read as absent",
                     int(record_length()));
    }
}

void dbf_recordset::init_dbase7_schema() {
    dbf7_field_list list = dbf7_read_fields(*file_, header_length());
    descriptors_ = std::move(list.descriptors);
    dbase7_names_ = std::move(list.names);
    terminator_at_ = list.terminator_at;
    driver_name_ = dbf7_read_driver_name(*file_);
    layouts_ = std::make_shared<const std::vector<dbf_field_layout>>(make_layouts(record_length()));
    for (const dbf_field_layout& l : *layouts_) {
        tk_trace(2, "Got field: %s, type=%c, size=%d", l.name.c_str(), l.letter, int(l.type.size));
        // An autoincrement field is an integer column of its stored values, not AUTO_INCREMENT:
        // the server would replace a stored 0 with its own next value.
        schema_.add_field(t_ftd(l.type.size, l.name, l.type.vartype, false, false, ole_variant(), l.type.flags));
    }
}

std::vector<dbf_field_layout> dbf_recordset::make_layouts(std::uint32_t length) const {
    std::vector<dbf_field_layout> layouts = dbf_layout_fields(descriptors_, length);
    if (dbf7_is_dbase7(version())) dbf7_adapt_layouts(layouts, descriptors_, dbase7_names_);
    return layouts;
}

void dbf_recordset::warn(const std::string& text) { warn(dbf_exception(text)); }

void dbf_recordset::warn(const dbf_exception& warning) {
    tk_trace(3, "%s: %s", path_.c_str(), warning.what());
    if (on_warning_) on_warning_(path_, warning);
}

void dbf_recordset::salvage_header() {
    if (layouts_->empty()) return;
    const std::uint64_t size = file_->get_length();
    const std::uint64_t count = header_record_count();
    // The records a data offset and record length leave room for, an end mark allowed.
    const auto fits = [&](std::uint64_t offset, std::uint64_t length) {
        return size >= offset && (size - offset == count * length || size - offset == count * length + 1);
    };

    std::uint64_t sum = dbf_rec_first_field;
    for (const auto& l : *layouts_) sum += l.type.width;
    if (count > 0 && sum != record_length() && sum <= UINT16_MAX && fits(header_length(), sum)) {
        warn("The record length " + std::to_string(record_length()) + " disagrees with the fields' total " +
             std::to_string(sum) + "; the file size agrees with the fields, so their total is used");
        tk_encode_le16(&header_[dbf_hdr_record_length], std::uint16_t(sum));
        layouts_ = std::make_shared<const std::vector<dbf_field_layout>>(make_layouts(record_length()));
    }

    if (count > 0 && terminator_at_ != 0 && !fits(header_length(), record_length())) {
        // The records end at the end of the file, before the end mark when the last byte is one;
        // counted back from there they start after the terminator, at most past the Visual
        // FoxPro area. A start is only believed where the first and the last record begin with
        // a deletion flag: a start one byte off would read every field shifted. Right after the
        // terminator or the area is where writers put them; anywhere else only when the
        // header's own start holds no record either.
        const auto is_flag = [&](std::uint64_t at) {
            if (at >= size) return false;
            const std::uint8_t flag = file_->read_u8(at);
            return flag == std::uint8_t(dbf_deleted_mark) || flag == std::uint8_t(dbf_not_deleted_mark);
        };
        const std::uint64_t span = count * record_length();
        const bool end_mark = size > 0 && file_->read_u8(size - 1) == dbf_end_of_file_mark;
        const std::uint64_t ends[] = {end_mark ? size - 1 : size, end_mark ? size : size - 1};
        const bool header_start_holds_records = is_flag(header_length());
        for (const std::uint64_t end : ends) {
            if (end < span) continue;
            const std::uint64_t offset = end - span;
            const bool usual = offset == terminator_at_ + 1 || offset == terminator_at_ + 1 + dbf_vfp_backlink_size;
            if (offset <= terminator_at_ || offset > terminator_at_ + 1 + dbf_vfp_backlink_size ||
                offset == header_length() || offset > UINT16_MAX || (!usual && header_start_holds_records) ||
                !is_flag(offset) || !is_flag(offset + span - record_length()))
                continue;
            warn("The header length " + std::to_string(header_length()) +
                 " does not match the field list; the records start at " + std::to_string(offset));
            tk_encode_le16(&header_[dbf_hdr_header_length], std::uint16_t(offset));
            break;
        }
    }

    // Complete records after the counted ones: kept when they begin like records do.
    std::uint64_t complete = count;
    const std::uint64_t length = record_length();
    for (;;) {
        const std::uint64_t at = header_length() + complete * length;
        if (complete + 1 >= dbf_max_record_count || at + length > size) break;
        const std::uint8_t flag = file_->read_u8(at + dbf_rec_deleted_flag);
        if (flag != std::uint8_t(dbf_deleted_mark) && flag != std::uint8_t(dbf_not_deleted_mark)) break;
        ++complete;
    }
    if (complete > count) {
        warn("The header counts " + std::to_string(count) + " records, the file holds " + std::to_string(complete) +
             "; all are converted");
        tk_encode_le32(&header_[dbf_hdr_record_count], std::uint32_t(complete));
    }
}

void dbf_recordset::classify_memo_columns(int memo_kind) {
    // dBase III and SMT memos end at a terminator byte, so they cannot hold arbitrary bytes.
    if (memo_kind != dbf_memo_dbase4 && memo_kind != dbf_memo_foxpro && memo_kind != dbf_memo_visual_foxpro &&
        memo_kind != dbf_memo_database_container)
        return;
    std::vector<std::size_t> undecided;
    std::vector<bool> binary(layouts_->size(), false);
    for (std::size_t i = 0; i < layouts_->size(); ++i) {
        const dbf_field_layout& l = (*layouts_)[i];
        if (!l.type.is_memo || l.letter != dbf_type_memo) continue;
        if (is_visual_foxpro() && (descriptors_[i][dbf_fd_flags] & dbf_field_flag_binary))
            binary[i] = true;
        else
            undecided.push_back(i);
    }
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t memos_read = 0;
    std::string data;
    for (std::uint32_t r = 0; r < record_count_ && !undecided.empty(); ++r) {
        cursor_ = r;
        const std::string_view record = record_bytes();
        for (std::size_t k = 0; k < undecided.size();) {
            const dbf_field_layout& l = (*layouts_)[undecided[k]];
            bool is_binary = false;
            try {
                const std::string_view field = l.offset < record.size() ? record.substr(l.offset, l.available) : "";
                const std::uint64_t block = memo_->get_block_number(field);
                if (block != 0) {
                    memo_->read_memo(block, data);
                    ++memos_read;
                    // Zero bytes at the end are the last block's padding; one before them is data.
                    const std::size_t end = data.find_last_not_of('\0');
                    is_binary = memo_->last_block_type() == dbf_fpt_type_picture ||
                                (end != std::string::npos && data.find('\0') < end);
                }
            } catch (const tk_exception& e) {
                if (e.level >= tk_level_internal) throw;
                // An unreadable memo tells nothing about its column; reading reports it.
            }
            if (is_binary) {
                binary[undecided[k]] = true;
                undecided.erase(undecided.begin() + std::ptrdiff_t(k));
            } else {
                ++k;
            }
        }
    }
    cursor_ = 0;
    window_count_ = 0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    tk_trace(2, "Memo columns classified: %llu memos read in %.1f ms", static_cast<unsigned long long>(memos_read), ms);

    auto layouts = std::make_shared<std::vector<dbf_field_layout>>(*layouts_);
    for (std::size_t i = 0; i < binary.size(); ++i) {
        if (!binary[i]) continue;
        tk_trace(2, "Memo column %s holds binary data", (*layouts)[i].name.c_str());
        (*layouts)[i].type.vartype = VT_BLOB;
        schema_[i].vartype = VT_BLOB;
    }
    layouts_ = std::move(layouts);
    record_.reset();  // built on the old layouts
}

bool dbf_recordset::is_visual_foxpro() const {
    return version() == dbf_ver_visual_foxpro || version() == dbf_ver_visual_foxpro_autoinc ||
           version() == dbf_ver_visual_foxpro_varchar;
}

void dbf_recordset::init_null_flags() {
    if (!is_visual_foxpro()) return;
    auto layouts = std::make_shared<std::vector<dbf_field_layout>>(dbf_layout_fields(descriptors_, record_length(), true));
    const int flags_index = dbf_null_flags_index(*layouts);
    if (flags_index < 0) return;
    // The layouts may already carry what the memo scan found.
    for (std::size_t i = 0; i < layouts->size(); ++i) (*layouts)[i].type = (*layouts_)[i].type;
    dbf_field_layout& flags = (*layouts)[std::size_t(flags_index)];
    for (std::uint32_t r = 0; r < record_count_ && !flags.blank_is_padding; ++r) {
        cursor_ = r;
        const std::string_view record = record_bytes();
        if (flags.offset + flags.available > record.size()) break;
        const std::string_view bitmap = record.substr(flags.offset, flags.available);
        for (const auto& l : *layouts) {
            const int b = l.null_bit;
            if (b < 0 || std::size_t(b) / 8 >= bitmap.size() || std::uint8_t(bitmap[std::size_t(b) / 8]) != dbf_blank ||
                (dbf_blank >> (b % 8) & 1) == 0 || l.offset + l.available > record.size())
                continue;
            const std::string_view bytes = record.substr(l.offset, l.available);
            if (bytes.find_first_not_of(std::string_view("\0 ", 2)) != std::string_view::npos) {
                tk_trace(2, "_NullFlags padded with blanks: a blank byte is no bitmap");
                flags.blank_is_padding = true;
                break;
            }
        }
    }
    cursor_ = 0;
    window_count_ = 0;
    // The bitmap is no column: the schema loses it, the records skip it.
    schema_.clear();
    for (std::size_t i = 0; i < layouts->size(); ++i) {
        const dbf_field_layout& l = (*layouts)[i];
        if (l.hidden) continue;
        schema_.add_field(t_ftd(l.type.size, l.name, l.type.vartype, false, false, ole_variant(), l.type.flags));
    }
    layouts_ = std::move(layouts);
    record_.reset();
}

int dbf_recordset::get_memo_type() const {
    tk_trace(1, "dbf_recordset::get_memo_type");
    switch (version()) {
    case dbf_ver_visual_foxpro:
    case dbf_ver_visual_foxpro_autoinc:
    case dbf_ver_visual_foxpro_varchar: {
        tk_trace(2, "MEMO TYPE=Visual FoxPro 3.0");
        const std::uint8_t flags = header_[dbf_hdr_table_flags];
        if (flags & dbf_table_flag_has_memo)
            return (flags & dbf_table_flag_database_container) ? dbf_memo_database_container : dbf_memo_visual_foxpro;
        tk_trace(2, "MEMO TYPE=NO MEMO");
        return dbf_memo_none;
    }
    case dbf_ver_dbase4_memo_a:
    case dbf_ver_dbase4_memo_b:
    case dbf_ver_dbase4_memo_c:
    case dbf_ver_dbase7_memo:  // its "dbt" has the dBase IV form
        tk_trace(2, "MEMO TYPE=DBASE IV");
        return dbf_memo_dbase4;
    case dbf_ver_dbase3_memo:
        tk_trace(2, "MEMO TYPE=OLD (FoxBASE/dBASE III)");
        return dbf_memo_dbase3;
    case dbf_ver_smt:
        tk_trace(2, "MEMO TYPE=SMT");
        return dbf_memo_smt;
    case dbf_ver_foxpro_memo:
        tk_trace(2, "MEMO TYPE=FPT");
        return dbf_memo_foxpro;
    default:
        tk_trace(2, "MEMO TYPE=NO MEMO");
        return dbf_memo_none;
    }
}

void dbf_recordset::init_memo_file(int memo_kind) {
    tk_trace(1, "dbf_recordset::init_memo_file");
    memo_.reset();
    if (memo_kind == dbf_memo_none) return;
    try {
        // Appending may add memos, so the memo file is then opened for writing too.
        memo_ = dbf_open_memo_file(path_, memo_kind, open_mode_ == udb_open_append ? tk_file_write : tk_file_read,
                                   folder_listing_.get());
        memo_->set_max_memo_length(max_memo_length_);
    } catch (const dbf_no_memo_exception& e) {
        tk_trace(3, "%s: %s", e.what(), path_.c_str());
        // The handler may throw to abort; when it returns, the table is read without memos.
        if (on_warning_) on_warning_(path_, e);
    } catch (const dbf_exception&) {
        throw;
    } catch (const tk_exception& e) {
        if (e.level == tk_level_internal) throw;
        throw as_damage(e);
    }
    // The record, if any, still points at the old memo file.
    record_.reset();
}

std::string_view dbf_recordset::record_bytes() {
    const std::uint32_t length = record_length();
    if (window_count_ == 0 || cursor_ < window_first_ || cursor_ - window_first_ >= window_count_) {
        window_count_ = 0;
        // Within the records the header declares (the file was checked to hold them all),
        // read ahead a window; a record beyond them is read alone, and may well fail.
        std::uint32_t count = 1;
        if (cursor_ < header_record_count() && length > 0)
            count = std::uint32_t(std::min<std::uint64_t>(std::max<std::uint32_t>(1, window_bytes / length),
                                                          header_record_count() - cursor_));
        const std::uint64_t size = std::uint64_t(count) * length;
        if (!window_ || window_capacity_ != size) {
            window_ = std::make_unique<char[]>(size);
            window_capacity_ = size;
        }
        file_->get_at(std::uint64_t(header_length()) + std::uint64_t(cursor_) * length, window_.get(), size);
        window_first_ = cursor_;
        window_count_ = count;
    }
    return std::string_view(window_.get() + std::uint64_t(cursor_ - window_first_) * length, length);
}

udb_record* dbf_recordset::get_item() {
    if (tk_trace_on()) tk_trace(1, "dbf_recordset::get_item");
    try {
        const std::string_view data = record_bytes();
        // Counted once per slot, however often the caller moves back over it.
        const bool first_look = cursor_ >= zero_seen_up_to_;
        if (first_look) zero_seen_up_to_ = cursor_ + 1;
        // Not even the deletion flag, which every writer sets to a blank or an asterisk: no
        // record. A zero flag alone does not make one; some writers leave it so.
        if (dbf_is_all_zero(data)) {
            if (first_look) ++zero_records_;
            return nullptr;
        }
        if (!layouts_) layouts_ = std::make_shared<const std::vector<dbf_field_layout>>();
        if (record_)
            record_->decode(data);
        else
            record_ = std::make_unique<dbf_record>(layouts_, data, memo_.get());
        for (const auto& failure : record_->memo_failures())
            warn(dbf_field_warning(std::uint64_t(cursor_) + 1, failure.field, failure.message));
        return record_.get();
    } catch (const tk_exception& e) {
        // A failed record leaves the table open: the caller may report it and read the next.
        throw dbf_exception(e.what(), 0);
    }
}

bool dbf_recordset::is_eof() {
    if (cursor_ < record_count_) return false;
    if (zero_records_ > 0 && !zero_reported_) {
        zero_reported_ = true;
        warn(std::to_string(zero_records_) + (zero_records_ == 1 ? " record holds" : " records hold") +
             " only zero bytes and " + (zero_records_ == 1 ? "was" : "were") + " not converted");
    }
    return true;
}
void dbf_recordset::move_next() {
    if (cursor_ < UINT32_MAX) ++cursor_;
}
void dbf_recordset::move_prev() {
    if (cursor_ > 0) --cursor_;
}
void dbf_recordset::move_first() { cursor_ = 0; }

std::uint64_t dbf_recordset::write_memo_value(const ole_variant& value) {
    if (value.is_empty()) return 0;  // no memo
    if (!memo_) throw dbf_exception(dbf_no_memo_exception().what());
    const std::string text = value.to_string();
    const std::uint64_t block = memo_->append_memo(text);
    // Only the dBase III format stores memos; elsewhere the text would be lost without a word.
    if (block == 0 && !text.empty()) throw dbf_exception(tk_msg_write_error);
    return block;
}

void dbf_recordset::append_record(const udb_record& record) {
    tk_trace(1, "dbf_recordset::append_record");
    if (!file_ || !file_->is_writable()) throw tk_mail_assertion(__FILE__, __LINE__);
    const std::uint32_t length = record_length();
    if (length < dbf_min_record_length) throw tk_mail_assertion(__FILE__, __LINE__);
    if (!layouts_) layouts_ = std::make_shared<const std::vector<dbf_field_layout>>(make_layouts(length));
    std::string rec(length, ' ');
    rec[dbf_rec_deleted_flag] = record.is_deleted() ? dbf_deleted_mark : dbf_not_deleted_mark;

    const std::size_t n = std::min(layouts_->size(), record.size());
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        const dbf_field_layout& l = (*layouts_)[i];
        const ole_variant& v = record[i];
        const std::size_t pos = l.offset;
        const std::size_t room = l.available;
        if (room == 0) continue;
        if (l.dbase7 && dbf7_encode(l.letter, v, rec.data() + pos, room)) continue;
        switch (l.letter) {
        case dbf_type_double:
            std::memset(rec.data() + pos, 0, room);
            put_le(rec, pos, room, v.to_double());
            break;
        case dbf_type_integer:
            std::memset(rec.data() + pos, 0, room);
            put_le(rec, pos, room, std::int32_t(v.to_long()));
            break;
        case dbf_type_currency: {
            // Stored binary like the reader expects, not as text.
            std::memset(rec.data() + pos, 0, room);
            std::int64_t amount = 0;
            if (v.get_vt() == VT_CY) amount = v.get_cy().amount;
            else if (!v.is_empty()) amount = std::llround(v.to_double() * double(ole_currency::scale));
            put_le(rec, pos, room, amount);
            break;
        }
        case dbf_type_logical:
            rec[pos] = v.to_bool() ? 'T' : 'F';
            break;
        case dbf_type_datetime: {
            std::memset(rec.data() + pos, 0, room);
            if (v.get_vt() == VT_DATE) {
                const ole_systemtime& st = v.get_systemtime();
                put_le(rec, pos, room, std::int32_t(dbf_julian_day(st.year, st.month, st.day)));
                const std::int32_t ms = std::int32_t(st.hour * 3600 + st.minute * 60 + st.second) * 1000;
                if (room >= dbf_size_datetime) put_le(rec, pos + 4, room - 4, ms);
            }
            break;
        }
        case dbf_type_date: {
            text = v.to_string();
            text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
            place_text(rec, pos, room, text, true, overflow::cut);
            break;
        }
        case dbf_type_memo:
        case dbf_type_general: {
            const std::uint64_t block = write_memo_value(v);
            if (room == dbf_memo_binary_width) {
                // Four-byte memo fields hold the number in binary.
                put_le(rec, pos, room, std::uint32_t(block));
                break;
            }
            text = block == 0 ? std::string() : std::to_string(block);
            // A block number cut or starred would point at another memo or at none.
            if (text.size() > room) throw dbf_exception(tk_msg_write_error);
            place_text(rec, pos, room, text, false, overflow::cut);
            break;
        }
        case dbf_type_char:
            place_text(rec, pos, room, v.to_string(), true, overflow::cut);
            break;
        case dbf_type_numeric:
        case dbf_type_float:
            place_text(rec, pos, room, number_text(v, descriptors_[i][dbf_fd_decimals]), false, overflow::stars);
            break;
        default:
            place_text(rec, pos, room, v.to_string(), false, overflow::cut);
            break;
        }
    }

    const std::uint32_t count = header_record_count();
    if (count + 1 >= dbf_max_record_count) throw dbf_exception(msg_not_dbf);
    const std::uint64_t offset = std::uint64_t(header_length()) + std::uint64_t(count) * length;
    file_->put_at(offset, rec.data(), rec.size());
    // Keep the end mark after the last record, as the format's writers do.
    const char end_mark = char(dbf_end_of_file_mark);
    file_->put_at(offset + rec.size(), &end_mark, 1);
    tk_encode_le32(&header_[dbf_hdr_record_count], count + 1);
    file_->put_at(dbf_hdr_record_count, &header_[dbf_hdr_record_count], 4);
    record_count_ = count + 1;
    window_count_ = 0;  // the bytes read ahead may be stale now
}

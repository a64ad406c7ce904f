/*
 * Describes table columns and rows for the conversion. t_ftd holds one column's type, width and
 * flags. udb_schema keeps an ordered list of column descriptors that it either owns or borrows.
 * udb_field is a named value of one column, and udb_record owns one udb_field per column.
 * conform_to decides, column by column and by position, whether source rows may go into an
 * existing destination table; name lookups return the first match under udb_names_equal.
 */
#include "udb/udb_schema.h"

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

// A date with time written as text ("YYYY-MM-DD hh:mm:ss") is exactly this long, so a text
// column of this width and a date column hold the same values.
constexpr std::uint32_t date_time_text_size = 19;

bool is_binary(ole_vartype vt) { return vt == VT_BLOB || vt == VT_BLOB_OBJECT || vt == VT_UI1_ARRAY; }

bool is_decimal_or_currency(ole_vartype vt) { return vt == VT_DECIMAL || vt == VT_CY; }

bool is_pair(ole_vartype a, ole_vartype b, ole_vartype x, ole_vartype y) {
    return (a == x && b == y) || (a == y && b == x);
}

}  // namespace

t_ftd::t_ftd(std::uint32_t size, std::string name, std::uint16_t vartype, bool b_not_null, bool b_auto_increment,
             ole_variant default_value, std::int32_t flags)
    : size(size),
      name(std::move(name)),
      vartype(vartype),
      b_auto_increment(b_auto_increment),
      b_not_null(b_not_null),
      default_value(std::move(default_value)),
      flags(flags) {
    tk_trace(1, "Got field '%s', vartype=%d, size=%d, b_not_null=%d", this->name.c_str(), this->vartype,
             static_cast<int>(this->size), this->b_not_null ? 1 : 0);
}

bool t_ftd::operator==(const t_ftd& other) const {
    tk_trace(1, "t_ftd::operator ==");
    // VT_DECIMAL and VT_CY count as one type, so a currency column equals a decimal one.
    const bool same_type =
        vartype == other.vartype || (is_decimal_or_currency(vartype) && is_decimal_or_currency(other.vartype));
    if (!same_type)
        return false;
    // Width matters only for VT_BSTR: two VT_I4 columns of sizes 4 and 8 are equal, two VT_BSTR
    // columns of sizes 10 and 20 are not.
    return vartype != VT_BSTR || size == other.size;
}

bool t_ftd::conform_to(const t_ftd& dest) const {
    tk_trace(1, "t_ftd::conform_to");
    const ole_vartype s = vartype;
    const ole_vartype d = dest.vartype;
    if (*this == dest)
        return true;
    // A destination size of 0 passes this width check, as does any size above the source's: text
    // of 20 into text of 30 conforms, text of 30 into text of 20 does not by this rule.
    if (dest.size == 0 || dest.size > size) {
        if (s == VT_BSTR && (d == VT_BSTR || is_binary(d)))
            return true;
        if (is_binary(s) && d == VT_BSTR)
            return true;
    }
    // Every numeric source, VT_BOOL, decimal and currency included, fits VT_R8; VT_R4 takes every
    // numeric source but VT_R8.
    if (is_numeric(s) && d == VT_R8)
        return true;
    if (is_numeric(s) && s != VT_R8 && d == VT_R4)
        return true;
    // These two pairs conform in either direction, from VT_R4 to currency or decimal and back.
    if (is_pair(s, d, VT_R4, VT_CY) || is_pair(s, d, VT_R4, VT_DECIMAL))
        return true;
    if (s == VT_BOOL && (d == VT_I1 || d == VT_I2))
        return true;
    if ((s == VT_I1 || s == VT_UI1) && d == VT_I2)
        return true;
    if ((s == VT_I1 || s == VT_UI1 || s == VT_I2 || s == VT_UI2) && d == VT_I4)
        return true;
    // Any integer type, VT_BOOL included, goes into VT_UI8; VT_I8 takes every integer type except
    // VT_UI8.
    if (is_integer(s) && s != VT_UI8 && d == VT_I8)
        return true;
    if (is_integer(s) && d == VT_UI8)
        return true;
    // Dates and text of exactly 19 characters convert either way; a VT_DATE source into VT_BSTR of
    // size 20 matches no rule and fails.
    if (d == VT_BSTR && dest.size == date_time_text_size && s == VT_DATE)
        return true;
    if (s == VT_BSTR && size == date_time_text_size && d == VT_DATE)
        return true;
    return false;
}

bool is_integer(std::uint16_t vt) noexcept {
    switch (vt) {
    case VT_BOOL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

bool is_numeric(std::uint16_t vt) noexcept {
    return is_integer(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_DECIMAL || vt == VT_CY;
}

bool is_quoted_type(std::uint16_t vt) noexcept { return vt == VT_BSTR || vt == VT_DATE; }

// With b_owns_fields the schema deletes its descriptors in clear and the destructor; without it,
// the schema only points at descriptors the caller keeps alive longer than the schema.
udb_schema::udb_schema(bool b_owns_fields) : b_owns_fields_(b_owns_fields) {}

udb_schema::~udb_schema() { clear(); }

udb_schema::udb_schema(const udb_schema& other) : b_owns_fields_(other.b_owns_fields_) {
    fields_.reserve(other.fields_.size());
    // An owning copy makes a new descriptor per column; a borrowing copy shares the original's
    // pointers.
    for (t_ftd* ftd : other.fields_) {
        if (b_owns_fields_)
            add_field(*ftd);
        else
            fields_.push_back(ftd);
    }
}

udb_schema& udb_schema::operator=(const udb_schema& other) {
    if (this != &other) {
        // Copies first and then moves the copy in, so a copy that fails partway leaves this schema
        // unchanged.
        udb_schema copy(other);
        *this = std::move(copy);
    }
    return *this;
}

udb_schema::udb_schema(udb_schema&& other) noexcept
    : fields_(std::move(other.fields_)), b_owns_fields_(other.b_owns_fields_) {
    // Leaves the source empty, so its destructor deletes nothing this schema now owns.
    other.fields_.clear();
}

udb_schema& udb_schema::operator=(udb_schema&& other) noexcept {
    if (this != &other) {
        clear();
        fields_ = std::move(other.fields_);
        b_owns_fields_ = other.b_owns_fields_;
        other.fields_.clear();
    }
    return *this;
}

void udb_schema::clear() {
    if (b_owns_fields_)
        for (t_ftd* ftd : fields_)
            delete ftd;
    fields_.clear();
}

t_ftd& udb_schema::add_field(std::unique_ptr<t_ftd> ftd) {
    TK_ASSERT(b_owns_fields_ && ftd != nullptr);
    // Make room first, so the descriptor is never left without an owner if growing fails.
    fields_.reserve(fields_.size() + 1);
    fields_.push_back(ftd.release());
    return *fields_.back();
}

t_ftd& udb_schema::add_field(t_ftd ftd) { return add_field(std::make_unique<t_ftd>(std::move(ftd))); }

void udb_schema::add_borrowed_field(t_ftd& ftd) {
    // The caller keeps ownership; the descriptor must outlive this schema and any borrowing copy
    // of it.
    TK_ASSERT(!b_owns_fields_);
    fields_.push_back(&ftd);
}

bool udb_schema::conform_to(const udb_schema& dest) const {
    tk_trace(1, "udb_schema::conform_to");
    // Column counts must match exactly: a source of 5 columns never conforms to a destination of
    // 6, even when the extra one could stay empty.
    if (fields_.size() != dest.fields_.size()) {
        tk_trace(2, "Tables are not conformed: src_size=%d, dest_size=%d", static_cast<int>(fields_.size()),
                 static_cast<int>(dest.fields_.size()));
        return false;
    }
    // Columns are paired by position, not by name, and the first column that fails stops the
    // check.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const t_ftd& s = *fields_[i];
        const t_ftd& d = *dest.fields_[i];
        if (!s.conform_to(d)) {
            tk_trace(2, "Column #%d doesn't conform (src_vt=%d, src_size=%d, dest_vt=%d, dest_size=%d)",
                     static_cast<int>(i + 1), s.vartype, static_cast<int>(s.size), d.vartype,
                     static_cast<int>(d.size));
            return false;
        }
    }
    return true;
}

const t_ftd* udb_schema::lookup(std::string_view name) const {
    for (const t_ftd* ftd : fields_) {
        tk_trace(1, "Processing %s", ftd->name.c_str());
        // Case is ignored, so "Price" finds a column named "PRICE"; of two columns equal under
        // this rule, the earlier one wins.
        if (udb_names_equal(ftd->name, name))
            return ftd;
    }
    return nullptr;
}

bool udb_schema::find_field(std::string_view name) const {
    tk_trace(1, "udb_schema::find_field(%s)", std::string(name).c_str());
    return lookup(name) != nullptr;
}

const t_ftd& udb_schema::get_field(std::string_view name) const {
    tk_trace(1, "udb_schema::find_field(%s)", std::string(name).c_str());
    const t_ftd* ftd = lookup(name);
    // find_field is the way to ask about a name without tripping this assertion.
    TK_ASSERT(ftd != nullptr);
    return *ftd;
}

std::uint32_t udb_schema::get_field_size(std::string_view name) const {
    tk_trace(1, "udb_schema::get_field_size(%s)", std::string(name).c_str());
    const t_ftd* ftd = lookup(name);
    TK_ASSERT(ftd != nullptr);
    return ftd->size;
}

std::uint16_t udb_schema::get_field_type(std::string_view name) const {
    tk_trace(1, "udb_schema::get_field_type(%s)", std::string(name).c_str());
    const t_ftd* ftd = lookup(name);
    TK_ASSERT(ftd != nullptr);
    return ftd->vartype;
}

udb_field::udb_field(std::string name, std::uint32_t size) : size(size), name(std::move(name)) {}

udb_field::udb_field(std::string name, std::uint32_t size, const ole_variant& value)
    : ole_variant(value), size(size), name(std::move(name)) {}

udb_field::udb_field(std::string name, std::uint32_t size, ole_variant&& value)
    : ole_variant(std::move(value)), size(size), name(std::move(name)) {}

udb_field::~udb_field() = default;

ole_vartype udb_field::get_vartype() const { return get_vt(); }

udb_record::udb_record(const udb_schema& schema) {
    // One field per column, in schema order, carrying the column's name and size and no value.
    fields_.reserve(schema.size());
    for (const t_ftd* ftd : schema)
        fields_.push_back(std::make_unique<udb_field>(ftd->name, ftd->size));
}

udb_record::~udb_record() = default;

udb_field& udb_record::add_field(std::unique_ptr<udb_field> field) {
    TK_ASSERT(field != nullptr);
    fields_.push_back(std::move(field));
    return *fields_.back();
}

bool udb_record::find_field(std::string_view name) const {
    tk_trace(1, "udb_record::find_field(%s)", std::string(name).c_str());
    for (const auto& field : fields_) {
        tk_trace(1, "Processing %s", field->name.c_str());
        if (udb_names_equal(field->name, name))
            return true;
    }
    return false;
}

#pragma once
// Tables and rows of the universal model: a column's type descriptor (t_ftd), a table's ordered
// descriptors (udb_schema), one named value (udb_field) and one row (udb_record). Producers
// (the DBF reader, the MySQL reader) build them; writers and the conversion driver read them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/ole_variant.h"

class udb_schema;

// One column's type descriptor: a plain value that owns its name and default.
class t_ftd {
public:
    t_ftd(std::uint32_t size, std::string name, std::uint16_t vartype, bool b_not_null,
          bool b_auto_increment, ole_variant default_value, std::int32_t flags);

    // Same variant type (DECIMAL and CURRENCY count as one) and, for text, the same size.
    // Names, flags and defaults are not compared.
    bool operator==(const t_ftd& other) const;
    // True when values of this (source) column can be stored in `dest` without a loss the
    // converter cares about. One-directional: an I4 fits an I8 column, not the reverse.
    bool conform_to(const t_ftd& dest) const;

    // Width as the source gives it: characters, bytes or digits; 0 means no fixed width.
    std::uint32_t size;
    std::string name;
    // Variant type code of the column's values.
    std::uint16_t vartype;
    bool b_auto_increment;
    bool b_not_null;
    // VT_EMPTY when the column has no default.
    ole_variant default_value;
    // Type detail read by the type mapping: for DBF dates 2 a date and 1 a date with time;
    // 1 for DBF logicals; for DECIMAL digits * 256 + decimals; 0 otherwise.
    std::int32_t flags;
};

// Integer kinds, the logical kind included (it is stored as a small integer).
bool is_integer(std::uint16_t vartype) noexcept;
// Integer kinds plus the float, currency and decimal kinds.
bool is_numeric(std::uint16_t vartype) noexcept;
// Kinds whose values are written as quoted text in SQL: text and dates.
bool is_quoted_type(std::uint16_t vartype) noexcept;

// A table's columns in order. When it owns its descriptors it deletes them on destruction;
// otherwise they are borrowed from another schema that outlives this one.
class udb_schema {
public:
    using list_type = std::vector<t_ftd*>;

    explicit udb_schema(bool b_owns_fields = true);
    virtual ~udb_schema();
    // Copying an owning schema copies its descriptors; copying a borrowing one borrows again.
    udb_schema(const udb_schema& other);
    udb_schema& operator=(const udb_schema& other);
    udb_schema(udb_schema&& other) noexcept;
    udb_schema& operator=(udb_schema&& other) noexcept;

    // Appends a descriptor to an owning schema, which takes it over.
    t_ftd& add_field(std::unique_ptr<t_ftd> ftd);
    t_ftd& add_field(t_ftd ftd);
    // Appends a descriptor to a borrowing schema; its owner must outlive this schema.
    void add_borrowed_field(t_ftd& ftd);

    // Columns are matched by position only: the same count, and each source column conforms
    // to the destination column at the same place.
    bool conform_to(const udb_schema& dest) const;
    // Whether a column of that name exists (letter case ignored).
    bool find_field(std::string_view name) const;
    // The column of that name (letter case ignored); a missing column is an internal error,
    // so callers ask find_field first.
    const t_ftd& get_field(std::string_view name) const;
    std::uint32_t get_field_size(std::string_view name) const;
    std::uint16_t get_field_type(std::string_view name) const;

    bool owns_fields() const { return b_owns_fields_; }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    const t_ftd& operator[](std::size_t i) const { return *fields_[i]; }
    t_ftd& operator[](std::size_t i) { return *fields_[i]; }
    const list_type& fields() const { return fields_; }
    list_type::const_iterator begin() const { return fields_.begin(); }
    list_type::const_iterator end() const { return fields_.end(); }
    void clear();

private:
    const t_ftd* lookup(std::string_view name) const;

    list_type fields_;
    bool b_owns_fields_;
};

// One value of a row: the variant itself, with the column's name and source width.
class udb_field : public ole_variant {
public:
    udb_field(std::string name, std::uint32_t size);
    udb_field(std::string name, std::uint32_t size, const ole_variant& value);
    udb_field(std::string name, std::uint32_t size, ole_variant&& value);
    ~udb_field() override;

    // Replaces the value in place, keeping name and size: a reader refills the same fields
    // record after record.
    void set_value(const ole_variant& value) { ole_variant::operator=(value); }
    void set_value(ole_variant&& value) { ole_variant::operator=(std::move(value)); }

    // The variant type of the value held now, which may differ from the column's (an absent
    // value is VT_EMPTY in a column of any type).
    virtual ole_vartype get_vartype() const;

    // Source width; 0 for memo values.
    std::uint32_t size;
    std::string name;
};

// One row: its values in column order (owned) and the source's deleted mark. A row returned by
// a recordset belongs to the recordset and may be refilled in place by the next read.
class udb_record {
public:
    using list_type = std::vector<std::unique_ptr<udb_field>>;

    udb_record() = default;
    // A row with one empty value per column of `schema`, named and sized after it.
    explicit udb_record(const udb_schema& schema);
    virtual ~udb_record();
    udb_record(const udb_record&) = delete;
    udb_record& operator=(const udb_record&) = delete;
    udb_record(udb_record&&) noexcept = default;
    udb_record& operator=(udb_record&&) noexcept = default;

    udb_field& add_field(std::unique_ptr<udb_field> field);
    // Whether the row holds a value of that name (letter case ignored).
    bool find_field(std::string_view name) const;

    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    udb_field& operator[](std::size_t i) { return *fields_[i]; }
    const udb_field& operator[](std::size_t i) const { return *fields_[i]; }
    list_type& fields() { return fields_; }
    const list_type& fields() const { return fields_; }

    bool is_deleted() const { return b_deleted_; }
    void set_deleted(bool b_deleted) { b_deleted_ = b_deleted; }

private:
    list_type fields_;
    bool b_deleted_ = false;
};

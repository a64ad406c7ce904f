#pragma once
// Indexes and foreign keys of the universal model. An index list travels with a table's schema
// from source to destination; a relationship list belongs to a database. Both lists own copies
// of their entries.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One index of a table: a name, its uniqueness and primary-key flags, and its key fields in order.
class udb_index {
public:
    udb_index() = default;
    udb_index(std::string name, bool b_unique, bool b_primary, std::vector<std::string> fields);

    // True when `fields` is a leading part of this index's key, in order, names compared
    // without regard to letter case: an index on (a, b, c) serves a lookup on (a, b).
    bool consists_of_fields(const std::vector<std::string>& fields) const;

    std::string name;
    bool b_unique = false;
    bool b_primary = false;
    std::vector<std::string> fields;
};

// The indexes of one table, in the order they were added.
class udb_indexes {
public:
    using list_type = std::vector<udb_index>;

    void add(const udb_index& index);
    void add(udb_index&& index);

    bool has_index_on_fields(const std::vector<std::string>& fields) const;
    // True when no index is called `name` yet (letter case ignored), so the name is free.
    bool is_acceptable_name(std::string_view name) const;
    // The index called `name` (letter case ignored); a missing name is an internal error,
    // so callers look it up only after seeing it in the list.
    udb_index& get_index(std::string_view name);
    const udb_index& get_index(std::string_view name) const;
    // True when `field` is, with exactly the same letters and case, a field of some index (of a
    // primary index only when `b_primary_only`). Exact on purpose: it decides which columns
    // the table definition declares NOT NULL, and those are the names as written in the keys.
    bool is_idx_field(std::string_view field, bool b_primary_only) const;

    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const udb_index& operator[](std::size_t i) const { return list_[i]; }
    udb_index& operator[](std::size_t i) { return list_[i]; }
    list_type::const_iterator begin() const { return list_.begin(); }
    list_type::const_iterator end() const { return list_.end(); }
    list_type::iterator begin() { return list_.begin(); }
    list_type::iterator end() { return list_.end(); }
    void clear() { list_.clear(); }

private:
    list_type list_;
};

// One foreign key: `table` holds `fk_fields`, which refer to `pk_fields` of `referenced_table`.
class udb_relationship {
public:
    // Equal when both tables match exactly and each field list holds the same names as the
    // other's, in any order. The constraint name plays no part: two servers may name the same
    // key differently.
    bool operator==(const udb_relationship& other) const;

    std::string name;
    // Free text kept by whoever read the relationship (the foreign-key reader keeps the part of
    // the server's comment it came from).
    std::string text;
    std::string table;
    std::string referenced_table;
    // The referential options as read (for example " ON DELETE CASCADE"), written back unchanged.
    std::string options;
    std::vector<std::string> fk_fields;
    std::vector<std::string> pk_fields;
};

// The foreign keys of one database, in the order they were added.
class udb_relationships {
public:
    using list_type = std::vector<udb_relationship>;

    void add(const udb_relationship& relationship);
    void add(udb_relationship&& relationship);

    // True when an equal relationship is already in the list.
    bool find(const udb_relationship& relationship) const;
    // True when no relationship is called `name` yet (letter case ignored).
    bool is_acceptable_name(std::string_view name) const;
    // A constraint name not used in the list yet: "FK_<referenced>_<table>", lengthened by one
    // piece of the cycle "_", "1", "_", "2", "_", "3" per attempt until it is free.
    std::string gen_relship_name(const udb_relationship& relationship) const;

    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const udb_relationship& operator[](std::size_t i) const { return list_[i]; }
    udb_relationship& operator[](std::size_t i) { return list_[i]; }
    list_type::const_iterator begin() const { return list_.begin(); }
    list_type::const_iterator end() const { return list_.end(); }
    list_type::iterator begin() { return list_.begin(); }
    list_type::iterator end() { return list_.end(); }
    void clear() { list_.clear(); }

private:
    list_type list_;
};

#pragma once
// Name validation for a target that restricts names, and the maps from source names to the
// names generated for them. A validator is made by a target's factory for one task (one
// conversion, one table definition) and owned by the caller; a database owns its names map.
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

// Source name to generated name, keyed by the exact source name and kept in key order.
class t_names_map {
public:
    using map_type = std::map<std::string, std::string>;

    // Records a pair; when the exact source name is already present the first pair stays,
    // so a later step can never re-point a name that earlier statements already used.
    void add(const std::string& source_name, const std::string& generated_name);
    // The generated name of the first pair (in key order) whose source name equals `name`,
    // exactly or without regard to letter case; `name` itself when no pair matches.
    std::string get_mapped_name(const std::string& name, bool b_case_sensitive) const;

    const map_type& pairs() const { return map_; }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

private:
    map_type map_;
};

// The names map of a database: one map for table names and one field map per table.
class udb_names_map {
public:
    // Stores a copy of `field_map` under the exact table name; an existing entry stays.
    void add_fn_map(const std::string& table_name, const t_names_map& field_map);
    std::string get_tn_mapped_name(const std::string& table_name, bool b_case_sensitive) const;
    // The field's generated name in the field map stored under the exact table name; the field
    // name itself when the table has no map or the map has no entry for it.
    std::string get_fn_mapped_name(const std::string& table_name, const std::string& field_name,
                                   bool b_case_sensitive) const;
    // The same for each name of a list (the columns of a key), in order.
    std::vector<std::string> get_fn_mapped_names(const std::string& table_name,
                                                 const std::vector<std::string>& field_names,
                                                 bool b_case_sensitive) const;

    t_names_map& table_map() { return table_map_; }
    const t_names_map& table_map() const { return table_map_; }
    const std::map<std::string, t_names_map>& field_maps() const { return field_maps_; }

private:
    t_names_map table_map_;
    std::map<std::string, t_names_map> field_maps_;
};

// Decides whether a name is acceptable for one kind of object and makes safe names from the
// ones that are not. Targets derive from it and supply their characters, words and rules.
class udb_validator {
public:
    // `max_length` in bytes of the name (in characters once the names are UTF-8); 0 means no
    // limit.
    explicit udb_validator(std::uint32_t max_length);
    // Virtual although callers are meant to delete the concrete type: factories hand
    // validators out through a pointer to this base.
    virtual ~udb_validator();

    // Not longer than the maximum, not a taken name (letter case ignored), and free of
    // invalid characters.
    virtual bool is_acceptable(const std::string& name);
    // True when the name equals one of the generated names (letter case ignored).
    virtual bool is_duplicated(const std::string& name);
    // A name that is acceptable and not a duplicate, made from `name` by cutting it to the
    // maximum, replacing invalid characters by "_" and, when still refused, appending a
    // five-digit counter. The result is not recorded: the caller adds what it uses.
    virtual std::string get_safe_name(const std::string& name);

    void add_taken_name(const std::string& name) {
        taken_names_.push_back(name);
        taken_set_.insert(name);
    }
    void add_generated_name(const std::string& name) {
        generated_names_.push_back(name);
        generated_set_.insert(name);
    }
    void add_invalid_char(char c) { invalid_chars_.push_back(c); }

    std::uint32_t max_length() const { return max_length_; }
    // Names are UTF-8 text: lengths count characters, and a name is only ever cut between two
    // characters. Otherwise every byte is a character.
    void set_utf8_names(bool b_utf8_names) {
        b_utf8_names_ = b_utf8_names;
        next_suffix_.clear();  // lengths count otherwise now: a refused candidate may fit
    }
    bool is_utf8_names() const { return b_utf8_names_; }
    // The length of a name in the unit the maximum counts.
    std::size_t name_length(std::string_view name) const;
    t_names_map& names_map() { return names_map_; }
    const t_names_map& names_map() const { return names_map_; }
    const std::string& invalid_chars() const { return invalid_chars_; }
    // The names given to add_taken_name; a target's reserved words are not among them.
    const std::vector<std::string>& taken_names() const { return taken_names_; }
    const std::vector<std::string>& generated_names() const { return generated_names_; }

protected:
    // Case-blind sets of names.
    struct names_less {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    using name_set = std::set<std::string, names_less>;

    // Words a target refuses as names in every validator it makes: one set built once and
    // borrowed (it must outlive the validator), rather than each validator adding them one by
    // one. They count as taken names.
    void set_reserved_words(const name_set& words) { reserved_words_ = &words; }
    bool is_taken(std::string_view name) const;
    bool has_invalid_char(std::string_view name) const;
    // Cuts `name` to at most `length` units of name_length.
    void cut_name(std::string& name, std::size_t length) const;

    std::uint32_t max_length_;
    bool b_utf8_names_ = false;
    t_names_map names_map_;
    // Each byte is one character the target refuses in a name.
    std::string invalid_chars_;
    std::vector<std::string> taken_names_;
    std::vector<std::string> generated_names_;

private:
    // The same names as sets: a table of thousands of fields looks each one up.
    name_set taken_set_;
    name_set generated_set_;
    const name_set* reserved_words_ = nullptr;
    // Per stem, the first suffix not yet refused. Names are only ever added, so a candidate
    // refused once stays refused, and thousands of fields of one name do not each try every
    // suffix from zero again.
    std::unordered_map<std::string, unsigned> next_suffix_;
};

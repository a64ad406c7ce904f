#pragma once
// One key of the per-user settings store, with typed load-or-store transfers of its values.
// A key is a path of names ("Software\Zarvex\Tablomat"); its values are 32-bit integers or
// strings. On this system each key is one file under the user's configuration folder
// ($XDG_CONFIG_HOME, default ~/.config), rewritten whole through a temporary file and a rename,
// so a crash leaves either the old or the new file, never half of one. The object owns the
// loaded copy of the key's values while the key is open.
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

// The roots a key can live under. Only the current user's exists here; no_root stands for the
// null root handle, which callers must never pass.
enum tk_regk_root : int { tk_regk_no_root = 0, tk_regk_current_user = 1 };

// Error codes returned by the raw operations (0 is success); the others are errno values.
constexpr int tk_regk_ok = 0;
constexpr int tk_regk_not_found = ENOENT;   // no value of that name
constexpr int tk_regk_more_data = ERANGE;   // the value does not fit the caller's buffer
constexpr int tk_regk_bad_key = EINVAL;     // a key path that cannot name a file

class tk_regk {
public:
    // Where the store of the current user lives: $XDG_CONFIG_HOME when it is an absolute path,
    // otherwise ~/.config. Empty when neither can be found.
    static std::string base_folder();

    explicit tk_regk(std::string key_name);
    ~tk_regk();
    tk_regk(const tk_regk&) = delete;
    tk_regk& operator=(const tk_regk&) = delete;

    // Opens the key, which exists from then on (its file is written with the first value
    // stored: a pass that only loads leaves the disk untouched). Returns 0 or an error code;
    // on failure the object is unchanged. A null root raises tk_mail_assertion.
    int create(tk_regk_root root, const std::string& key_name);
    // The key given at construction.
    int create(tk_regk_root root) { return create(root, key_name_); }
    void close();
    bool is_open() const { return open_; }

    // Raw access; each returns 0 or an error code.
    // A stored string too long for four bytes is tk_regk_more_data; a shorter one is a value
    // of the wrong kind: tk_mail_assertion.
    int read_integer(const std::string& name, std::uint32_t& value) const;
    // With a null buffer only reports the size, terminating zero included. A buffer smaller
    // than the value gives tk_regk_more_data and the needed size. A null size or a stored
    // integer raise tk_mail_assertion.
    int read_string(const std::string& name, char* buffer, std::uint32_t* size) const;
    // Both raise tk_mail_assertion when no key is open.
    int write_integer(const std::string& name, std::uint32_t value);
    int write_string(const std::string& name, const std::string& text);

    // Two-way transfers: store when `b_store`, else load. True on success; with no key open
    // they do nothing and return false. A failed load leaves the variable as it was.
    bool transfer(const std::string& name, std::int32_t& value, bool b_store);
    bool transfer(const std::string& name, bool& value, bool b_store);
    // Loading takes the stored text up to its first zero byte.
    bool transfer(const std::string& name, std::string& value, bool b_store);

    const std::string& key_name() const { return key_name_; }
    // The file that holds the open key; empty when none is open.
    const std::string& file_path() const { return file_path_; }

private:
    struct value_type {
        bool b_integer = false;
        std::uint32_t integer = 0;
        std::string text;
    };

    int save() const;

    std::string key_name_;
    bool open_ = false;
    std::string file_path_;
    std::map<std::string, value_type> values_;
};

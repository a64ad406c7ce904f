#include "toolkit/tk_regk.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// The file that holds a key: its path names below the base folder, the last one with this
// suffix, so that a key and its subkeys' folder can sit side by side.
constexpr const char* key_file_suffix = ".conf";
// The Windows convention puts every program's key under this first name; the configuration
// folder already is the per-user software branch, so the name adds no folder of its own.
constexpr std::string_view software_branch = "Software";
// Kinds of value as the file marks them.
constexpr char kind_integer = 'i';
constexpr char kind_string = 's';
// Folders and files of the store are the user's alone: the host and user name live there.
constexpr mode_t folder_mode = 0700;
constexpr mode_t file_mode = 0600;

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Splits "A\B\C" into its names. Empty names, "." and "..", and names holding a slash or a
// zero byte could reach outside the store or alias another key: the path is refused.
bool split_key(const std::string& key_name, std::vector<std::string>& names) {
    names.clear();
    std::size_t start = 0;
    while (start <= key_name.size()) {
        std::size_t end = key_name.find('\\', start);
        if (end == std::string::npos) end = key_name.size();
        std::string name = key_name.substr(start, end - start);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            return false;
        names.push_back(std::move(name));
        start = end + 1;
    }
    if (!names.empty() && same_ignoring_case(names.front(), software_branch) && names.size() > 1)
        names.erase(names.begin());
    return !names.empty();
}

// Bytes that would break the line structure, the backslash itself and the "=" between name and
// value are written as \xHH (the backslash as \\); every other byte, code-page text included,
// is written as it is.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F || ch == '=') {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        } else {
            out += ch;
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && hex_value(text[i + 2]) >= 0 &&
                   hex_value(text[i + 3]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

bool parse_unsigned(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

int read_whole_file(const std::string& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

int make_folders(const std::string& base, const std::vector<std::string>& names) {
    std::string path = base;
    if (::mkdir(path.c_str(), folder_mode) != 0 && errno != EEXIST) return errno;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        path += '/';
        path += names[i];
        if (::mkdir(path.c_str(), folder_mode) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

int write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string tk_regk::base_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The XDG rule: a relative path in the variable is to be ignored.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + "/.config";
    return {};
}

tk_regk::tk_regk(std::string key_name) : key_name_(std::move(key_name)) {}

tk_regk::~tk_regk() { close(); }

int tk_regk::create(tk_regk_root root, const std::string& key_name) {
    TK_ASSERT(root != tk_regk_no_root);
    tk_trace(1, "tk_regk::create(%s)", key_name.c_str());
    std::vector<std::string> names;
    if (!split_key(key_name, names)) return tk_regk_bad_key;
    const std::string base = base_folder();
    if (base.empty()) return tk_regk_not_found;
    std::string path = base;
    for (const auto& name : names) path += '/' + name;
    path += key_file_suffix;

    std::map<std::string, value_type> values;
    std::string bytes;
    const int error = read_whole_file(path, bytes);
    if (error != 0 && error != ENOENT) return error;

    // Lines that do not parse are skipped: a damaged line loses its value (the caller's
    // default then applies), never the rest of the key.
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string_view line(bytes.data() + start, end - start);
        start = end + 1;
        if (line.size() < 3 || line[1] != ':' || (line[0] != kind_integer && line[0] != kind_string)) continue;
        const std::size_t equals = line.find('=', 2);
        if (equals == std::string_view::npos) continue;
        std::string name, text;
        if (!unescape(line.substr(2, equals - 2), name) || !unescape(line.substr(equals + 1), text)) continue;
        value_type value;
        if (line[0] == kind_integer) {
            value.b_integer = true;
            if (!parse_unsigned(text, value.integer)) continue;
        } else {
            value.text = std::move(text);
        }
        values[name] = std::move(value);
    }

    close();
    key_name_ = key_name;
    file_path_ = std::move(path);
    values_ = std::move(values);
    open_ = true;
    return 0;
}

void tk_regk::close() {
    open_ = false;
    file_path_.clear();
    values_.clear();
}

int tk_regk::save() const {
    std::vector<std::string> names;
    if (!split_key(key_name_, names)) return tk_regk_bad_key;
    const int folder_error = make_folders(base_folder(), names);
    if (folder_error != 0) return folder_error;

    std::string bytes = "# Settings key ";
    append_escaped(bytes, key_name_);
    bytes += "\n# Each line: i:name=unsigned 32-bit integer, or s:name=string\n";
    for (const auto& [name, value] : values_) {
        bytes += value.b_integer ? kind_integer : kind_string;
        bytes += ':';
        append_escaped(bytes, name);
        bytes += '=';
        if (value.b_integer)
            bytes += std::to_string(value.integer);
        else
            append_escaped(bytes, value.text);
        bytes += '\n';
    }

    std::string temp = file_path_ + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return errno;
    int error = ::fchmod(fd, file_mode) != 0 ? errno : 0;
    if (error == 0) error = write_all(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), file_path_.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

int tk_regk::read_integer(const std::string& name, std::uint32_t& value) const {
    const auto it = values_.find(name);
    if (!open_ || it == values_.end()) return tk_regk_not_found;
    if (!it->second.b_integer) {
        // A string of more than four bytes cannot fit the integer's buffer: an error code.
        // A shorter one fits and is simply of the wrong kind: an internal error.
        if (it->second.text.size() + 1 > sizeof(std::uint32_t)) return tk_regk_more_data;
        throw tk_mail_assertion(__FILE__, __LINE__);
    }
    value = it->second.integer;
    return 0;
}

int tk_regk::read_string(const std::string& name, char* buffer, std::uint32_t* size) const {
    TK_ASSERT(size != nullptr);
    const auto it = values_.find(name);
    if (!open_ || it == values_.end()) return tk_regk_not_found;
    TK_ASSERT(!it->second.b_integer);
    const auto needed = static_cast<std::uint32_t>(it->second.text.size() + 1);
    if (buffer == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return tk_regk_more_data;
    }
    std::memcpy(buffer, it->second.text.data(), it->second.text.size());
    buffer[needed - 1] = '\0';
    *size = needed;
    return 0;
}

int tk_regk::write_integer(const std::string& name, std::uint32_t value) {
    TK_ASSERT(open_);
    value_type stored;
    stored.b_integer = true;
    stored.integer = value;
    auto previous = values_;
    values_[name] = std::move(stored);
    const int error = save();
    if (error != 0) values_ = std::move(previous);
    return error;
}

int tk_regk::write_string(const std::string& name, const std::string& text) {
    TK_ASSERT(open_);
    value_type stored;
    stored.text = text;
    auto previous = values_;
    values_[name] = std::move(stored);
    const int error = save();
    if (error != 0) values_ = std::move(previous);
    return error;
}

bool tk_regk::transfer(const std::string& name, std::int32_t& value, bool b_store) {
    if (!open_) return false;
    if (b_store) return write_integer(name, static_cast<std::uint32_t>(value)) == 0;
    std::uint32_t loaded = 0;
    if (read_integer(name, loaded) != 0) return false;
    value = static_cast<std::int32_t>(loaded);
    return true;
}

bool tk_regk::transfer(const std::string& name, bool& value, bool b_store) {
    if (!open_) return false;
    if (b_store) return write_integer(name, value ? 1u : 0u) == 0;
    std::uint32_t loaded = 0;
    if (read_integer(name, loaded) != 0) return false;
    value = loaded != 0;
    return true;
}

bool tk_regk::transfer(const std::string& name, std::string& value, bool b_store) {
    if (!open_) return false;
    if (b_store) return write_string(name, value) == 0;
    std::uint32_t size = 0;
    if (read_string(name, nullptr, &size) != 0 || size == 0) return false;
    std::vector<char> buffer(size);
    if (read_string(name, buffer.data(), &size) != 0) return false;
    // A stored string ends at its first zero byte, as a C string would.
    value.assign(buffer.data(), ::strnlen(buffer.data(), size));
    return true;
}

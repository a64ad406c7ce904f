#include "dbf/dbf_file_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

struct dir_closer {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

bool dbf_is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int dbf_read_open_error(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return ENOENT;
    // Non-blocking, so that probing a FIFO named like a table cannot hang the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    const bool is_folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return is_folder ? EISDIR : 0;
}

std::string dbf_system_reason(int error) { return tk_exception_ex(error).message; }

bool dbf_same_file_name(const std::string& a, const std::string& b) {
    return udb_names_equal(a, b);
}

std::string dbf_join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == tk_path_separator) return folder + name;
    return folder + tk_path_separator + name;
}

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The key under which a name is listed: the same rule as dbf_same_file_name.
std::string folded(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = ascii_lower(c);
    return key;
}

std::string without_trailing_separators(std::string folder) {
    while (folder.size() > 1 && folder.back() == tk_path_separator) folder.pop_back();
    return folder;
}

// The listing to look other spellings up in: the one given when it lists `folder`, else a
// fresh read of the folder kept in `own`.
const dbf_folder_listing& listing_for(const std::string& folder, const dbf_folder_listing* given,
                                      std::unique_ptr<dbf_folder_listing>& own) {
    if (given != nullptr && given->is_of(folder)) return *given;
    own = std::make_unique<dbf_folder_listing>(folder);
    return *own;
}

}  // namespace

dbf_folder_listing::dbf_folder_listing(std::string folder) : folder_(std::move(folder)) {
    tk_trace(2, "dbf_folder_listing::ctor(%s)", folder_.c_str());
    if (folder_.find('\0') != std::string::npos) {
        read_error_ = ENOENT;
        return;
    }
    std::unique_ptr<DIR, dir_closer> dir(::opendir(folder_.empty() ? "." : folder_.c_str()));
    if (!dir) {
        read_error_ = errno;
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            read_error_ = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") add(name);
    }
    tk_trace(2, "Listed %d names", static_cast<int>(names_.size()));
}

bool dbf_folder_listing::is_of(const std::string& folder) const {
    const std::string mine = folder_.empty() ? std::string(".") : folder_;
    const std::string theirs = folder.empty() ? std::string(".") : folder;
    return without_trailing_separators(mine) == without_trailing_separators(theirs);
}

std::vector<std::string> dbf_folder_listing::same_names(const std::string& name) const {
    std::vector<std::string> found;
    const std::string key = folded(name);
    for (auto it = names_.lower_bound({key, std::string()}); it != names_.end() && it->first == key; ++it)
        found.push_back(it->second);
    return found;
}

std::vector<std::string> dbf_folder_listing::names() const {
    std::vector<std::string> all;
    all.reserve(names_.size());
    for (const auto& entry : names_) all.push_back(entry.second);
    return all;
}

void dbf_folder_listing::add(const std::string& name) { names_.emplace(folded(name), name); }

void dbf_folder_listing::remove(const std::string& name) { names_.erase({folded(name), name}); }

std::string dbf_find_file_nocase(const std::string& folder, const std::string& name,
                                 const dbf_folder_listing* listing) {
    tk_trace(1, "dbf_find_file_nocase(%s)", name.c_str());
    if (name.empty() || name.find(tk_path_separator) != std::string::npos) return {};

    const std::string exact = dbf_join_path(folder, name);
    if (dbf_is_regular_file(exact)) return exact;

    std::unique_ptr<dbf_folder_listing> own;
    for (const std::string& candidate : listing_for(folder, listing, own).same_names(name)) {
        if (!dbf_is_regular_file(dbf_join_path(folder, candidate))) continue;
        tk_trace(2, "Found file: %s", candidate.c_str());
        return dbf_join_path(folder, candidate);
    }
    return {};
}

namespace {

// The name up to its last dot, and what follows the dot ("" when there is none).
std::string name_stem(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
std::string name_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

std::string dbf_find_companion(const std::string& table_path, const std::string& extension,
                               const dbf_folder_listing* listing) {
    const auto slash = table_path.rfind(tk_path_separator);
    const std::string folder = slash == std::string::npos ? std::string() : table_path.substr(0, slash + 1);
    const std::string table_file = slash == std::string::npos ? table_path : table_path.substr(slash + 1);
    const std::string stem = name_stem(table_file);
    const std::string table_extension = name_extension(table_file);
    // The table's own name with the extension in either case is the common spelling (ORDERS.DBF
    // with ORDERS.FPT); trying those first spares even the lookup.
    std::string upper = stem + '.';
    for (char c : extension) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string lower = stem + '.' + extension;
    if (dbf_is_regular_file(dbf_join_path(folder, lower))) return dbf_join_path(folder, lower);
    if (dbf_is_regular_file(dbf_join_path(folder, upper))) return dbf_join_path(folder, upper);

    // Another spelling of the name. On a file system that keeps letter case apart, A.DBT next
    // to A.DBF is that table's memo file, not one of a.dbf's: a companion whose name is a table
    // of its own, spelled exactly so, belongs to that table.
    std::unique_ptr<dbf_folder_listing> own;
    const dbf_folder_listing& names = listing_for(folder, listing, own);
    const auto is_other_table = [&](const std::string& candidate_stem) {
        for (const std::string& entry : names.same_names(candidate_stem + '.' + table_extension))
            if (entry != table_file && entry.compare(0, candidate_stem.size(), candidate_stem) == 0) return true;
        return false;
    };
    for (const std::string& candidate : names.same_names(lower)) {
        const std::string candidate_stem = name_stem(candidate);
        if (candidate_stem != stem && is_other_table(candidate_stem)) continue;
        if (!dbf_is_regular_file(dbf_join_path(folder, candidate))) continue;
        tk_trace(2, "Found file: %s", candidate.c_str());
        return dbf_join_path(folder, candidate);
    }
    return {};
}

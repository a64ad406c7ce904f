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

std::string dbf_find_file_nocase(const std::string& folder, const std::string& name) {
    tk_trace(1, "dbf_find_file_nocase(%s)", name.c_str());
    if (name.empty() || name.find(tk_path_separator) != std::string::npos) return {};

    const std::string exact = dbf_join_path(folder, name);
    if (dbf_is_regular_file(exact)) return exact;

    std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return {};
    std::string best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string candidate = entry->d_name;
        if (!dbf_same_file_name(candidate, name)) continue;
        if (!best.empty() && candidate >= best) continue;
        if (!dbf_is_regular_file(dbf_join_path(folder, candidate))) continue;
        best = candidate;
    }
    if (best.empty()) return {};
    tk_trace(2, "Found file: %s", best.c_str());
    return dbf_join_path(folder, best);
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

std::string dbf_find_companion(const std::string& table_path, const std::string& extension) {
    const auto slash = table_path.rfind(tk_path_separator);
    const std::string folder = slash == std::string::npos ? std::string() : table_path.substr(0, slash + 1);
    const std::string table_file = slash == std::string::npos ? table_path : table_path.substr(slash + 1);
    const std::string stem = name_stem(table_file);
    const std::string table_extension = name_extension(table_file);
    // The table's own name with the extension in either case is the common spelling (ORDERS.DBF
    // with ORDERS.FPT); trying those first spares a scan of a large folder for every table.
    std::string upper = stem + '.';
    for (char c : extension) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string lower = stem + '.' + extension;
    if (dbf_is_regular_file(dbf_join_path(folder, lower))) return dbf_join_path(folder, lower);
    if (dbf_is_regular_file(dbf_join_path(folder, upper))) return dbf_join_path(folder, upper);

    // Another spelling of the name. On a file system that keeps letter case apart, A.DBT next
    // to A.DBF is that table's memo file, not one of a.dbf's: a companion whose name is a table
    // of its own, spelled exactly so, belongs to that table.
    std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return {};
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir.get())) entries.emplace_back(entry->d_name);
    std::set<std::string> other_tables;
    for (const std::string& entry : entries)
        if (entry != table_file && dbf_same_file_name(name_extension(entry), table_extension) &&
            entry.find('.') != std::string::npos)
            other_tables.insert(name_stem(entry));
    std::string best;
    for (const std::string& candidate : entries) {
        if (!dbf_same_file_name(candidate, lower)) continue;
        if (!best.empty() && candidate >= best) continue;
        const std::string candidate_stem = name_stem(candidate);
        if (candidate_stem != stem && other_tables.count(candidate_stem) != 0) continue;
        if (!dbf_is_regular_file(dbf_join_path(folder, candidate))) continue;
        best = candidate;
    }
    if (best.empty()) return {};
    tk_trace(2, "Found file: %s", best.c_str());
    return dbf_join_path(folder, best);
}

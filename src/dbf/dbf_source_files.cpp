#include "dbf/dbf_source_files.h"

#include <dirent.h>

#include <memory>
#include <string_view>

#include "dbf/dbf_file_lookup.h"
#include "toolkit/tk_file.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

// Extensions of the files a table brings along: the table itself, its memo file of each kind
// ("dbt", "fpt", "smt", "dct"), its structural index ("cdx", dBase IV's "mdx"), the file that
// names its code page ("cpg"), and the database container that keeps its long names ("dbc"
// with its "dct" memo and "dcx" index).
constexpr std::string_view source_extensions[] = {"dbf", "dbt", "fpt", "smt", "dct", "cdx",
                                                  "mdx", "cpg", "dbc", "dcx"};

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool dbf_is_source_file_name(const std::string& file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(file_name).substr(dot + 1);
    for (const std::string_view known : source_extensions)
        if (udb_names_equal(extension, known)) return true;
    return false;
}

std::string dbf_find_source_file(const std::string& folder, const std::string& path) {
    tk_trace(1, "dbf_find_source_file(%s, %s)", folder.c_str(), path.c_str());
    // A name of a source kind right in the folder, even one that does not exist yet: a dump
    // created there could be taken for a table's memo or index file later in the same run. The
    // folder is compared as a file too, so it counts even when it cannot be listed.
    const std::size_t separator = path.rfind(tk_path_separator);
    const std::string path_folder = separator == std::string::npos ? std::string(".") : path.substr(0, separator + 1);
    const std::string path_name = separator == std::string::npos ? path : path.substr(separator + 1);
    const std::optional<tk_file_identity> source_folder = tk_identity_of(folder);
    if (source_folder && dbf_is_source_file_name(path_name) && tk_identity_of(path_folder) == source_folder)
        return dbf_join_path(folder, path_name);
    const std::optional<tk_file_identity> target = tk_identity_of(path);
    if (!target) return {};
    // Links from elsewhere, and other spellings of a name in the folder.
    const std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.c_str()));
    if (dir == nullptr) return {};
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!dbf_is_source_file_name(name)) continue;
        const std::string candidate = dbf_join_path(folder, name);
        if (tk_identity_of(candidate) == target) return candidate;
    }
    return {};
}

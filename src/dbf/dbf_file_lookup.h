#pragma once
// Finding a table or memo file by a name whose letter case may differ from the file's: DBF
// folders come from file systems that ignore case, and the names a table or record refers to
// (ORDERS.DBF next to orders.fpt) need not agree with the files on a system that does not.
#include <set>
#include <string>
#include <utility>
#include <vector>

// The names in one folder, read once: finding a file by a name in another letter case is then
// a lookup instead of a read of the whole folder, which for every table of a folder of
// thousands (its memo, index and code page files) made the run quadratic. Shared by the
// folder's database and the tables it opens; the database adds and removes the files it
// creates and deletes. Files that appear later are not listed: lookups try the usual
// spellings on the file system first.
class dbf_folder_listing {
public:
    // Reads `folder` ("" is the current folder). A folder that cannot be read lists nothing.
    explicit dbf_folder_listing(std::string folder);

    // Whether the folder could be opened and was read to its end; if not, the system's error
    // number says why.
    bool is_complete() const { return read_error_ == 0; }
    int read_error() const { return read_error_; }
    // Whether this lists `folder` (spelled as given, a trailing separator aside).
    bool is_of(const std::string& folder) const;
    // The listed names equal to `name` without regard to letter case, in byte order.
    std::vector<std::string> same_names(const std::string& name) const;
    // Every listed name, ordered without regard to letter case (byte order among spellings of
    // one name), so that a listing taken twice gives the same order.
    std::vector<std::string> names() const;
    void add(const std::string& name);
    void remove(const std::string& name);

private:
    std::string folder_;
    // (name with ASCII letters folded, name as listed)
    std::set<std::pair<std::string, std::string>> names_;
    int read_error_ = 0;
};

// True when two file names are the same with letter case ignored (ASCII letters folded,
// the same rule as the table names of the model).
bool dbf_same_file_name(const std::string& a, const std::string& b);

// Whether `path` is a regular file (or a link to one): a folder named like a table is no table.
bool dbf_is_regular_file(const std::string& path);

// The full path of the regular file in `folder` whose name equals `name` without regard to
// letter case; the file spelled exactly so wins over other spellings, and among those the
// first in byte order. "" when there is none. The folder part is used as given, never folded.
// Other spellings are looked up in `listing` when it lists that folder, else the folder is read.
std::string dbf_find_file_nocase(const std::string& folder, const std::string& name,
                                 const dbf_folder_listing* listing = nullptr);

// The companion of a table file: the file next to `table_path` with the same name and the
// extension `extension` (without dot) in place of the table's, found without regard to letter
// case (ORDERS.DBF finds ORDERS.FPT and orders.fpt), unless that file is spelled exactly like
// another table of the folder (a.dbf does not take A.DBT while A.DBF is there). "" when there
// is none. Other spellings are looked up in `listing` when it lists the table's folder, else
// the folder is read.
std::string dbf_find_companion(const std::string& table_path, const std::string& extension,
                               const dbf_folder_listing* listing = nullptr);

// Why the file at `path` does not open for reading: the system's error number (EACCES for a
// file the user may not read, ENOENT for one that is gone), or 0 when it opens.
int dbf_read_open_error(const std::string& path);
// The system's own words for an error number ("Permission denied"), for reports that name a
// file and why it could not be used.
std::string dbf_system_reason(int error);

// `folder` and `name` joined by the system's separator (none added after a folder ending in one).
std::string dbf_join_path(const std::string& folder, const std::string& name);

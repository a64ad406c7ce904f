#pragma once
// Finding a table or memo file by a name whose letter case may differ from the file's: DBF
// folders come from file systems that ignore case, and the names a table or record refers to
// (ORDERS.DBF next to orders.fpt) need not agree with the files on a system that does not.
#include <string>

// True when two file names are the same with letter case ignored (ASCII letters folded,
// the same rule as the table names of the model).
bool dbf_same_file_name(const std::string& a, const std::string& b);

// Whether `path` is a regular file (or a link to one): a folder named like a table is no table.
bool dbf_is_regular_file(const std::string& path);

// The full path of the regular file in `folder` whose name equals `name` without regard to
// letter case; the file spelled exactly so wins over other spellings, and among those the
// first in byte order. "" when there is none. The folder part is used as given, never folded.
std::string dbf_find_file_nocase(const std::string& folder, const std::string& name);

// The companion of a table file: the file next to `table_path` with the same name and the
// extension `extension` (without dot) in place of the table's, found without regard to letter
// case (ORDERS.DBF finds ORDERS.FPT and orders.fpt), unless that file is spelled exactly like
// another table of the folder (a.dbf does not take A.DBT while A.DBF is there). "" when there
// is none.
std::string dbf_find_companion(const std::string& table_path, const std::string& extension);

// Why the file at `path` does not open for reading: the system's error number (EACCES for a
// file the user may not read, ENOENT for one that is gone), or 0 when it opens.
int dbf_read_open_error(const std::string& path);
// The system's own words for an error number ("Permission denied"), for reports that name a
// file and why it could not be used.
std::string dbf_system_reason(int error);

// `folder` and `name` joined by the system's separator (none added after a folder ending in one).
std::string dbf_join_path(const std::string& folder, const std::string& name);

#pragma once
// Which files of a DBF folder a conversion reads, so that a destination can be held against
// them before anything is written: a dump named over one of them would destroy the data it
// is converting. Free functions; nothing owned.
#include <string>

// Whether a file of this name in a DBF folder is one a conversion may read: a table, a memo
// file, a structural index, a code page file, or a database container with its memo and index
// (the extension in any letter case, as the reader finds them).
bool dbf_is_source_file_name(const std::string& file_name);

// The path (folder joined with the file's name) of the file of `folder` that a conversion may
// read and that `path` names too, through a symbolic link, a hard link or another spelling of
// the same path. "" when `path` names no such file, or nothing at all.
std::string dbf_find_source_file(const std::string& folder, const std::string& path);

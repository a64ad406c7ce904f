#pragma once
// Preparing the destination before a conversion: an existing dump file is checked and deleted,
// an existing server database is emptied in mode 0. Problems are raised as tk_exception of
// level 1, which the error handler reports before the run ends.
#include <cstdint>
#include <string>

class tablomat_converter;

inline constexpr const char* agent_msg_dest_is_folder = "Destination name should specify a file, not folder.";
inline constexpr const char* agent_msg_dest_read_only = "Destination name specifies an existing read-only file.";
inline constexpr const char* agent_msg_dest_path_missing =
    "Destination path does not exist.\nPlease verify the correct path was given.";

// The dump file's checks: not a folder, not a file of the DBF folder `source_folder` (nor a
// link to one), not a read-only file, in an existing folder; an existing file is deleted, so
// every dump starts from an empty file whatever the mode. The name is never opened here.
void check_dump_dest(const std::string& name, const std::string& source_folder);

// check_dump_dest for a dump; for a server destination, empties an existing database in mode 0
// (its tables are dropped, the database stays) and leaves it alone in the other modes.
void check_dest(const std::string& name, tablomat_converter& converter);

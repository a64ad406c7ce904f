#pragma once
// The check every front end makes on a dump file's name before it deletes or opens anything:
// the dump may not take the place of a file the conversion reads.
#include <string>

// Raises tk_exception (level 1) naming the file when `dump_name` is, or is a link to, a table,
// memo, index or container file of the DBF folder `source_folder`.
void check_dump_not_source(const std::string& source_folder, const std::string& dump_name);

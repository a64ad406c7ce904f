/*
 * Refuses a dump file name that dbf_find_source_file matches to a file of the source folder,
 * raising a level-1 error that names that file.
 */
#include "engine/dump_destination.h"

#include "dbf/dbf_source_files.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

void check_dump_not_source(const std::string& source_folder, const std::string& dump_name) {
    tk_trace(1, "check_dump_not_source(%s)", dump_name.c_str());
    const std::string source_file = dbf_find_source_file(source_folder, dump_name);
    // An empty result means no source file matches, so the name may be used.
    if (source_file.empty()) return;
    throw tk_exception("Destination name specifies a file of the DBF database (" + source_file +
                           ").\nPlease choose another dump file name.",
                       tk_level_fatal);
}

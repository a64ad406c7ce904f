#include "agent/agent_destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"

namespace {

// Whether the name is a regular file or a link to one. Only those are deleted: removing a
// device such as /dev/null or a FIFO the user named on purpose would harm the system, while
// writing the dump into it is what the user asked for.
bool is_regular_file(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void check_dump_dest(const std::string& name) {
    if (tk_is_path_exist(name)) throw tk_exception(agent_msg_dest_is_folder, tk_level_fatal);
    const bool exists = tk_is_file_exist(name, tk_access_read);
    if (exists && !tk_is_file_exist(name, tk_access_read_write))
        throw tk_exception(agent_msg_dest_read_only, tk_level_fatal);
    const tk_fname parts(name);
    if (!tk_is_path_exist(parts.path())) throw tk_exception(agent_msg_dest_path_missing, tk_level_fatal);
    if (exists && is_regular_file(name) && ::unlink(name.c_str()) != 0) throw tk_exception_ex(errno);
}

void check_dest(const std::string& name, tablomat_converter& converter) {
    tk_trace(1, "check_dest(%s)", name.c_str());
    if (!converter.b_direct) {
        check_dump_dest(name);
        return;
    }
    // Before the database is even looked at: the server's own databases are never touched.
    sql_refuse_system_database(name);
    // Held until the run ends: a second run into the same database must not empty it while
    // this one writes, nor write while this one empties it.
    converter.engine().lock_destination(name);
    // Only mode 0 replaces the whole database; the other modes work table by table on what
    // is there. The database itself stays, so its grants and options are kept.
    if (converter.is_mysql_base_exist(name) && converter.get_mode() == udb_mode_overwrite_db)
        converter.del_mysql_base(name);
}

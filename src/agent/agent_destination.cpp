#include "agent/agent_destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/dump_destination.h"
#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_file.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"

void check_dump_dest(const std::string& name, const std::string& source_folder) {
    // Nothing here opens the name: a FIFO opened and closed to test it would end the input of
    // a reader already waiting on it, and the dump's own open would then wait forever.
    const tk_path_kind kind = tk_path_kind_of(name);
    if (kind == tk_path_kind::folder) throw tk_exception(agent_msg_dest_is_folder, tk_level_fatal);
    // Before the file is deleted or truncated: a dump over a table or memo file it is about to
    // read would destroy the very data it converts.
    check_dump_not_source(source_folder, name);
    const bool exists = kind != tk_path_kind::missing;
    if (exists && !tk_may_write(name)) throw tk_exception(agent_msg_dest_read_only, tk_level_fatal);
    const tk_fname parts(name);
    if (!tk_is_path_exist(parts.path())) throw tk_exception(agent_msg_dest_path_missing, tk_level_fatal);
    // Only a regular file (or a link to one) is deleted: removing a device such as /dev/null or
    // a FIFO the user named on purpose would harm the system, while writing the dump into it is
    // what the user asked for.
    if (kind == tk_path_kind::regular && ::unlink(name.c_str()) != 0) throw tk_exception_ex(errno);
}

void check_dest(const std::string& name, tablomat_converter& converter) {
    tk_trace(1, "check_dest(%s)", name.c_str());
    // Before anything is emptied or deleted: another run may be writing the same file of
    // refused records.
    converter.lock_rejects_file();
    if (!converter.b_direct) {
        // Before the file is deleted: another run may be writing it right now.
        converter.lock_dump_destination(name);
        check_dump_dest(name, converter.source_path);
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

#pragma once
// The conversion driver and the one object that holds a conversion's settings. Each program's
// entry function creates exactly one (a single instance) and keeps it for the whole run; its
// operator() performs one conversion from a folder of DBF tables to a MySQL database or a
// dump file, reporting every error through the error handler.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbf/dbf_recordset.h"
#include "engine/conversion_listener.h"
#include "engine/mysql_converter_impl.h"
#include "engine/reject_file.h"
#include "engine/run_summary.h"
#include "toolkit/tk_code_page.h"
#include "toolkit/tk_path_lock.h"
#include "toolkit/tk_regk.h"
#include "toolkit/tk_singleton.h"
#include "udb/udb_database.h"

class dbf_database;
class sql_session;

// Which settings a program keeps in the settings store.
enum class t_settings_use {
    all_saved_at_exit,  // the wizard: loads every setting, saves them all when it ends
    dump_read_only,     // the console: loads only the six dump options, never saves
};

class tablomat_converter : public udb_converter,
                           public mysql_converter_impl,
                           public tk_singleton<tablomat_converter> {
public:
    // The settings key under the current user.
    static constexpr const char* settings_key = "Software\\Zarvex\\Tablomat";
    // The engine's version, shown in titles and usage texts.
    static constexpr int version_major = 2;
    static constexpr int version_minor = 1;

    // Every setting starts from its default, then the store is read as `use` says.
    explicit tablomat_converter(t_settings_use use = t_settings_use::all_saved_at_exit);
    // Saves every setting when the settings use asks for it.
    ~tablomat_converter() noexcept override;

    // Loads (b_save false) or saves every setting under the settings key. False when the key
    // cannot be opened (nothing changes) or any value is missing or fails (a load still leaves
    // the defaults in place). The password is never written: the store keeps it empty.
    bool serialize(bool b_save);
    // The same for the six dump options only.
    bool serialize_dump_settings(bool b_save);

    // Replaces `tables` with every table of the source folder.
    void get_all_tables(std::vector<std::string>& tables);
    // The destination: the server database (opened or created) or a new dump file. Owned by
    // the caller.
    // Virtual so that a test can stand in a destination that already holds tables.
    virtual std::unique_ptr<udb_database> open_destination();

    // Hands the table engine to the engine after checking it: a plain identifier always, and on
    // a connected server one it offers (taking the server's spelling). Raises tk_exception
    // (level 1) with a message naming the engine otherwise.
    void check_table_engine();

    // One complete conversion with the current settings. Lets no exception of the standard
    // hierarchy escape: outcomes are reported through the error handler and the counters.
    // After request_stop (from any thread) it ends between records or tables, with every
    // statement it wrote whole and a dump file closed.
    void operator()();
    // A worker thread performs exactly one conversion.
    void run() override;

    // Whether the last conversion ended at its outermost level because of an error (the source
    // or the destination could not be opened, or an error no table could survive): nothing
    // after that point was converted, which a front end must not pass off as success.
    bool ended_by_error() const { return b_ended_by_error_; }
    // Whether a table of the last conversion failed because of its destination: the server
    // refused to create or write it, or it (or its database) went away meanwhile. Records were
    // lost there, which a front end must not pass off as success either.
    bool destination_failed() const { return b_destination_failed_; }

    // Borrowed; null for none. Told of the database, each table and each missing table.
    void set_listener(conversion_listener* listener) { listener_ = listener; }

    // Keeps every other conversion on this machine out of the dump file `name` until this
    // run ends, waiting up to 10 seconds for one that writes it now; raises tk_exception
    // (level 1) when that one does not end. Holding the lock for `name` already does nothing;
    // another name's lock is given up.
    void lock_dump_destination(const std::string& name);
    // Gives the dump file's lock up (the run is over, or the user chose another file).
    void unlock_dump_destination() noexcept { dump_lock_.reset(); }
    // The same for the file of refused records (rejects_path; none without one), which two
    // runs would both write, each telling its user the refused records are kept there.
    void lock_rejects_file();
    // A lock as the dump file's on another file the run writes (the report), for the caller to
    // hold; raises tk_exception (level 1) when another run keeps it past the wait.
    std::unique_ptr<tk_path_lock> lock_output_file(const std::string& name) const;

    std::vector<t_table_progress> tables_at_work() const override;

    // What the last (or the running) conversion did, table by table, with its errors.
    const run_summary& summary() const { return summary_; }
    // Closes the file of refused records of a conversion that is being cut short (the process
    // ends in the middle of it): what was written stays, an empty file goes. Never raises.
    void abandon_rejects() noexcept;

    bool b_bool_dbf = true;   // logical fields as ENUM('T','F')
    bool b_direct = true;     // straight onto a server (true) or into a dump file (false)
    bool b_skip_del = false;  // leave out records marked as deleted
    // The code page of the DBF text: empty to take each table's own (its .cpg file, its
    // language driver, else 1252), a code page number or name for every table, or "raw" to
    // send the bytes as they are, as latin1.
    std::string code_page;
    // The engine the tables are created in: MyISAM, InnoDB, Aria or any other the server offers.
    std::string table_engine = sql_default_table_engine;
    // The server version a dump is written for, as the user typed it ("10.11.0"); empty until
    // one was chosen. The front end turns it into the engine's server version.
    std::string dump_server_version;
    // An empty table list means every table of the source folder (the console's rule); the
    // wizard hands over exactly the tables the user picked, so an empty list converts nothing.
    bool b_empty_list_means_all = false;
    // Where the records the destination refuses or the source cannot give are written as
    // INSERT statements; empty for nowhere. The file exists after a conversion only when it
    // holds a record.
    std::string rejects_path;

    // How a dump's records are read: on a thread of their own beside the thread that builds the
    // statements (two), on that one thread (one), or by the table's size (automatic: two from
    // read_ahead_min_records records on). The dump, the reports and the counts are the same.
    enum class t_dump_threads { automatic, one, two };
    t_dump_threads dump_threads = t_dump_threads::automatic;
    // Below this many records a second thread costs more than it saves: starting it and
    // giving its first batches field objects of their own costs about 1.2 ms, the hand-over
    // about a tenth of each record's time, against about half of it saved; that evens out
    // between 6,000 and 12,000 records (bench/bench_dump_threads).
    static constexpr std::uint32_t read_ahead_min_records = 10000;

    // Sessions that convert tables side by side onto a server, each on a connection of its own:
    // 0 for as many as the machine has cores (at most default_jobs_limit), 1 for one table after another on
    // the one connection. A dump, and a run that may go on at another node of a cluster, take
    // one table after another whatever it says.
    std::uint32_t jobs = 0;
    static constexpr std::uint32_t max_jobs = 64;
    static constexpr std::uint32_t default_jobs_limit = 8;
    // The sessions `jobs` stands for on this machine.
    std::uint32_t sessions_wanted() const;

private:
    // One table's conversion: where it stands, its counts and what it is told through (see
    // table_job.h). Several go side by side on sessions of their own; on one session the
    // tables take turns.
    struct table_job;
    class report_queue;
    // A lost connection that fail_over may take up, raised out of a table's records.
    struct failover_needed : tk_exception {
        failover_needed(const tk_exception& error, std::uint32_t record)
            : tk_exception(error.message, error.level), cause(error), number(record) {
            error_number = error.error_number;
        }
        tk_exception cause;
        std::uint32_t number;
    };
    // A connection lost (or a node out of the primary component) on a cluster of several hosts.
    bool is_failover_error(const tk_exception& error) const;

    // The tables of the list one after another on the one connection, going on at another node
    // of a cluster after a lost connection.
    void convert_one_by_one(dbf_database& source, std::unique_ptr<udb_database>& destination,
                            udb_validator& validator);
    // The tables of the list on `sessions` of their own, side by side: this thread chooses
    // their names, creates them and tells every report, table by table in the list's order.
    void convert_side_by_side(dbf_database& source, udb_database& destination, udb_validator& validator,
                              std::vector<std::unique_ptr<sql_session>> sessions);
    // The sessions of a run: as many as the jobs setting asks for (none for one), or fewer
    // when the server refuses more connections.
    std::vector<std::unique_ptr<sql_session>> open_sessions();
    // The table steps for the job's source name; errors go to the table guard around it.
    void convert_table(table_job& job, dbf_database& source, udb_database& destination, udb_validator& validator);
    // Up to the records: the source table opened, the destination's name chosen and the table
    // made (or found), the job announced. False when there is nothing more to do (skipped).
    bool prepare_table(table_job& job, dbf_database& source, udb_database& destination, udb_validator& validator);
    // The records into `destination`, then what the table leaves for after them (its keys).
    void fill_table(table_job& job, udb_recordset& destination);
    // On a session of its own: the table prepared, filled; whatever ends it is the job's.
    void fill_on_session(table_job& job, sql_session& session);
    // A table an error ended: its outcome, and the report.
    void fail_table(table_job& job, const tk_exception& error);
    // Reports raised while the source opens a table or reads its records, told as the job tells.
    dbf_open_warning open_warning_for(table_job& job);
    void copy_records(table_job& job, udb_recordset& source, udb_recordset& destination, tk_text_decoder* decoder);
    // A dump's records, read and decoded on a second thread while this one writes them. Counts,
    // reports and the rows written are those of copy_records' own loop; `refused` is its
    // report of a record that did not arrive. False, with nothing read, when no thread starts.
    using refused_report = std::function<void(std::uint32_t, const tk_exception&, const std::string&)>;
    bool copy_records_read_ahead(table_job& job, udb_recordset& source, udb_recordset& destination,
                                 tk_text_decoder* decoder, const refused_report& refused);
    // The decoder of one table's text, or null when text goes to the destination as bytes.
    std::unique_ptr<tk_text_decoder> make_decoder(table_job& job, const udb_recordset& table);
    // Every text value of `record` in UTF-8; a value that could not be read whole is reported
    // (the table, the record and the field) and goes on with U+FFFD in place of what failed.
    void decode_record(table_job& job, udb_record& record, tk_text_decoder& decoder, std::uint32_t number);
    // A report about one record that does not stop it: the records before it are flushed (and
    // their failures reported) first, so reports keep the order of the records.
    void report_record_warning(table_job& job, std::uint32_t number, const tk_exception& warning,
                               const std::string& field = {});
    // A record that did not reach the destination: counted, kept in the reject file (with the
    // statement that would store it, when there is one), then reported.
    void report_refused_record(table_job& job, std::uint32_t number, const tk_exception& error,
                               const std::string& statement);
    // The lines that set a replaying session up as the conversion's own was.
    std::string rejects_preamble() const;
    bool transfer_dump_settings(tk_regk& key, bool b_save);

    t_settings_use use_;
    tk_regk regk_;
    conversion_listener* listener_ = nullptr;
    bool b_ended_by_error_ = false;
    bool b_destination_failed_ = false;
    run_summary summary_;
    std::unique_ptr<reject_file> rejects_;
    std::unique_ptr<tk_path_lock> dump_lock_;
    std::unique_ptr<tk_path_lock> rejects_lock_;
    // The tables filled side by side now, for the progress display.
    mutable std::mutex at_work_mutex_;
    std::vector<const table_job*> at_work_;
    // Keeps `lock` on the file `name`: nothing to do when it holds that file already.
    void hold_file_lock(std::unique_ptr<tk_path_lock>& lock, const std::string& name) const;

    // The summary's table in progress, when the run left it before its last record (the
    // user's stop or abort), is "stopped" rather than "converted".
    void note_stopped_table();
};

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

private:
    // Where one table stands, so a run that lost its server can go on at another node of the
    // same cluster exactly after the rows stored.
    struct table_resume {
        std::string dest_name;            // chosen (and maybe created): kept on resuming
        bool b_created = false;           // create_table returned once
        bool b_made = false;              // ... and made the table, which was not there before
        bool b_announced = false;         // the table line was given to the listener
        bool b_summary = false;           // the table's summary entry was begun
        std::uint32_t base_rows = 0;      // rows the table held before this run's
        std::uint32_t stored_rows = 0;    // on resuming: this run's rows found stored
        std::set<std::uint32_t> reported; // records reported with an error: never again
    };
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
    table_resume resume_;

    // The table steps for the source name `name`; errors go to the table guard around it.
    void convert_table(dbf_database& source, udb_database& destination, udb_validator& validator,
                       const std::string& name);
    void copy_records(udb_recordset& source, udb_recordset& destination, const std::string& name,
                      tk_text_decoder* decoder);
    // A dump's records, read and decoded on a second thread while this one writes them. Counts,
    // reports and the rows written are those of copy_records' own loop; `refused` is its
    // report of a record that did not arrive. False, with nothing read, when no thread starts.
    using refused_report = std::function<void(std::uint32_t, const tk_exception&, const std::string&)>;
    bool copy_records_read_ahead(udb_recordset& source, udb_recordset& destination, const std::string& name,
                                 tk_text_decoder* decoder, t_table_summary* entry, const refused_report& refused);
    // The decoder of one table's text, or null when text goes to the destination as bytes.
    std::unique_ptr<tk_text_decoder> make_decoder(const udb_recordset& table) const;
    // Every text value of `record` in UTF-8; a value that could not be read whole is reported
    // (the table, the record and the field) and goes on with U+FFFD in place of what failed.
    void decode_record(udb_record& record, tk_text_decoder& decoder, const std::string& table,
                       std::uint32_t number);
    // A report about one record that does not stop it: the records before it are flushed (and
    // their failures reported) first, so reports keep the order of the records.
    void report_record_warning(const std::string& table, std::uint32_t number, const tk_exception& warning,
                               const std::string& field = {});
    // A record that did not reach the destination: counted, kept in the reject file (with the
    // statement that would store it, when there is one), then reported.
    void report_refused_record(const std::string& table, std::uint32_t number, const tk_exception& error,
                               const std::string& statement);
    // The lines that set a replaying session up as the conversion's own was.
    std::string rejects_preamble() const;
    bool transfer_dump_settings(tk_regk& key, bool b_save);

    t_settings_use use_;
    tk_regk regk_;
    conversion_listener* listener_ = nullptr;
    bool b_ended_by_error_ = false;
    bool b_destination_failed_ = false;
    // Reused for every decoded value, so decoding allocates only when a text grows.
    std::string decoded_;
    // While one table's records are copied: where they go, how their text is decoded (null:
    // not at all) and the table's source name; empty name and null pointers otherwise.
    udb_recordset* records_destination_ = nullptr;
    tk_text_decoder* records_decoder_ = nullptr;
    std::string records_table_;
    // While records are read on a thread of their own: where the source's warnings about the
    // record being read are held (set and used by the reading thread only); null otherwise.
    std::vector<std::function<void()>>* held_reports_ = nullptr;
    run_summary summary_;
    std::unique_ptr<reject_file> rejects_;
    std::unique_ptr<tk_path_lock> dump_lock_;
    std::unique_ptr<tk_path_lock> rejects_lock_;
    // Keeps `lock` on the file `name`: nothing to do when it holds that file already.
    void hold_file_lock(std::unique_ptr<tk_path_lock>& lock, const std::string& name) const;

    // The summary's table in progress, when the run left it before its last record (the
    // user's stop or abort), is "stopped" rather than "converted".
    void note_stopped_table();
};

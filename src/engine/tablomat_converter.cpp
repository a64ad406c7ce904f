#include "engine/tablomat_converter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "dbf/dbf_code_page.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_exception.h"
#include "dbf/dbf_record.h"
#include "dbf/dbf_recordset.h"
#include "dump/dmp_database.h"
#include "engine/error_handler.h"
#include "engine/record_read_ahead.h"
#include "engine/table_job.h"
#include "engine/tablomat_bool_rule.h"
#include "mysql/sql_exception.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_custom_conversion.h"

namespace {

// The creator title of a dump: product, version, and an edition text that this build leaves
// empty (hence the trailing blank of the title).
constexpr const char* title_format = "Tablomat %d.%d %s";
constexpr const char* title_edition = "";

constexpr const char* not_conforming_message =
    "The structure of data source does not conform to the destination table.";
constexpr const char* unknown_code_page_message = "Unknown code page: ";
// Anything but a plain name would go into every CREATE TABLE as statement text.
std::string invalid_table_engine_message(const std::string& name) {
    return "Invalid table engine name '" + name +
           "': a table engine is named by letters, digits and underscores (MyISAM, InnoDB, Aria ...)";
}
std::string unknown_table_engine_message(const std::string& name, const std::vector<sql_engine_info>& engines) {
    std::string offered;
    for (const sql_engine_info& info : engines) {
        if (!info.b_available) continue;
        if (!offered.empty()) offered += ", ";
        offered += info.name;
    }
    return "The server offers no table engine named '" + name + "'; it offers: " + offered;
}
// A node of a Galera cluster keeps the rows of most engines to itself: a run into such tables
// would report success while the other nodes stay empty.
std::string unreplicated_engine_message(const std::string& name) {
    return "The destination server is a node of a Galera cluster, which does not copy the rows of " + name +
           " tables to its other nodes; convert with --engine=InnoDB (or an engine the cluster replicates)";
}
// Such a cluster refuses to create a table without a primary key.
constexpr const char* no_primary_key_message =
    "The destination cluster requires a primary key in every table (wsrep_mode REQUIRED_PRIMARY_KEY), and the "
    "table has none in its index files; it is skipped";
// A run that lost its server goes on at another node of the same cluster, within this many
// seconds for all the hosts together.
constexpr unsigned int failover_seconds = 60;
std::string failover_message(const std::string& lost, const std::string& now) {
    return "The connection to " + lost + " was lost; the conversion goes on at " + now +
           ", a node of the same cluster, after the last row stored";
}
// The server error of a node that left the cluster's primary component (ER_UNKNOWN_COM_ERROR:
// "WSREP has not yet prepared node for application use").
constexpr unsigned int er_node_not_ready = 1047;
// The low bits of an error number that hold the server's or client library's own number.
constexpr std::int32_t mysql_number_mask = 0xFFFF;
// A table without a single column is one no server creates: a dump stopping there would lose
// every table after it.
constexpr const char* no_fields_message = "The table has no fields to convert; it is skipped";
// The message of a text value that could not be decoded whole: field, then code page.
std::string undecodable_text_message(const std::string& field, const std::string& code_page) {
    return "Field " + field + " holds text that is not valid in code page " + code_page +
           " or that the server cannot store; the characters in question were replaced by U+FFFD";
}

// A field name in the table's code page, as UTF-8 the server takes in an identifier.
std::string decoded_name(const std::string& name, tk_text_decoder& decoder, std::string& scratch) {
    std::string decoded = decoder.decode(name, scratch) == tk_decode_result::unchanged ? name : scratch;
    tk_replace_beyond_bmp(decoded);
    return decoded;
}

// A table name comes from a file name, which on this system is normally UTF-8 already; one
// that is not is taken to be in the table's code page.
std::string decoded_table_name(const std::string& name, tk_text_decoder& decoder, std::string& scratch) {
    if (!tk_is_valid_utf8(name)) return decoded_name(name, decoder, scratch);
    std::string decoded = name;
    tk_replace_beyond_bmp(decoded);
    return decoded;
}

// The keys of a table whose columns were renamed, over the new names: `renamed` holds the
// columns of `original` in the same order. Key names, read from an index file in the table's
// code page, are decoded like the column names when there is a decoder.
udb_indexes renamed_key_fields(const udb_indexes& indexes, const udb_schema& original, const udb_schema& renamed,
                               tk_text_decoder* decoder, std::string& scratch) {
    udb_indexes result;
    for (udb_index index : indexes) {
        if (decoder != nullptr) index.name = decoded_name(index.name, *decoder, scratch);
        for (std::string& field : index.fields) {
            for (std::size_t i = 0; i < original.size() && i < renamed.size(); ++i) {
                if (original[i].name == field) {
                    field = renamed[i].name;
                    break;
                }
            }
        }
        result.add(std::move(index));
    }
    return result;
}

// The table (or its whole database) was dropped by someone else while its records were being
// written: every record from the first one that did not arrive to the table's end is lost, and
// the user hears of them once, with how many they are, rather than once per failed statement.
class destination_gone_exception : public tk_exception {
public:
    destination_gone_exception(const sql_exception& cause, std::uint32_t first_lost, std::uint32_t total)
        : tk_exception(message(cause, first_lost, total), tk_level_continuable) {}

private:
    static std::string message(const sql_exception& cause, std::uint32_t first_lost, std::uint32_t total) {
        const std::uint32_t last = total >= first_lost ? total : first_lost;
        const std::uint32_t lost = last - first_lost + 1;
        return std::string(cause.what()) + ": the table is gone from the destination; " + std::to_string(lost) +
               (lost == 1 ? " record" : " records") + " did not arrive (records #" + std::to_string(first_lost) +
               " to #" + std::to_string(last) + ")";
    }
};

// Whether a table failed because of its destination: the server refused to create, drop or
// write it, or it went away. Such a run must not end as a success; a damaged source table is
// the source's matter and is only reported.
bool is_destination_failure(const tk_exception& error) {
    return dynamic_cast<const sql_exception*>(&error) != nullptr ||
           dynamic_cast<const destination_gone_exception*>(&error) != nullptr;
}

}  // namespace

tablomat_converter::tablomat_converter(t_settings_use use) : use_(use), regk_(settings_key) {
    tk_trace(2, "tablomat_converter::ctor");
    if (use_ == t_settings_use::all_saved_at_exit)
        serialize(false);
    else
        serialize_dump_settings(false);
}

tablomat_converter::~tablomat_converter() noexcept {
    tk_trace(2, "tablomat_converter::dtor");
    if (use_ != t_settings_use::all_saved_at_exit) return;
    try {
        serialize(true);
    } catch (const std::exception& error) {
        // The program is ending: a store that cannot be written loses the settings, nothing else.
        tk_trace(3, "ERROR:\n%s", error.what());
    }
}

bool tablomat_converter::transfer_dump_settings(tk_regk& key, bool b_save) {
    const dmp_settings defaults;
    bool b_ok = true;
    if (!b_save) dmp_settings_.dmp_line_br = defaults.dmp_line_br;
    b_ok = key.transfer("dmp_line_br", dmp_settings_.dmp_line_br, b_save) && b_ok;
    if (!b_save) dmp_settings_.dmp_new_ver = defaults.dmp_new_ver;
    b_ok = key.transfer("dmp_new_ver", dmp_settings_.dmp_new_ver, b_save) && b_ok;
    if (b_save || use_ == t_settings_use::all_saved_at_exit) {
        if (!b_save) dump_server_version.clear();
        b_ok = key.transfer("dmp_version", dump_server_version, b_save) && b_ok;
    }
    if (!b_save) dmp_settings_.dmp_loc_wri = defaults.dmp_loc_wri;
    b_ok = key.transfer("dmp_loc_wri", dmp_settings_.dmp_loc_wri, b_save) && b_ok;
    if (!b_save) dmp_settings_.dmp_ins_com = defaults.dmp_ins_com;
    b_ok = key.transfer("dmp_ins_com", dmp_settings_.dmp_ins_com, b_save) && b_ok;
    if (!b_save) dmp_settings_.dmp_ins_db = defaults.dmp_ins_db;
    b_ok = key.transfer("dmp_ins_db", dmp_settings_.dmp_ins_db, b_save) && b_ok;
    if (!b_save) dmp_settings_.dmp_ins_tab = defaults.dmp_ins_tab;
    b_ok = key.transfer("dmp_ins_tab", dmp_settings_.dmp_ins_tab, b_save) && b_ok;
    return b_ok;
}

bool tablomat_converter::serialize(bool b_save) {
    tk_trace(1, "serialize( %d )", b_save ? 1 : 0);
    if (regk_.create(tk_regk_current_user) != 0) return false;
    const bool b_load = !b_save;
    bool b_ok = true;
    // Each value: when loading, its default first (strings without one keep their value), so
    // a missing value leaves the default in place. The results are combined without stopping.
    if (b_load) b_bool_dbf = true;
    b_ok = regk_.transfer("bool_dbf", b_bool_dbf, b_save) && b_ok;
    if (b_load) code_page.clear();
    b_ok = regk_.transfer("code_page", code_page, b_save) && b_ok;
    b_ok = regk_.transfer("dest", destination_name, b_save) && b_ok;
    if (b_load) b_direct = true;
    b_ok = regk_.transfer("direct", b_direct, b_save) && b_ok;
    b_ok = transfer_dump_settings(regk_, b_save) && b_ok;
    if (b_load) table_engine = sql_default_table_engine;
    b_ok = regk_.transfer("engine", table_engine, b_save) && b_ok;
    if (b_load && table_engine.empty()) table_engine = sql_default_table_engine;
    b_ok = regk_.transfer("host", host_, b_save) && b_ok;
    {
        // Sessions side by side; 0 (and anything below) is one per core.
        std::int32_t sessions = b_load ? 0 : static_cast<std::int32_t>(jobs);
        b_ok = regk_.transfer("jobs", sessions, b_save) && b_ok;
        if (b_load) jobs = sessions > 0 ? std::min(static_cast<std::uint32_t>(sessions), max_jobs) : 0;
    }
    if (b_load) port_ = default_port;
    b_ok = regk_.transfer("port", port_, b_save) && b_ok;
    {
        // Rows per INSERT statement; 0 (and anything below) leaves the choice to the destination.
        std::int32_t rows = b_load ? 0 : static_cast<std::int32_t>(engine_.rows_per_statement);
        b_ok = regk_.transfer("rows", rows, b_save) && b_ok;
        if (b_load) engine_.rows_per_statement = rows > 0 ? static_cast<std::uint32_t>(rows) : 0;
    }
    if (b_save) {
        // The password never reaches the store in clear text: the value is kept, empty, so
        // the key keeps its full set of names.
        std::string no_password;
        b_ok = regk_.transfer("pswd", no_password, true) && b_ok;
    } else {
        b_ok = regk_.transfer("pswd", password_, false) && b_ok;
    }
    if (b_load) b_skip_del = false;
    b_ok = regk_.transfer("skip_del", b_skip_del, b_save) && b_ok;
    if (b_load) b_skip_idx = false;
    b_ok = regk_.transfer("skip_idx", b_skip_idx, b_save) && b_ok;
    b_ok = regk_.transfer("src", source_path, b_save) && b_ok;
    if (b_load) b_tab_def = false;
    b_ok = regk_.transfer("tab_def", b_tab_def, b_save) && b_ok;
    {
        // Seconds a server may stay silent over one statement; 0 (and anything below) is the
        // default.
        std::int32_t seconds = b_load ? 0 : static_cast<std::int32_t>(engine_.io_timeout_seconds);
        b_ok = regk_.transfer("timeout", seconds, b_save) && b_ok;
        if (b_load)
            engine_.io_timeout_seconds =
                seconds > 0 ? static_cast<unsigned int>(seconds) : sql_default_io_timeout_seconds;
    }
    b_ok = regk_.transfer("user", user_, b_save) && b_ok;
    regk_.close();
    return b_ok;
}

bool tablomat_converter::serialize_dump_settings(bool b_save) {
    tk_trace(1, "serialize( %d )", b_save ? 1 : 0);
    if (regk_.create(tk_regk_current_user) != 0) return false;
    const bool b_ok = transfer_dump_settings(regk_, b_save);
    regk_.close();
    return b_ok;
}

void tablomat_converter::get_all_tables(std::vector<std::string>& tables) {
    tk_trace(2, "tablomat_convertor::get_all_tables");
    dbf_database source(source_path, udb_open_read);
    tables = source.table_names();
}

std::unique_ptr<udb_database> tablomat_converter::open_destination() {
    if (b_direct) {
        // A front end that prepared the destination holds the lock already; nothing is touched
        // without it.
        engine_.lock_destination(destination_name);
        tk_trace(2, "mysql_converter_impl::is_mysql_base_exist( %s )", destination_name.c_str());
        if (engine_.is_db_exist(destination_name))
            return engine_.open_db(destination_name,
                                   mode_ == udb_mode_overwrite_db ? udb_open_overwrite : udb_open_append);
        return engine_.create_db(destination_name);
    }
    // As with a database: a front end that prepared the file holds the lock already.
    lock_dump_destination(destination_name);
    char title[64];
    std::snprintf(title, sizeof title, title_format, version_major, version_minor, title_edition);
    dmp_settings_.creator = title;
    return engine_.create_dump(destination_name, dmp_settings_);
}

void tablomat_converter::check_table_engine() {
    tk_trace(2, "tablomat_converter::check_table_engine(%s)", table_engine.c_str());
    // No choice made: the destination's own default (the server's cluster state decides it).
    if (table_engine.empty()) table_engine = b_direct ? engine_.default_table_engine() : sql_default_table_engine;
    if (!sql_is_plain_identifier(table_engine))
        throw tk_exception(invalid_table_engine_message(table_engine), tk_level_fatal);
    std::string name = table_engine;
    // A dump is written for a server nobody asked; a server that cannot list its engines
    // (before 4.1.2) answers for itself when the table is created.
    if (b_direct && engine_.is_connected() && !engine_.engines().empty()) {
        const sql_engine_info* info = engine_.find_engine(table_engine);
        if (info == nullptr || !info->b_available)
            throw tk_exception(unknown_table_engine_message(table_engine, engine_.engines()), tk_level_fatal);
        name = info->name;
    }
    if (b_direct && engine_.is_connected() && !engine_.cluster().replicates(name))
        throw tk_exception(unreplicated_engine_message(name), tk_level_fatal);
    engine_.use_table_engine(name);
}

bool tablomat_converter::is_failover_error(const tk_exception& error) const {
    if (!b_direct || !engine_.can_fail_over() || dynamic_cast<const sql_exception*>(&error) == nullptr) return false;
    const auto number = static_cast<unsigned int>(error.error_number & mysql_number_mask);
    return sql_is_connection_lost(number) || number == er_node_not_ready;
}

void tablomat_converter::run() { (*this)(); }

void tablomat_converter::operator()() {
    tk_trace(2, "tablomat_converter::operator()");
    init_conversion conversion(b_finished);
    b_ended_by_error_ = false;
    summary_.clear();
    b_destination_failed_ = false;
    error_handler* handler = error_handler::raw_instance();
    if (handler == nullptr) {
        // Nobody could be told about anything: a front end that forgot its handler.
        tk_trace(3, "Internal error:\n%s", "tablomat_converter::operator() without an error handler");
        return;
    }
    summary_.b_started = true;
    // Every error of this conversion is kept for its summary, whoever reports it; a log the
    // front end keeps for the whole run hears of them too.
    struct log_scope {
        error_handler& handler;
        error_handler::error_log previous;
        ~log_scope() { handler.set_error_log(std::move(previous)); }
    } log_guard{*handler, handler->get_error_log()};
    handler->set_error_log([this, previous = log_guard.previous](const t_reported_error& error) {
        summary_.add_error(error);
        if (previous) previous(error);
    });

    // Released in this order however the conversion ends: the validator, the registry, the
    // destination, then the source; every recordset is already gone (they live inside one
    // table's steps).
    std::unique_ptr<dbf_database> source;
    std::unique_ptr<udb_database> destination;
    std::unique_ptr<udb_custom_conversion> registry;
    std::unique_ptr<udb_validator> validator;
    const auto release = [&] {
        validator.reset();
        registry.reset();
        destination.reset();
        source.reset();
        rejects_.reset();
    };

    try {
        const bool b_raw = tk_is_raw_code_page(code_page);
        if (!code_page.empty() && !b_raw && !tk_code_page_name(code_page))
            throw tk_exception(unknown_code_page_message + code_page, tk_level_fatal);
        engine_.set_raw_text(b_raw);
        check_table_engine();
        source = std::make_unique<dbf_database>(source_path, udb_open_read);
        // Keys skipped are not read either: a damaged index file then bothers nobody.
        source->set_read_keys(!b_skip_idx);
        // Before the destination is touched (a front end that prepared it holds the lock
        // already): another run writing the same file of refused records would mix its
        // records with these or remove them.
        lock_rejects_file();
        destination = open_destination();
        // A memo no statement of the destination can carry is never read whole.
        source->set_max_memo_length(destination->max_value_length());
        tk_trace(1, "After initializing DBs");
        if (!rejects_path.empty()) {
            rejects_ = std::make_unique<reject_file>(rejects_path);
            rejects_->open(rejects_preamble());
        }
        engine_.innodb_allowed = 0;
        registry = std::make_unique<udb_custom_conversion>();
        if (b_bool_dbf) registry->add_rule(std::make_unique<tablomat_bool_rule>());

        if (table_list_.empty() && b_empty_list_means_all) table_list_ = source->table_names();
        tables_total = static_cast<std::uint32_t>(table_list_.size());
        tk_trace(3, "Converting database %s (%d tables)", source_path.c_str(), static_cast<int>(tables_total));
        if (listener_ != nullptr) listener_->on_database(source_path, tables_total);

        validator = engine_.create_tn_validator({}, destination->table_names());

        // A stop asked for by the front end ends the conversion between tables and between
        // records: every statement written so far is whole, and the dump is closed below.
        std::vector<std::unique_ptr<sql_session>> sessions = open_sessions();
        if (sessions.empty())
            convert_one_by_one(*source, destination, *validator);
        else
            convert_side_by_side(*source, *destination, *validator, std::move(sessions));

        if (stop_requested()) {
            tk_trace(3, "Conversion stopped on request");
            note_stopped_table();
        }
        handler->set_context(std::string());
        tables_done = 0;
        tables_total = 0;
        validator.reset();
        registry.reset();
        // A dump learns here whether its last bytes reached the disk; a short dump must not
        // pass for a finished one.
        if (auto* dump = dynamic_cast<dmp_database*>(destination.get())) dump->close();
        // Likewise the refused records: the user must learn of a file that lost some.
        if (rejects_) {
            rejects_->close();
            if (rejects_->records() != 0) summary_.rejects_file = rejects_->path();
        }
    } catch (const tk_final_exception&) {
        // Already reported where it arose.
        note_stopped_table();
    } catch (const tk_exception& error) {
        b_ended_by_error_ = true;
        handler->handle(error, true);
    } catch (const std::exception& error) {
        b_ended_by_error_ = true;
        handler->report_unexpected(error);
    }
    if (rejects_ && rejects_->records() != 0) summary_.rejects_file = rejects_->path();
    release();
    // The run into this database or file is over: another may start.
    if (b_direct) engine_.unlock_destination();
    unlock_dump_destination();
    rejects_lock_.reset();
}

void tablomat_converter::note_stopped_table() {
    // A table left before its last record must not pass for converted in the summary.
    if (t_table_summary* table = summary_.current_table();
        table != nullptr && table->outcome == t_table_outcome::converted && records_done < records_total)
        table->outcome = t_table_outcome::stopped;
}

std::unique_ptr<tk_path_lock> tablomat_converter::lock_output_file(const std::string& name) const {
    // The same wait as for a database.
    const unsigned int wait_seconds = engine_.lock_wait_seconds;
    std::unique_ptr<tk_path_lock> lock = tk_path_lock::acquire(name, std::chrono::seconds(wait_seconds));
    if (lock == nullptr) throw tk_exception(sql_another_run_message("file " + name, wait_seconds), tk_level_fatal);
    return lock;
}

void tablomat_converter::hold_file_lock(std::unique_ptr<tk_path_lock>& lock, const std::string& name) const {
    if (lock != nullptr && lock->key() == tk_path_lock::key_of(name)) return;
    // Another name's lock is given up before waiting: the user chose another file.
    lock.reset();
    lock = lock_output_file(name);
}

void tablomat_converter::lock_dump_destination(const std::string& name) { hold_file_lock(dump_lock_, name); }

void tablomat_converter::lock_rejects_file() {
    if (rejects_path.empty())
        rejects_lock_.reset();
    else
        hold_file_lock(rejects_lock_, rejects_path);
}

void tablomat_converter::abandon_rejects() noexcept {
    if (!rejects_) return;
    if (rejects_->records() != 0) summary_.rejects_file = rejects_->path();
    try {
        rejects_->close();
    } catch (const std::exception& error) {
        tk_trace(3, "ERROR:\n%s", error.what());
    }
}

std::string tablomat_converter::rejects_preamble() const {
    std::string out = "-- Records that could not be converted, each after a line naming its table, its number\n"
                      "-- and the error. Mend them and replay the file with the mariadb client.\n";
    if (!b_direct) return out;
    if (engine_.server_version() >= sql_ver_engine_clause) {
        out += "SET NAMES ";
        out += engine_.text_charset();
        out += ";\n";
        out += sql_session_mode_statement;
        out += ";\n";
    }
    out += "USE ";
    engine_.append_quoted_name(out, destination_name);
    out += ";\n";
    return out;
}

void tablomat_converter::convert_one_by_one(dbf_database& source, std::unique_ptr<udb_database>& destination,
                                            udb_validator& validator) {
    error_handler& handler = error_handler::instance();
    for (std::size_t i = 0; i < table_list_.size() && !stop_requested(); ++i) {
        const std::string name = table_list_[i];
        if (!source.is_table_exist(name)) {
            summary_.begin_table(name).outcome = t_table_outcome::missing;
            if (listener_ != nullptr) listener_->on_missing_table(name);
        } else {
            table_job job(name, records_total, records_done);
            job.entry = &summary_.begin_table(name);
            for (;;) {
                try {
                    convert_table(job, source, *destination, validator);
                } catch (const tk_exception& error) {
                    const auto* lost = dynamic_cast<const failover_needed*>(&error);
                    if (lost == nullptr && !is_failover_error(error)) {
                        fail_table(job, error);
                        break;
                    }
                    const std::string lost_host = engine_.current_host();
                    // The database borrows the old connection, which the failover closes.
                    destination.reset();
                    if (!engine_.fail_over(failover_seconds)) {
                        // Reported as it arose; nothing can go on without a server.
                        if (lost != nullptr && lost->number != 0)
                            handler.set_context(name, lost->number);
                        else
                            handler.set_context(name);
                        handler.handle(lost != nullptr ? lost->cause : error, false);
                        throw tk_final_exception();
                    }
                    destination = engine_.open_db(destination_name, udb_open_append);
                    handler.set_context(name);
                    handler.handle(tk_exception(failover_message(lost_host, engine_.current_host()),
                                                tk_level_continuable),
                                   false);
                    continue;
                }
                break;
            }
        }
        ++tables_done;
    }
}

void tablomat_converter::fail_table(table_job& job, const tk_exception& error) {
    if (job.entry != nullptr) job.entry->outcome = t_table_outcome::failed;
    const bool b_destination = is_destination_failure(error);
    job.tell(
        [this, name = job.name, error = tk_exception(error), b_destination] {
            if (b_destination) b_destination_failed_ = true;
            error_handler& handler = error_handler::instance();
            handler.set_context(name);
            handler.handle(error, false);
        },
        error.level);
}

void tablomat_converter::convert_table(table_job& job, dbf_database& source, udb_database& destination,
                                       udb_validator& validator) {
    set_current_table(job.name);
    records_total = 0;
    records_done = 0;
    // Taken up again on another node, the table keeps its one entry and adds the time.
    const table_timing timer{job.entry};
    // Both tables go however the steps end, before an error is reported: the destination's
    // lock on its table is released and its last answer read first.
    struct tables_scope {
        table_job& job;
        ~tables_scope() {
            job.dest_table.reset();
            job.source_table.reset();
        }
    } tables{job};
    if (prepare_table(job, source, destination, validator)) fill_table(job, *job.dest_table);
}

dbf_open_warning tablomat_converter::open_warning_for(table_job& job) {
    // A table without its memo file still opens; the user hears of it with the table's file as
    // the object in question. A field of one record that could not be read is told with the
    // table and the record, like every other report of a record.
    // While a table's records are read on a thread of their own, its warnings are held with the
    // record they are about and told by the writing thread in record order; everything that does
    // not tell is done here, on the reading thread.
    return [this, &job](const std::string& table_path, const tk_exception& error) {
        std::function<void()> report;
        // Missing keys leave the records whole: the user is told, not asked.
        if (dynamic_cast<const dbf_index_warning*>(&error) != nullptr) {
            report = [&job, table_path, warning = tk_exception(error)] {
                job.tell(
                    [table_path, warning] {
                        error_handler& handler = error_handler::instance();
                        handler.set_context(table_path);
                        handler.notice(warning);
                    },
                    warning.level, false);
            };
        } else if (const auto* field = dynamic_cast<const dbf_field_warning*>(&error);
                   field == nullptr || !job.b_copying) {
            report = [&job, table_path, warning = tk_exception(error)] {
                job.tell(
                    [table_path, warning] {
                        error_handler& handler = error_handler::instance();
                        handler.set_context(table_path);
                        handler.handle(warning, false);
                    },
                    warning.level);
            };
        } else {
            // The name is decoded where it is told: the decoder belongs to the writing thread.
            report = [this, &job, number = static_cast<std::uint32_t>(field->record), field_name = field->field,
                      reason = field->reason] {
                std::string name = field_name;
                if (job.records_decoder != nullptr) name = decoded_name(name, *job.records_decoder, job.decoded);
                report_record_warning(job, number, dbf_exception("Field " + name + ": " + reason), name);
            };
        }
        if (job.held_reports != nullptr)
            job.held_reports->push_back(std::move(report));
        else
            report();
    };
}

bool tablomat_converter::prepare_table(table_job& job, dbf_database& source, udb_database& destination,
                                       udb_validator& validator) {
    const std::string& name = job.name;
    table_job::resume_state& resume = job.resume;
    // The table's warnings, at its opening and while its records are read, go where the job
    // tells them. The table keeps its own copy; the source's is dropped however the opening ends.
    struct warning_scope {
        dbf_database& source;
        ~warning_scope() { source.set_open_warning({}); }
    } warnings{source};
    source.set_open_warning(open_warning_for(job));
    job.source_table = source.get_table(name, udb_open_read);
    udb_recordset& source_table = *job.source_table;

    job.decoder = make_decoder(job, source_table);
    tk_text_decoder* const decoder = job.decoder.get();
    // A table of a database container is known by the long names the container keeps; they are
    // in the code page of the tables, like the field names of the table files.
    const auto* dbf_table = dynamic_cast<const dbf_recordset*>(&source_table);
    const dbf_long_names no_long_names;
    const dbf_long_names& long_names = dbf_table != nullptr ? dbf_table->long_names() : no_long_names;
    std::string text_name = name;
    if (!long_names.table.empty())
        text_name = decoder ? decoded_name(long_names.table, *decoder, job.decoded) : long_names.table;
    else if (decoder)
        text_name = decoded_table_name(name, *decoder, job.decoded);
    // The names too: field names in the code page of the table are common.
    const bool b_renamed = decoder || !long_names.fields.empty();
    job.decoded_schema = udb_schema();
    if (b_renamed) {
        std::size_t i = 0;
        for (const t_ftd* field : source_table.schema()) {
            const std::string& raw = long_names.fields.empty() ? field->name : long_names.fields[i];
            job.decoded_schema.add_field(*field).name = decoder ? decoded_name(raw, *decoder, job.decoded) : raw;
            ++i;
        }
    }
    job.schema = b_renamed ? &job.decoded_schema : &source_table.schema();
    const udb_schema& schema = *job.schema;
    if (schema.size() == 0) throw tk_exception(no_fields_message, tk_level_continuable);

    // Taken up again on another node: the table this run chose (and maybe made) already.
    const bool b_resumed = !resume.dest_name.empty();
    const bool b_acceptable = b_resumed || validator.is_acceptable(text_name);
    const std::string dest_name =
        b_resumed ? resume.dest_name : b_acceptable ? text_name : validator.get_safe_name(text_name);

    if (!b_resumed && destination.is_table_exist(dest_name)) {
        if (mode_ == udb_mode_skip_tables) {
            if (job.entry != nullptr) job.entry->outcome = t_table_outcome::skipped;
            return false;
        }
        if (mode_ == udb_mode_overwrite_tables) destination.delete_tab(dest_name);
    }
    resume.dest_name = dest_name;

    const udb_indexes no_indexes;
    job.renamed_indexes = b_renamed && !b_skip_idx ? renamed_key_fields(source_table.indexes(), source_table.schema(),
                                                                          schema, decoder, job.decoded)
                                                    : no_indexes;
    job.indexes = b_skip_idx || b_renamed ? &job.renamed_indexes : &source_table.indexes();
    const udb_indexes& indexes = *job.indexes;
    // Told before the server refuses the table, with the reason the user can act on.
    if (b_direct && engine_.cluster().b_requires_primary_key && !destination.is_table_exist(dest_name) &&
        std::none_of(indexes.begin(), indexes.end(), [](const udb_index& index) { return index.b_primary; }))
        throw tk_exception(no_primary_key_message, tk_level_continuable);
    // Taken up again, a table this run made still needs what its creation left for after the
    // rows (its keys); one that was there before keeps its own.
    // The connection may have gone while the table was being made: whether it was made decides.
    if (!b_resumed) resume.b_made = !destination.is_table_exist(dest_name);
    job.dest_table = b_resumed && resume.b_made && destination.is_table_exist(dest_name)
                         ? destination.reopen_created_table(dest_name, schema, indexes)
                         : destination.create_table(dest_name, schema, indexes);
    udb_recordset& dest_table = *job.dest_table;
    // The rows the table held before this run's (a merge), then on a resumed table the rows this
    // run stored before the connection was lost. InnoDB stores a statement whole or not at all,
    // and the node counts every committed write (wsrep_sync_wait): the count is exact.
    if (!resume.b_created) {
        resume.base_rows = dest_table.get_record_count();
        resume.b_created = true;
        resume.stored_rows = 0;
    } else {
        const std::uint32_t rows = dest_table.get_record_count();
        resume.stored_rows = rows > resume.base_rows ? rows - resume.base_rows : 0;
        tk_trace(3, "Table %s holds %u rows of this run; going on after them", dest_name.c_str(),
                 static_cast<unsigned>(resume.stored_rows));
    }

    if (mode_ == udb_mode_merge && !schema.conform_to(dest_table.schema()))
        throw tk_exception(not_conforming_message, tk_level_continuable);

    if (!b_resumed) {
        if (!b_acceptable) {
            tk_trace(2, "Store generated table name '%s'", dest_name.c_str());
            validator.add_generated_name(dest_name);
        }
        // A later entry of the same name, in any letter case, must not write into this table.
        validator.add_taken_name(dest_name);
    }

    job.records_total = source_table.get_record_count();
    tk_trace(3, "Converting table %s (%d records)", name.c_str(), static_cast<int>(job.records_total));
    if (listener_ != nullptr && !resume.b_announced)
        job.tell([listener = listener_, name, total = static_cast<std::uint32_t>(job.records_total)] {
            listener->on_table(name, total);
        }, tk_level_continuable, false);
    resume.b_announced = true;
    return true;
}

void tablomat_converter::fill_table(table_job& job, udb_recordset& destination) {
    if (job.records_total != 0 && !b_tab_def) copy_records(job, *job.source_table, destination, job.decoder.get());
    // A run cut short leaves the table incomplete anyway: no time goes into its keys.
    if (!job.stopped(*this)) destination.complete_table();
    // The table left before its last record must not pass for converted in the summary.
    if (job.stopped(*this) && job.entry != nullptr && job.entry->outcome == t_table_outcome::converted &&
        job.records_done < job.records_total)
        job.entry->outcome = t_table_outcome::stopped;
}

std::unique_ptr<tk_text_decoder> tablomat_converter::make_decoder(table_job& job, const udb_recordset& table) {
    // Below 4.1.0 a server knows no character sets, and raw text is wanted as bytes.
    if (!engine_.is_utf8_text()) return nullptr;
    std::string page;
    if (!code_page.empty()) {
        page = tk_code_page_name(code_page).value_or(std::string());
    } else if (const auto* dbf_table = dynamic_cast<const dbf_recordset*>(&table)) {
        dbf_code_page detected = dbf_detect_code_page(*dbf_table);
        page = std::move(detected.name);
        // Text read in another code page than its writer meant arrives garbled: the user is
        // told, not asked, as with a missing index file.
        if (!detected.sidecar_problem.empty())
            job.tell(
                [path = dbf_table->path(),
                 notice = tk_exception(detected.sidecar_problem + "; its text is read as " + page + ".",
                                       tk_level_continuable)] {
                    error_handler& handler = error_handler::instance();
                    handler.set_context(path);
                    handler.notice(notice);
                },
                tk_level_continuable, false);
    } else {
        page = tk_default_code_page;
    }
    tk_trace(2, "Code page of table %s: %s", table.get_name().c_str(), page.c_str());
    const bool b_bmp_only = engine_.bytes_per_character() < 4;
    std::unique_ptr<tk_text_decoder> decoder = tk_text_decoder::create(page, b_bmp_only);
    if (decoder == nullptr) throw tk_exception(unknown_code_page_message + page, tk_level_fatal);
    return decoder;
}

void tablomat_converter::decode_record(table_job& job, udb_record& record, tk_text_decoder& decoder,
                                       std::uint32_t number) {
    for (std::size_t i = 0; i < record.size(); ++i) {
        udb_field& field = record[i];
        // Only text: binary values come as byte arrays and are never decoded.
        if (field.get_vartype() != VT_BSTR) continue;
        const tk_decode_result result = decoder.decode(field.get_string(), job.decoded);
        if (result == tk_decode_result::unchanged) continue;
        field.attach_string(job.decoded);
        if (result == tk_decode_result::replaced) {
            const std::string field_name = decoded_name(field.name, decoder, job.decoded);
            report_record_warning(job, number,
                                  tk_exception(undecodable_text_message(field_name, decoder.code_page()),
                                               tk_level_continuable),
                                  field_name);
        }
    }
}

void tablomat_converter::report_record_warning(table_job& job, std::uint32_t number, const tk_exception& warning,
                                               const std::string& field) {
    // Earlier records may still wait in the destination with failures of their own.
    if (job.records_destination != nullptr) job.records_destination->flush();
    job.tell(
        [table = job.name, number, warning = tk_exception(warning), field] {
            error_handler& handler = error_handler::instance();
            handler.set_context(table, number);
            handler.set_field(field);
            handler.handle(warning, false);
        },
        warning.level);
}

void tablomat_converter::report_refused_record(table_job& job, std::uint32_t number, const tk_exception& error,
                                               const std::string& statement) {
    // An error that ends the run (a lost connection) is told before the table's counts are
    // taken at its end, which may never come: its entry says now what arrived.
    if (error.level >= tk_level_fatal && job.entry != nullptr) {
        job.entry->outcome = t_table_outcome::failed;
        if (job.records_destination != nullptr)
            job.entry->converted = job.records_destination->get_record_count() - job.resume.base_rows;
    }
    job.tell(
        [this, entry = job.entry, table = job.name, number, error = tk_exception(error), statement] {
            // Counted as it is told: a table the run gave up before its report counts none.
            if (entry != nullptr) ++entry->refused;
            error_handler& handler = error_handler::instance();
            // Kept before it is reported: the report may end the run. The server's own words name
            // the key or the column to mend, which the friendlier text does not.
            if (rejects_) {
                std::string text = handler.error_text(error);
                if (text != error.what()) text += " (" + std::string(error.what()) + ")";
                rejects_->write(table, number, text, statement);
            }
            handler.set_context(table, number);
            handler.handle(error, false);
        },
        error.level);
}

void tablomat_converter::copy_records(table_job& job, udb_recordset& source, udb_recordset& destination,
                                      tk_text_decoder* decoder) {
    const std::uint32_t total = job.records_total;
    const auto refused = [this, &job, total](std::uint32_t number, const tk_exception& error,
                                              const std::string& statement) {
        // Taken up on another node of the cluster, not reported: the rows go on there.
        if (is_failover_error(error)) throw failover_needed(error, number);
        // Nothing after this record can arrive: the table ends here, with one report for all.
        if (const auto* sql = dynamic_cast<const sql_exception*>(&error);
            sql != nullptr && sql_is_destination_gone(sql->mysql_number()))
            throw destination_gone_exception(*sql, number, total);
        job.resume.reported.insert(number);
        report_refused_record(job, number, error, statement);
    };
    const auto report = [&refused, &destination](std::uint32_t number, const tk_exception& error) {
        refused(number, error, destination.refused_statement());
    };
    // The destination may send several records in one statement and learn of a failed one later.
    destination.set_record_error_sink(report);
    // Warnings about one record, raised while it is read or decoded, go out in record order too.
    job.records_destination = &destination;
    job.records_decoder = decoder;
    job.b_copying = true;
    // The rows the destination stored are what it counts, however it sends them.
    t_table_summary* const entry = job.entry;
    if (entry != nullptr) {
        entry->read = 0;
        entry->deleted = 0;
    }
    struct records_scope {
        table_job& job;
        udb_recordset& destination;
        t_table_summary* entry;
        std::uint32_t stored_before;
        ~records_scope() {
            job.records_destination = nullptr;
            job.records_decoder = nullptr;
            job.b_copying = false;
            if (entry != nullptr) entry->converted = destination.get_record_count() - stored_before;
        }
    } scope{job, destination, entry, job.resume.base_rows};
    source.move_first();
    // A dump's records are worth a reading thread of their own unless the table is tiny; the
    // records of a server are sent one statement at a time by this thread, which keeps its
    // failover bookkeeping simple.
    const bool b_read_ahead =
        !b_direct && dump_threads != t_dump_threads::one &&
        (dump_threads == t_dump_threads::two || total >= read_ahead_min_records) &&
        dynamic_cast<dbf_recordset*>(&source) != nullptr;
    if (b_read_ahead && copy_records_read_ahead(job, source, destination, decoder, refused)) {
        destination.flush();
        destination.set_record_error_sink(nullptr);
        return;
    }
    // After a failover: the records whose rows are stored already, and those reported, are
    // passed over; stored rows are those of the records sent and not refused, in their order.
    std::uint32_t stored_to_pass = job.resume.stored_rows;
    while (!source.is_eof() && !job.stopped(*this)) {
        const std::uint32_t number = job.records_done + 1;
        TK_TRACE(1, "Converting %d record", static_cast<int>(number));
        if (entry != nullptr) ++entry->read;
        if (job.resume.reported.count(number) != 0 || stored_to_pass > 0) {
            if (job.resume.reported.count(number) == 0) {
                const udb_record* record = nullptr;
                try {
                    record = source.get_item();
                } catch (const tk_exception&) {
                    // It was read before, or it would have been reported.
                }
                if (record != nullptr && !(record->is_deleted() && b_skip_del))
                    --stored_to_pass;
                else if (record != nullptr && entry != nullptr)
                    ++entry->deleted;
            }
            source.move_next();
            ++job.records_done;
            continue;
        }
        // A record that cannot be read or written costs that record only.
        bool b_sent = false;
        try {
            udb_record* record = source.get_item();
            if (record != nullptr && record->is_deleted() && b_skip_del) {
                if (entry != nullptr) ++entry->deleted;
            } else if (record != nullptr) {
                if (decoder != nullptr) decode_record(job, *record, *decoder, number);
                b_sent = true;
                destination.append_numbered(*record, number);
            }
        } catch (const failover_needed&) {
            throw;
        } catch (const destination_gone_exception&) {
            throw;
        } catch (const tk_exception& error) {
            // Taken before the flush below refuses other rows: this record's own statement,
            // when the destination got as far as making one.
            const std::string statement = b_sent ? destination.refused_statement() : std::string();
            // Failures of earlier records still held back are reported first.
            destination.flush();
            refused(number, error, statement);
        }
        source.move_next();
        ++job.records_done;
    }
    destination.flush();
    destination.set_record_error_sink(nullptr);
}

namespace {

// Hands the source's current record over to `into` by swapping their field objects, so no value
// is copied and each side keeps reusing the memory of its fields. The first time, `into` gets
// copies of the source's fields (of the same kinds, which the source refills in place) to give
// in exchange.
void take_record(udb_record& from, udb_record& into) {
    if (into.size() != from.size()) {
        into.fields().clear();
        for (const auto& field : from.fields()) {
            if (const auto* dbf = dynamic_cast<const dbf_field*>(field.get()))
                into.add_field(std::make_unique<dbf_field>(*dbf));
            else
                into.add_field(std::make_unique<udb_field>(field->name, field->size, *field));
        }
    }
    from.fields().swap(into.fields());
    into.set_deleted(from.is_deleted());
}

}  // namespace

bool tablomat_converter::copy_records_read_ahead(table_job& job, udb_recordset& source, udb_recordset& destination,
                                                 tk_text_decoder* decoder, const refused_report& refused) {
    t_table_summary* const entry = job.entry;
    using t_kind = t_read_item::t_kind;
    // The reading thread's side: the steps of the one-thread loop up to the record's text
    // decoding, in the same order (the move to the next slot, the end test, the reading), with
    // every report held in the item. The text is decoded by this thread, which then has about
    // as much to do as the reading one.
    bool b_first = true;
    const bool b_skip_deleted = b_skip_del;
    const auto read = [&](t_read_item& item) {
        job.held_reports = &item.reports;
        if (!b_first) source.move_next();
        b_first = false;
        if (source.is_eof()) {
            item.kind = t_kind::end;
            return;
        }
        try {
            udb_record* record = source.get_item();
            if (record == nullptr) {
                item.kind = t_kind::none;
            } else if (record->is_deleted() && b_skip_deleted) {
                item.kind = t_kind::deleted;
            } else {
                take_record(*record, item.record);
                item.kind = t_kind::record;
            }
        } catch (const tk_exception& error) {
            item.kind = t_kind::failed;
            item.error = error;
        }
    };
    struct held_scope {
        table_job& job;
        // Runs after the reading thread was joined (the read-ahead is destroyed first).
        ~held_scope() { job.held_reports = nullptr; }
    } held_guard{job};
    std::unique_ptr<record_read_ahead> started;
    try {
        started = std::make_unique<record_read_ahead>(read);
    } catch (const std::system_error& error) {
        // Nothing was read yet: this thread reads the records itself.
        tk_trace(3, "No thread to read table %s ahead: %s", job.name.c_str(), error.what());
        return false;
    }
    record_read_ahead& ahead = *started;
    const auto tell = [&ahead](std::vector<std::function<void()>>& reports) {
        for (const std::function<void()>& report : reports) {
            const auto hold = ahead.hold_reader();
            report();
        }
    };
    for (;;) {
        t_read_item& item = ahead.next();
        // Told at the end test, before a stop is looked at, as the one-thread loop does.
        if (item.kind == t_kind::end || item.kind == t_kind::thrown) {
            tell(item.reports);
            if (item.kind == t_kind::thrown) std::rethrow_exception(item.thrown);
            break;
        }
        if (job.stopped(*this)) break;
        const std::uint32_t number = job.records_done + 1;
        TK_TRACE(1, "Converting %d record", static_cast<int>(number));
        if (entry != nullptr) ++entry->read;
        bool b_sent = false;
        try {
            tell(item.reports);
            if (item.kind == t_kind::failed) throw tk_exception(item.error);
            if (item.kind == t_kind::deleted) {
                if (entry != nullptr) ++entry->deleted;
            } else if (item.kind == t_kind::record) {
                if (decoder != nullptr) decode_record(job, item.record, *decoder, number);
                b_sent = true;
                destination.append_numbered(item.record, number);
            }
        } catch (const tk_exception& error) {
            const std::string statement = b_sent ? destination.refused_statement() : std::string();
            const auto hold = ahead.hold_reader();
            destination.flush();
            refused(number, error, statement);
        }
        ++job.records_done;
    }
    return true;
}

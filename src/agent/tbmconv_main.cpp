// The console program: one run converts one folder of DBF tables into one MySQL database or one
// dump file, as the command line says, and ends with status 0 or -1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "agent/agent_destination.h"
#include "agent/agent_options.h"
#include "agent/console_progress.h"
#include "agent/console_reporter.h"
#include "engine/error_handler.h"
#include "engine/tablomat_converter.h"
#include "toolkit/tk_code_page.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_path_lock.h"
#include "toolkit/tk_trace.h"

namespace {

// Hands the parsed options to the converter, which holds every setting of the conversion.
void apply_settings(const agent_settings& settings, tablomat_converter& converter) {
    converter.source_path = settings.source;
    converter.destination_name = settings.destination;
    converter.b_direct = settings.direct;
    converter.b_bool_dbf = settings.bool_as_enum;
    converter.b_skip_del = settings.skip_deleted;
    converter.b_tab_def = settings.definitions_only;
    converter.code_page = settings.code_page;
    // Before connecting: the session's character set follows from it.
    converter.engine().set_raw_text(tk_is_raw_code_page(settings.code_page));
    converter.set_mode(settings.mode);
    converter.table_list() = settings.tables;
    converter.b_empty_list_means_all = !settings.tables_listed;
    converter.store_mysql_settings(settings.host, settings.user, settings.password, settings.port);
    // A server tells its own version at connection; only a dump needs to be told which servers
    // it is written for. Without the option the version stays 0, the oldest statement forms.
    if (!settings.direct && settings.server_version) converter.engine().set_server_version(*settings.server_version);
    if (settings.rows) converter.engine().rows_per_statement = *settings.rows;
    if (settings.timeout) converter.engine().io_timeout_seconds = *settings.timeout;
    if (settings.jobs) converter.jobs = *settings.jobs;
    // Without the option the destination decides (a cluster node needs InnoDB), once connected.
    converter.table_engine = settings.table_engine.value_or(std::string());
    converter.rejects_path = settings.rejects_file;
}

// Writes the run's JSON report; false, with the reason on standard error, when it cannot.
bool write_report(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool b_written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = errno;
    if (file != nullptr && std::fclose(file) != 0 && b_written) {
        b_written = false;
        error = errno;
    }
    if (b_written) return true;
    const std::string message =
        "The report file " + path + " cannot be written (" + std::strerror(error != 0 ? error : EIO) + ")\n";
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    return false;
}

// The end of every run that got past its options: the summary of what was converted on
// standard output, and the report file when one was asked for. Returns the status the run
// ends with: a report that could not be written fails a run that would otherwise pass.
int finish_run(int status, const agent_settings& settings, tablomat_converter& converter,
               console_reporter& reporter, const run_summary& outside) {
    converter.abandon_rejects();
    const run_summary& summary = converter.summary().b_started ? converter.summary() : outside;
    if (summary.b_started) reporter.write_text(run_summary_text(summary));
    if (settings.report_file.empty()) return status;
    const std::string program =
        std::string(agent_program_name) + " " + std::to_string(agent_version_major) + "." +
        std::to_string(agent_version_minor);
    const std::string text = run_summary_json(summary, program, settings.source, settings.destination, status);
    return write_report(settings.report_file, text) ? status : error_handler::fatal_exit_status;
}

// Connects, prepares the destination and converts.
void run_conversion(tablomat_converter& converter, console_reporter& reporter) {
    if (converter.b_direct) converter.connect_mysql_server();
    // Before check_dest, which may empty the database: an engine the server lacks changes
    // nothing.
    converter.check_table_engine();
    check_dest(converter.destination_name, converter);
    // Only on a terminal: scripts, logs and pipes see exactly the lines of old.
    console_progress progress(converter, STDERR_FILENO);
    if (progress.enabled()) reporter.set_progress(&progress);
    struct progress_scope {
        console_reporter& reporter;
        ~progress_scope() { reporter.set_progress(nullptr); }
    } scope{reporter};
    converter();
}

int run(int argc, char** argv, console_reporter& reporter, error_handler& handler) {
    try {
        tablomat_converter converter(t_settings_use::dump_read_only);
        // The console's own starting points, whatever the wizard last stored.
        converter.b_skip_del = false;
        converter.b_direct = true;
        converter.b_bool_dbf = true;
        converter.set_listener(&reporter);

        agent_settings settings;
        const bool parsed = argc > 1 && parse_cmd_line(argc, argv, settings);
        // Before anything slow (a connection may take seconds, a conversion hours) happens.
        agent_hide_passwords(argc, argv);
        if (!parsed) agent_fatal_error(agent_usage_text(argc > 0 ? argv[0] : nullptr));
        if (settings.tables_listed && settings.tables.empty()) {
            // The user chose the tables and chose none: before the connection and check_dest,
            // so no table is dropped or emptied (mode 0 would empty the whole database) and no
            // dump file is replaced. Only a run without a list converts every table.
            reporter.show_notice(agent_msg_empty_tab_file);
            return 0;
        }
        apply_settings(settings, converter);
        // Held until the report is written, taken before anything else: another run writing
        // the same report file would replace this run's report with its own. A run that cannot
        // have it touches nothing and writes no report.
        std::unique_ptr<tk_path_lock> report_lock;
        if (!settings.report_file.empty()) report_lock = converter.lock_output_file(settings.report_file);
        // Errors before the conversion (a refused login) belong in the report too.
        run_summary outside;
        handler.set_error_log([&outside](const t_reported_error& error) { outside.add_error(error); });
        // However the run ends from here on, it ends with its summary and report.
        reporter.set_finisher([&](int status) { finish_run(status, settings, converter, reporter, outside); });
        const auto end_run = [&](int status) {
            reporter.set_finisher(nullptr);
            handler.set_error_log(nullptr);
            return finish_run(status, settings, converter, reporter, outside);
        };
        try {
            run_conversion(converter, reporter);
        } catch (const tk_exception& error) {
            // Returns only for an error the run may survive (level 0). Here, before the
            // conversion, that is a refused login or a destination that cannot be prepared: the
            // message is shown and nothing was converted, so the run fails.
            handler.handle(error, false);
            return end_run(error_handler::fatal_exit_status);
        }
        // A conversion that could not open its source or destination converted nothing; a
        // script calling the program must be able to tell that from success.
        // Nor may a table the server refused or lost on the way.
        return end_run(converter.ended_by_error() || converter.destination_failed() ? error_handler::fatal_exit_status
                                                                                    : 0);
    } catch (const tk_exception& error) {
        // Returns only for an error the run may survive (level 0). Here, before the conversion,
        // that is a refused login or a destination that cannot be prepared: the message is
        // shown and nothing was converted, so the run fails.
        handler.handle(error, false);
        return error_handler::fatal_exit_status;
    } catch (const std::exception& error) {
        agent_fatal_error(error.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::unique_ptr<tk_tracer> tracer = tk_tracer::from_environment();
    console_reporter reporter;
    error_handler handler(reporter);
    return run(argc, argv, reporter, handler);
}

/*
 * Turns the command line into agent_settings and rejects bad values before any conversion starts.
 * parse_cmd_line walks the arguments with a tk_cmdli reader over agent_option_table and passes
 * each value to a parse_agent_ helper or to process_tab_file. A bad value ends the process through
 * agent_fatal_error, and --help and --version end it through agent_answer_and_exit. Checks that
 * depend on several options, such as where the reject and report files may go, run only after the
 * whole line is read. agent_hide_passwords reads argv with the same option table, so it finds
 * --mysqlp arguments exactly as the parser did, and then removes their values from argv.
 */
#include "agent/agent_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "dbf/dbf_source_files.h"
#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"
#include "toolkit/tk_code_page.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"

// Passed to tk_cmdli both in parse_cmd_line and in agent_hide_passwords, so a new option added
// here is classified the same way in both places. The entry with identifier 0 and empty text
// closes the table.
const tk_cmdli_option agent_option_table[] = {
    {agent_opt_dest, "--dest="},     {agent_opt_dump, "--dump"},         {agent_opt_help, "--help"},
    {agent_opt_log2int, "--log2int"}, {agent_opt_mode, "--mode="},       {agent_opt_mysqlh, "--mysqlh="},
    {agent_opt_mysqlu, "--mysqlu="}, {agent_opt_mysqlp, "--mysqlp="},   {agent_opt_mysqlv, "--mysqlv="},
    {agent_opt_port, "--port="},     {agent_opt_skip_del, "--skip_del"}, {agent_opt_src, "--src="},
    {agent_opt_tab_def, "--tab_def"}, {agent_opt_tab_file, "--tab_file="}, {agent_opt_cp, "--cp="},
    {agent_opt_rows, "--rows="},      {agent_opt_engine, "--engine="}, {agent_opt_timeout, "--timeout="},
    {agent_opt_version, "--version"}, {agent_opt_rejects, "--rejects="}, {agent_opt_report, "--report="},
    {agent_opt_jobs, "--jobs="},
    {0, ""},
};

// Option lines start with three blanks and their descriptions in column 19; continuation lines
// start with eighteen blanks. Users and scripts compare this text, so it is kept byte for byte.
const char agent_usage_format[] =
    "TBMCONV v%d.%d\n"
    "Usage: %s OPTIONS\n"
    "\n"
    "   --cp=...       code page of the DBF text (866, 1251, UTF-8 ...; raw = as is)\n"
    "   --dest=...     MySQL database or dump file name\n"
    "   --dump         convert DBF database into MySQL dump file\n"
    "   --engine=...   table engine of the created tables (MyISAM, InnoDB, Aria ...)\n"
    "   --help         display this help message and exit\n"
    "   --jobs=...     tables converted side by side onto a server, each on a\n"
    "                  connection of its own (1 - one table after another)\n"
    "   --log2int      convert DBase logical fields into MySQL TINYINT(1)\n"
    "                  according to ANSI standard (true=1, false=0)\n"
    "   --mode=...     how to process an existing MySQL database\n"
    "                  (0 - overwrite the entire database, 1 - overwrite existing\n"
    "                  tables only, 2 - skip existing tables, 3 - merge)\n"
    "   --mysqlh=...   MySQL server IP address or network name\n"
    "   --mysqlu=...   MySQL user name\n"
    "   --mysqlp=...   MySQL user password\n"
    "   --mysqlv=...   MySQL server version a dump file is written for (X.Y.Z)\n"
    "   --port=...     MySQL port\n"
    "   --rejects=...  file that receives every record the server refuses or that\n"
    "                  cannot be read, as an INSERT statement to mend and replay\n"
    "   --report=...   file that receives the outcome of the run as JSON\n"
    "   --rows=...     rows per INSERT statement (1 - one statement per record)\n"
    "   --skip_del     don't convert records marked as deleted\n"
    "   --src=...      path to DBF database\n"
    "   --tab_def      convert table definitions only\n"
    "   --tab_file=... file containing the list of tables to convert\n"
    "                  (one table name per line)\n"
    "   --timeout=...  seconds the server may take to answer one statement\n"
    "   --version      display the version and the libraries in use and exit\n"
    "\n"
    "NOTES:\n"
    "   1) You can omit 'mysqlh' parameter to connect local MySQL server.\n"
    "   2) It is necessary to specify 'port' parameter only if it deffers from\n"
    "      the default MySQL port 3306.\n"
    "   3) If you omit 'tab_file' parameter, all database files will be converted.\n"
    "   4) If you omit 'mode' parameter, default mode 'overwrite' will be used.\n"
    "   5) If you omit 'mysqlp' parameter, the password is read from the [client]\n"
    "      or [ZX MySQL Lib] group of ~/.my.cnf, or from MYSQL_PWD.\n"
    "   6) If you omit 'rows' parameter, up to 1000 rows go in one INSERT statement\n"
    "      (one per record in dump files for servers before 4.1.0).\n"
    "   7) If you omit 'engine' parameter, tables are created as MyISAM (InnoDB on a cluster node).\n"
    "   8) If you omit 'timeout' parameter, a server silent for 600 seconds\n"
    "      counts as lost.\n"
    "   9) If you omit 'jobs' parameter, as many tables go side by side as the\n"
    "      machine has cores (at most 8).\n";

// Formats the text in two passes. snprintf with no buffer returns the length without the
// terminating zero, the string is made one byte larger so the second call has room for that zero,
// and resize then drops it. For argv0 "/usr/local/bin/tbmconv" the usage shows "tbmconv"; a null
// argv0, or one that ends in a slash, falls back to agent_program_name.
std::string agent_usage_text(const char* argv0) {
    // The name the user typed, without the folder it was found in.
    std::string name = argv0 != nullptr ? argv0 : "";
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty()) name = agent_program_name;
    const int size =
        std::snprintf(nullptr, 0, agent_usage_format, agent_version_major, agent_version_minor, name.c_str());
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), agent_usage_format, agent_version_major, agent_version_minor,
                  name.c_str());
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string agent_version_text() {
    return std::string(agent_program_name) + " " + std::to_string(agent_version_major) + "." +
           std::to_string(agent_version_minor) + "\n" + "MariaDB Connector/C " + sql_client_library_version() + "\n";
}

// Writes the text to standard output and ends the process with status 0. parse_cmd_line relies on
// this call not returning and puts no break after it.
void agent_answer_and_exit(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A reader that went away early (| head) is no failure of the answer.
    std::fflush(stdout);
    std::exit(0);
}

// Traces the message at level 3, writes it with a line break to standard error and calls exit(-1),
// which a POSIX parent sees as status 255. Callers rely on it not returning instead of passing
// errors back.
void agent_fatal_error(const std::string& text) {
    tk_trace(3, "%s", text.c_str());
    // Progress lines already written must come before the message when both streams go to
    // one place.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(-1);
}

namespace {

// The highest value of each part of a packed server version (one byte each).
constexpr unsigned long max_version_part = 255;

// Empty text counts as not all digits, so an empty option value or version part is rejected.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Gives two names for the same file one spelling: the absolute path, with links and . or ..
// resolved in its existing part. If either step fails, the lexically normalised name is compared
// instead, which still folds a/x/../b into a/b but does not follow links.
std::filesystem::path comparable(const std::string& name) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
    return error ? std::filesystem::path(name).lexically_normal() : path;
}

// A file the run writes besides its destination must be a file in an existing folder, and must
// not be the dump, the other such file, or a file of the source folder.
void check_output_file(const std::string& name, const std::string& what, const agent_settings& settings,
                       const std::string& other) {
    namespace fs = std::filesystem;
    // The error_code overload keeps a missing or unreadable name from throwing; such a name simply
    // counts as not a folder.
    std::error_code error;
    if (fs::is_directory(name, error)) agent_fatal_error("The " + what + " name should specify a file, not folder.");
    if (!tk_is_path_exist(tk_fname(name).path()))
        agent_fatal_error("The " + what + " path does not exist.\nPlease verify the correct path was given.");
    const fs::path path = comparable(name);
    // In direct mode the destination names a database, not a file, so it is compared only for a
    // dump.
    if (!settings.direct && path == comparable(settings.destination))
        agent_fatal_error("The " + what + " would overwrite the dump file.");
    // other is the report file when the reject file is checked, and the reject file when the
    // report file is checked, so the message names both.
    if (!other.empty() && path == comparable(other))
        agent_fatal_error("The reject file and the report file should be two different files.");
    // Writing over a table or memo file would destroy the data being converted.
    if (!dbf_find_source_file(settings.source, name).empty())
        agent_fatal_error("The " + what + " would overwrite a file of the DBF database.");
}

}  // namespace

// Removes the --mysqlp values from the argument area that the process list shows. When the
// arguments lie back to back, they are packed together without the password characters and argv is
// repointed into the packed text. Otherwise the password characters are overwritten with zero
// bytes in place. The "--mysqlp=" prefix stays in both cases.
void agent_hide_passwords(int argc, char** argv) {
    if (argc < 2 || argv == nullptr) return;
    // Which arguments hold a password, classified exactly as the parser classified them.
    const std::size_t prefix_length = std::strlen("--mysqlp=");
    std::vector<bool> is_password(static_cast<std::size_t>(argc), false);
    bool any = false;
    {
        // The reader exists only inside this block, so it is gone before argv is rewritten. i
        // advances with the reader one argument per step, starting after the program name.
        tk_cmdli reader(argc, argv, agent_option_table);
        for (std::size_t i = 1; reader.has_more(); reader.next(), ++i) {
            if (reader.current_identifier() != agent_opt_mysqlp || argv[i] == nullptr) continue;
            is_password[i] = true;
            any = true;
        }
    }
    if (!any) return;

    // The system lays the arguments out one after another, each ended by its zero byte; only
    // then may they be moved, and the area they span is the one the process list shows.
    bool contiguous = argv[0] != nullptr;
    // Each argument must begin right after the previous one's zero byte: with argv[0] = "tbm" at
    // address A, argv[1] must start at A + 4.
    for (int i = 0; contiguous && i + 1 < argc; ++i)
        contiguous = argv[i + 1] == argv[i] + std::strlen(argv[i]) + 1;

    if (!contiguous) {
        // Zeroes the value in place, so the argument reads "--mysqlp=" and keeps its length in
        // memory.
        for (int i = 1; i < argc; ++i)
            if (is_password[static_cast<std::size_t>(i)])
                std::memset(argv[i] + prefix_length, 0, std::strlen(argv[i] + prefix_length));
        return;
    }

    char* const area_begin = argv[0];
    char* const area_end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    // The arguments as they should read, each with its zero byte, the passwords left out.
    std::string packed;
    // Packing only drops characters, so packed never needs more room than the original span, and
    // the memcpy below stays inside that span.
    packed.reserve(static_cast<std::size_t>(area_end - area_begin));
    std::vector<std::size_t> starts(static_cast<std::size_t>(argc));
    // For "tbm", "--mysqlp=abc", "--dump" the packed text is "tbm\0--mysqlp=\0--dump\0": 21 bytes
    // instead of 24, with starts 0, 4 and 14.
    for (int i = 0; i < argc; ++i) {
        starts[static_cast<std::size_t>(i)] = packed.size();
        const std::size_t keep =
            is_password[static_cast<std::size_t>(i)] ? prefix_length : std::strlen(argv[i]);
        packed.append(argv[i], keep);
        packed.push_back('\0');
    }
    std::memcpy(area_begin, packed.data(), packed.size());
    // The freed tail (3 bytes in that example) is zeroed, so no fragment of the old arguments
    // stays after the last packed zero byte.
    std::memset(area_begin + packed.size(), 0, static_cast<std::size_t>(area_end - area_begin) - packed.size());
    for (int i = 0; i < argc; ++i) argv[i] = area_begin + starts[static_cast<std::size_t>(i)];
}

// Accepts only the modes 0 to 3, written without a sign, blank or leading zero. errno is cleared
// first because strtol sets it only on overflow, so 99999999999999999999 fails on errno rather
// than on the range check. The trace shows the value before it is checked.
std::optional<std::int32_t> parse_agent_mode(const std::string& text) {
    // Read like atol, then accepted only when the number prints back as the very same text:
    // that rejects "02", " 1", "1x", "+1" and the empty text alike.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    tk_trace(2, "\tgot mode %d", static_cast<int>(value));
    if (errno != 0 || value < 0 || value > 3 || std::to_string(value) != text) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A leading zero is refused, so "0" fails and the result is at least 1. Ten digits reach at most
// 9999999999, which the check after strtoull rejects because it is above 4294967295.
std::optional<std::uint32_t> parse_agent_rows(const std::string& text) {
    // At most ten digits, so the number cannot overflow before the range check.
    if (!all_digits(text) || text.front() == '0' || text.size() > 10) return std::nullopt;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Applies the rows rules, so the value is at least 1, and then caps it at 86400 seconds. At the
// cap, 86400000 milliseconds still fits a signed 32-bit number.
std::optional<std::uint32_t> parse_agent_timeout(const std::string& text) {
    // The client library counts in milliseconds in a signed number; a day is more than any
    // statement of a conversion needs.
    constexpr std::uint32_t max_timeout_seconds = 86400;
    const std::optional<std::uint32_t> seconds = parse_agent_rows(text);
    if (!seconds || *seconds > max_timeout_seconds) return std::nullopt;
    return seconds;
}

// Uses the same digit rules as rows, so the value is at least 1 and at most
// tablomat_converter::max_jobs.
std::optional<std::uint32_t> parse_agent_jobs(const std::string& text) {
    const std::optional<std::uint32_t> jobs = parse_agent_rows(text);
    if (!jobs || *jobs > tablomat_converter::max_jobs) return std::nullopt;
    return jobs;
}

// Reads X.Y.Z as three parts of one to three digits, each at most 255, and packs them one byte
// each as X*65536 + Y*256 + Z. "5.7.44" gives 5*65536 + 7*256 + 44 = 329516, which traces as
// 0005072C. Leading zeros are allowed here, so "05.7.44" packs to the same value.
std::optional<std::uint32_t> parse_agent_server_version(const std::string& text) {
    std::uint32_t packed = 0;
    std::string_view rest = text;
    for (int part = 0; part < 3; ++part) {
        const std::size_t dot = rest.find('.');
        const bool last = part == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view digits = last ? rest : rest.substr(0, dot);
        // Short enough that the number cannot overflow before the range check.
        if (!all_digits(digits) || digits.size() > 3) return std::nullopt;
        const unsigned long value = std::strtoul(std::string(digits).c_str(), nullptr, 10);
        if (value > max_version_part) return std::nullopt;
        packed = packed * 256 + static_cast<std::uint32_t>(value);
        if (!last) rest.remove_prefix(dot + 1);
    }
    return packed;
}

// Returns one table name per line, with a trailing carriage return removed and empty lines
// dropped; blanks around or inside a name are kept. A file that is missing, cannot be opened or
// fails while being read ends the run through agent_fatal_error.
std::vector<std::string> process_tab_file(const std::string& path) {
    tk_trace(1, "process_tab_file(%s)", path.c_str());
    if (!tk_is_file_exist(path, tk_access_read)) agent_fatal_error(agent_msg_no_tab_file);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) agent_fatal_error(agent_msg_no_tab_file);

    // Lines are read whole, whatever their length: a name longer than any table name simply
    // is not found later, which is reported like any other missing table.
    std::vector<std::string> names;
    std::string line;
    // A line holding only "\r" counts as empty and adds no name.
    auto finish_line = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
        line.clear();
    };
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n')
                finish_line();
            else
                line.push_back(buffer[i]);
        }
    }
    // The error flag is read before fclose because the stream may not be queried once it is
    // closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) agent_fatal_error(agent_msg_no_tab_file);
    finish_line();  // the last line may lack its line break
    return names;
}

// Applies the options in the order given, so a repeated option keeps its last value. Returns false
// when any argument matched no option, and ends the process on a bad value. Checks that involve
// several options run after the whole line is read, so option order does not change their outcome.
bool parse_cmd_line(int argc, const char* const* argv, agent_settings& settings) {
    tk_trace(1, "parse_cmd_line");
    std::string host;
    std::string user;
    std::optional<std::string> password;
    // An empty --port= value clears this default, and settings.port is then left as it was.
    std::string port = "3306";

    tk_cmdli reader(argc, argv, agent_option_table);
    for (; reader.has_more(); reader.next()) {
        switch (reader.current_identifier()) {
            case agent_opt_dest:
                settings.destination = reader.current_value();
                tk_trace(1, "parse_cmd_line - got dest %s", settings.destination.c_str());
                break;
            case agent_opt_dump:
                settings.direct = false;
                tk_trace(2, "\tconvert into dump files");
                break;
            case agent_opt_help:
                // These calls exit, so the cases need no break. Options after --help or --version
                // are never read, but a bad value given before them still ends the run with its
                // own error.
                agent_answer_and_exit(agent_usage_text(argc > 0 ? argv[0] : nullptr));
            case agent_opt_version:
                agent_answer_and_exit(agent_version_text());
            case agent_opt_rejects:
                if (reader.current_value().empty()) agent_fatal_error(agent_msg_no_rejects_file);
                settings.rejects_file = reader.current_value();
                tk_trace(2, "\tgot rejects file %s", settings.rejects_file.c_str());
                break;
            case agent_opt_report:
                if (reader.current_value().empty()) agent_fatal_error(agent_msg_no_report_file);
                settings.report_file = reader.current_value();
                tk_trace(2, "\tgot report file %s", settings.report_file.c_str());
                break;
            case agent_opt_log2int:
                settings.bool_as_enum = false;
                tk_trace(2, "\tconvert logical into (1,0)");
                break;
            case agent_opt_mode: {
                const auto mode = parse_agent_mode(reader.current_value());
                if (!mode) agent_fatal_error(agent_msg_invalid_mode);
                settings.mode = *mode;
                break;
            }
            case agent_opt_mysqlh:
                host = reader.current_value();
                break;
            case agent_opt_mysqlu:
                user = reader.current_value();
                break;
            case agent_opt_mysqlp:
                // Kept as an optional, so an empty --mysqlp= stays distinct from a missing option.
                password = reader.current_value();
                break;
            case agent_opt_mysqlv: {
                const auto version = parse_agent_server_version(reader.current_value());
                if (!version) agent_fatal_error(agent_msg_invalid_version);
                settings.server_version = *version;
                tk_trace(2, "\tgot server version %08X", *version);
                break;
            }
            case agent_opt_cp:
                if (!is_agent_code_page(reader.current_value())) agent_fatal_error(agent_msg_unknown_code_page);
                settings.code_page = reader.current_value();
                tk_trace(2, "\tgot code page %s", settings.code_page.c_str());
                break;
            case agent_opt_port:
                port = reader.current_value();
                break;
            case agent_opt_skip_del:
                settings.skip_deleted = true;
                tk_trace(2, "\tdon't convert records marked as deleted");
                break;
            case agent_opt_src:
                settings.source = reader.current_value();
                tk_trace(1, "parse_cmd_line - got src %s", settings.source.c_str());
                break;
            case agent_opt_tab_def:
                settings.definitions_only = true;
                tk_trace(2, "\tconvert table definitions only");
                break;
            case agent_opt_rows: {
                const auto rows = parse_agent_rows(reader.current_value());
                if (!rows) agent_fatal_error(agent_msg_invalid_rows);
                settings.rows = *rows;
                tk_trace(2, "\tgot rows per statement %u", *rows);
                break;
            }
            case agent_opt_timeout: {
                const auto seconds = parse_agent_timeout(reader.current_value());
                if (!seconds) agent_fatal_error(agent_msg_invalid_timeout);
                settings.timeout = *seconds;
                tk_trace(2, "\tgot timeout %u", *seconds);
                break;
            }
            case agent_opt_jobs: {
                const auto jobs = parse_agent_jobs(reader.current_value());
                if (!jobs) agent_fatal_error(agent_msg_invalid_jobs);
                settings.jobs = *jobs;
                tk_trace(2, "\tgot jobs %u", *jobs);
                break;
            }
            case agent_opt_engine:
                // Checked here for both destinations: a dump writes the name as given.
                if (!sql_is_plain_identifier(reader.current_value())) agent_fatal_error(agent_msg_invalid_engine);
                settings.table_engine = reader.current_value();
                tk_trace(2, "\tgot table engine %s", settings.table_engine->c_str());
                break;
            case agent_opt_tab_file:
                tk_trace(2, "\tparse_cmd_line - got tab_file %s", reader.current_value().c_str());
                // The list file is read as soon as the option is met, so an unreadable list ends
                // the run even when an unknown option would otherwise have made this function
                // return false.
                settings.tables = process_tab_file(reader.current_value());
                settings.tables_listed = true;
                break;
            default:  // unrecognised: the reader counts it
                break;
        }
    }
    // Unknown arguments are reported only after every known one has been applied and checked.
    if (reader.unrecognised_count() != 0) return false;

    if (settings.source.empty()) agent_fatal_error(agent_msg_no_src);
    if (settings.destination.empty()) agent_fatal_error(agent_msg_no_dest);
    // The source must be an existing path; if it is a readable file instead, the user gets a
    // message of its own.
    if (!tk_is_path_exist(settings.source)) {
        if (tk_is_file_exist(settings.source, tk_access_read)) agent_fatal_error(agent_msg_src_is_file);
        agent_fatal_error(agent_msg_src_missing);
    }
    // Checked after the loop, so the destination and --dump are known whatever order the options
    // came in.
    if (!settings.rejects_file.empty())
        check_output_file(settings.rejects_file, "reject file", settings, settings.report_file);
    if (!settings.report_file.empty())
        check_output_file(settings.report_file, "report file", settings, settings.rejects_file);

    // The connection settings as the converter stores them: the port only when one was given.
    settings.host = host;
    settings.user = user;
    settings.password = password;
    if (!port.empty()) settings.port = port;
    return true;
}

bool is_agent_code_page(const std::string& text) {
    return tk_is_raw_code_page(text) || tk_code_page_name(text).has_value();
}

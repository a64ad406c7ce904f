#pragma once
// The console program's command line: the option table, the usage text, the parser that turns
// the arguments into the settings of one run, and the fatal console error every option problem
// ends in. agent_settings is a plain value owned by the entry function.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/tk_command_line.h"

// Identifiers of the options. The version option came last, so the older
// identifiers keep their numbers.
enum agent_option_id : std::int32_t {
    agent_opt_dest = 0,
    agent_opt_dump = 1,
    agent_opt_help = 2,
    agent_opt_log2int = 3,
    agent_opt_mode = 4,
    agent_opt_mysqlh = 5,
    agent_opt_mysqlu = 6,
    agent_opt_mysqlp = 7,
    agent_opt_port = 8,
    agent_opt_skip_del = 9,
    agent_opt_src = 10,
    agent_opt_tab_def = 11,
    agent_opt_tab_file = 12,
    agent_opt_mysqlv = 13,
    agent_opt_cp = 14,
    agent_opt_rows = 15,
    agent_opt_engine = 16,
    agent_opt_timeout = 17,
    agent_opt_version = 18,
    agent_opt_rejects = 19,
    agent_opt_report = 20,
    agent_opt_jobs = 21,
};

// The option table handed to the command-line reader, ended by the empty-prefix entry.
extern const tk_cmdli_option agent_option_table[];

// The program's version as the usage text and the dump title show it.
constexpr int agent_version_major = 2;
constexpr int agent_version_minor = 1;
// The name "--version" gives, and the usage text's when the program's own is unknown.
constexpr const char* agent_program_name = "tbmconv";

// The usage text: one printf format taking the major and minor version and the program's name.
extern const char agent_usage_format[];
// The usage text formatted with the program's version, naming the program as `argv0` calls it
// (its last path component; "tbmconv" when there is none).
std::string agent_usage_text(const char* argv0 = nullptr);
// What "--version" prints: the program and its version, then the libraries it runs with.
std::string agent_version_text();

// Messages of the checks that end a run before anything is converted.
inline constexpr const char* agent_msg_invalid_mode = "Invalid merge/overwrite mode";
inline constexpr const char* agent_msg_no_tab_file =
    "Table names file does not exist.\nPlease verify the correct path/name was given.";
inline constexpr const char* agent_msg_empty_tab_file = "Table names file lists no table; nothing was converted.";
inline constexpr const char* agent_msg_no_src = "You should specify path to DBF database";
inline constexpr const char* agent_msg_no_dest = "You should specify destination MySQL database or dump file name";
inline constexpr const char* agent_msg_src_is_file = "You should enter path to DBF database, not a file name";
inline constexpr const char* agent_msg_src_missing =
    "Path to DBF database does not exist.\nPlease verify the correct path was given.";
inline constexpr const char* agent_msg_unknown_code_page =
    "Unknown code page.\nGive a code page number (such as 866 or 1251), a name (such as UTF-8 or KOI8-R) or raw.";
inline constexpr const char* agent_msg_invalid_version =
    "Invalid MySQL server version (expected MAJOR.MINOR.PATCH, each part 0 to 255)";
inline constexpr const char* agent_msg_invalid_engine =
    "Invalid table engine (expected a name of letters, digits and underscores, such as MyISAM, InnoDB or Aria)";
inline constexpr const char* agent_msg_no_rejects_file = "You should specify the reject file name after --rejects=";
inline constexpr const char* agent_msg_no_report_file = "You should specify the report file name after --report=";
inline constexpr const char* agent_msg_invalid_timeout =
    "Invalid timeout (expected a whole number of seconds from 1 to 86400)";
inline constexpr const char* agent_msg_invalid_jobs =
    "Invalid number of jobs (expected a whole number of sessions from 1 to 64)";
inline constexpr const char* agent_msg_invalid_rows =
    "Invalid number of rows per INSERT statement (expected a whole number from 1 to 4294967295)";

// The settings one run is made of, as the options leave them. The converter takes them over
// after parsing; the six dump-file values are not here because they come from the settings
// store, never from the command line.
struct agent_settings {
    std::string source;
    std::string destination;
    bool direct = true;
    bool bool_as_enum = true;
    bool skip_deleted = false;
    bool definitions_only = false;
    std::int32_t mode = 0;
    // The names of the "--tab_file=" list; without the option (tables_listed false) every
    // table of the source folder.
    std::vector<std::string> tables;
    // Whether a list file was given: a given list that names no table converts nothing.
    bool tables_listed = false;
    std::string host;
    std::string user;
    // Absent without "--mysqlp=": the client library then looks for the password itself.
    std::optional<std::string> password;
    std::string port = "3306";
    // The server version a dump is written for (major * 65536 + minor * 256 + patch); absent
    // means the version stays 0 and the dump takes the oldest form.
    std::optional<std::uint32_t> server_version;
    // The code page of the DBF text as "--cp=" gave it; empty means each table's own.
    std::string code_page;
    // Rows per INSERT statement; absent leaves the choice to the destination.
    std::optional<std::uint32_t> rows;
    // The table engine as "--engine=" gave it; absent means MyISAM.
    std::optional<std::string> table_engine;
    // Where the records the destination refuses or the source cannot give go, as INSERT
    // statements; empty for nowhere.
    std::string rejects_file;
    // Where the run's outcome goes as JSON; empty for nowhere.
    std::string report_file;
    // Seconds the server may take over one statement; absent means the engine's default.
    std::optional<std::uint32_t> timeout;
    // Sessions converting tables side by side; absent means one per core (at most 8).
    std::optional<std::uint32_t> jobs;
};

// Writes the text and a line break to standard error, flushes, traces it at level 3 and ends
// the process with status -1. The one way out for every option problem.
[[noreturn]] void agent_fatal_error(const std::string& text);
// Writes the text to standard output and ends the process with status 0: what was asked for
// ("--help", "--version") was done.
[[noreturn]] void agent_answer_and_exit(const std::string& text);

// Walks the arguments in order and fills `settings`. False when an argument was not recognised
// (no further check is then made). Ends the process itself for "--help" and "--version"
// (status 0, the text on standard output), an invalid mode or version, an unreadable list file,
// and a missing or unusable source or destination.
bool parse_cmd_line(int argc, const char* const* argv, agent_settings& settings);

// Removes the value of every "--mysqlp=" argument from the process's own argument memory, which
// every user of the machine can read (/proc/<pid>/cmdline, ps) for as long as the run lasts.
// The value's bytes are overwritten and, where the arguments lie one after another as the
// system lays them out, the later arguments move up over them so that not even the length of
// the password shows; argv is updated to match. Call it once the options are read.
void agent_hide_passwords(int argc, char** argv);

// The table names of a list file: every non-empty line exactly as written (no trimming, no
// change of case, duplicates kept), a carriage return before the line feed dropped. Ends the
// process when the file cannot be read.
std::vector<std::string> process_tab_file(const std::string& path);

// The packed version of "MAJOR.MINOR.PATCH" (three runs of decimal digits, each 0 to 255), or
// nothing for any other text.
std::optional<std::uint32_t> parse_agent_server_version(const std::string& text);

// Whether a "--cp=" value names a code page the program can read, or is "raw" (any case).
bool is_agent_code_page(const std::string& text);
// The number of a "--rows=" value: decimal digits without a leading zero, from 1 up to the
// largest 32-bit number.
std::optional<std::uint32_t> parse_agent_rows(const std::string& text);
// The seconds of a "--timeout=" value: a "--rows=" number from 1 to 86400.
std::optional<std::uint32_t> parse_agent_timeout(const std::string& text);
// The sessions of a "--jobs=" value: a "--rows=" number from 1 to tablomat_converter::max_jobs.
std::optional<std::uint32_t> parse_agent_jobs(const std::string& text);

// The mode of a "--mode=" value: only "0", "1", "2" and "3" are modes.
std::optional<std::int32_t> parse_agent_mode(const std::string& text);

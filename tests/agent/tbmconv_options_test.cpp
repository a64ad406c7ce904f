// The console program's command line as a user meets it: the usage text, every way a run is
// refused before anything is converted, and the order in which the checks are made.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using tbm_agent_test::run_options;
using tbm_agent_test::run_result;
using tbm_agent_test::run_tbmconv;

namespace {

// Typed from the published usage text, not copied from the program.
const std::string expected_usage =
    "TBMCONV v2.1\n"
    "Usage: tbmconv OPTIONS\n"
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

// Every refusal goes through the one fatal console error, which ends its text with a line break
// of its own; the usage text already ends with one, so it is followed by an empty line.
const std::string usage_refusal = expected_usage + "\n";

const std::string samples = TBM_SAMPLES_DIR;

struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
    std::string out;  // the whole of standard output
};

// The client library's version as its package states it, asked apart from the program.
std::string client_library_version() {
    std::FILE* pipe = ::popen("pkg-config --modversion libmariadb", "r");
    if (pipe == nullptr) return "(pkg-config did not run)";
    std::string text;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string describe(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "] ";
    return text;
}

// Runs every case and checks both streams, the status 255 (-1 as a shell shows it) and that
// no file appeared in `watched` (nothing converted).
void expect_refusals(const std::vector<refusal_case>& cases, const fs::path& watched) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + describe(c.args));
        const run_result r = run_tbmconv(c.args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(fs::is_empty(watched)) << "something was written";
    }
}

}  // namespace

// A wrong command line is a refusal: the usage on standard error, status 255, nothing written.
TEST(tbmconv_usage, wrong_command_lines_print_it_on_standard_error_with_status_255) {
    const tbm_test::temp_folder dest;
    const std::string dump = dest.file("out.sql");
    std::vector<std::string> many_unknown;
    for (int i = 0; i < 25; ++i) many_unknown.push_back("--unknown" + std::to_string(i));
    const std::vector<refusal_case> cases = {
        {"no arguments", {}, usage_refusal, ""},
        {"unrecognised argument, no source message",
         {"--src=C:\\data", "--dest=shop", "--bogus"},
         usage_refusal,
         ""},
        {"unrecognised among valid options", {"--dump", "src=" + samples, "--dest=" + dump}, usage_refusal, ""},
        {"more unrecognised arguments than the reader keeps", many_unknown, usage_refusal, ""},
    };
    expect_refusals(cases, dest.path());
}

// Asking for help or the version is no failure: the answer goes to standard output (so that
// `tbmconv --help | less` shows it), the status is 0, and nothing is converted.
TEST(tbmconv_usage, help_and_version_answer_on_standard_output_with_status_0) {
    const tbm_test::temp_folder dest;
    const std::string dump = dest.file("out.sql");
    const std::string version = "tbmconv 2.1\nMariaDB Connector/C " + client_library_version() + "\n";
    struct answer_case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<answer_case> cases = {
        {"help", {"--help"}, expected_usage},
        {"help after valid options", {"--dump", "--src=" + samples, "--dest=" + dump, "--help"}, expected_usage},
        {"help with anything after its prefix", {"--helpme"}, expected_usage},
        {"help before an unrecognised argument", {"--help", "--bogus"}, expected_usage},
        {"help ends the walk before a later invalid mode", {"--mode=1", "--help", "--mode=9"}, expected_usage},
        {"version", {"--version"}, version},
        {"version after valid options", {"--dump", "--src=" + samples, "--dest=" + dump, "--version"}, version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + describe(c.args));
        const run_result r = run_tbmconv(c.args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::is_empty(dest.path())) << "something was written";
    }
}

// The usage names the program as the user called it, through a link of another name too.
TEST(tbmconv_usage, names_the_program_as_it_was_called) {
    const tbm_test::temp_folder folder;
    const fs::path link = folder.path() / "dbf-import";
    fs::create_symlink(fs::absolute(TBM_TBMCONV), link);
    run_options options;
    options.program = link;
    const run_result help = run_tbmconv({"--help"}, options);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n', help.out.find('\n') + 1) + 1),
              "TBMCONV v2.1\nUsage: dbf-import OPTIONS\n");
    const run_result wrong = run_tbmconv({"--bogus"}, options);
    EXPECT_EQ(wrong.status, 255);
    EXPECT_NE(wrong.err.find("\nUsage: dbf-import OPTIONS\n"), std::string::npos) << wrong.err;
}

TEST(tbmconv_refusals, option_and_source_problems_end_on_standard_error) {
    const tbm_test::temp_folder dest;
    const std::string dump = dest.file("out.sql");
    const std::string missing = (dest.path() / "no-such-folder").string();
    const std::string mode_msg = "Invalid merge/overwrite mode\n";
    const std::string tab_msg = "Table names file does not exist.\nPlease verify the correct path/name was given.\n";
    const std::string code_page_msg =
        "Unknown code page.\nGive a code page number (such as 866 or 1251), a name (such as UTF-8 or KOI8-R) or raw.\n";
    const std::string version_msg = "Invalid MySQL server version (expected MAJOR.MINOR.PATCH, each part 0 to 255)\n";
    const std::string rows_msg =
        "Invalid number of rows per INSERT statement (expected a whole number from 1 to 4294967295)\n";
    const std::string engine_msg =
        "Invalid table engine (expected a name of letters, digits and underscores, such as MyISAM, InnoDB or Aria)\n";
    const std::string timeout_msg = "Invalid timeout (expected a whole number of seconds from 1 to 86400)\n";
    const std::string jobs_msg = "Invalid number of jobs (expected a whole number of sessions from 1 to 64)\n";
    const std::vector<std::string> base = {"--dump", "--src=" + samples, "--dest=" + dump};
    auto with = [&](std::string extra) {
        auto args = base;
        args.push_back(std::move(extra));
        return args;
    };
    const std::vector<refusal_case> cases = {
        {"mode 4", with("--mode=4"), mode_msg, ""},
        {"mode with a leading zero", with("--mode=02"), mode_msg, ""},
        {"mode with a blank", with("--mode= 1"), mode_msg, ""},
        {"empty mode", with("--mode="), mode_msg, ""},
        {"negative mode", with("--mode=-1"), mode_msg, ""},
        {"mode with a sign", with("--mode=+1"), mode_msg, ""},
        {"mode with trailing text", with("--mode=1x"), mode_msg, ""},
        {"mode beyond any integer", with("--mode=99999999999999999999"), mode_msg, ""},
        {"list file missing", with("--tab_file=" + missing), tab_msg, ""},
        {"list file is a folder", with("--tab_file=" + samples), tab_msg, ""},
        {"no source", {"--dump", "--dest=" + dump}, "You should specify path to DBF database\n", ""},
        {"empty source", {"--dump", "--src=", "--dest=" + dump}, "You should specify path to DBF database\n", ""},
        {"no destination",
         {"--dump", "--src=" + samples},
         "You should specify destination MySQL database or dump file name\n",
         ""},
        {"a later empty destination overrides",
         {"--dump", "--src=" + samples, "--dest=" + dump, "--dest="},
         "You should specify destination MySQL database or dump file name\n",
         ""},
        {"source is a file",
         {"--dump", "--src=" + samples + "/orders.dbf", "--dest=" + dump},
         "You should enter path to DBF database, not a file name\n",
         ""},
        {"source missing",
         {"--dump", "--src=" + missing, "--dest=" + dump},
         "Path to DBF database does not exist.\nPlease verify the correct path was given.\n",
         ""},
        {"version with two parts", with("--mysqlv=10.11"), version_msg, ""},
        {"version with four parts", with("--mysqlv=10.11.0.1"), version_msg, ""},
        {"version with a suffix", with("--mysqlv=10.11.0-MariaDB"), version_msg, ""},
        {"version part too large", with("--mysqlv=4.256.0"), version_msg, ""},
        {"version with letters", with("--mysqlv=a.b.c"), version_msg, ""},
        {"version with an empty part", with("--mysqlv=4..1"), version_msg, ""},
        {"empty version", with("--mysqlv="), version_msg, ""},
        {"unknown code page name", with("--cp=klingon"), code_page_msg, ""},
        {"code page number nobody has", with("--cp=99999"), code_page_msg, ""},
        {"code page asking the converter to skip", with("--cp=UTF-8//IGNORE"), code_page_msg, ""},
        {"empty code page", with("--cp="), code_page_msg, ""},
        {"no rows", with("--rows=0"), rows_msg, ""},
        {"empty rows", with("--rows="), rows_msg, ""},
        {"negative rows", with("--rows=-5"), rows_msg, ""},
        {"rows with a leading zero", with("--rows=010"), rows_msg, ""},
        {"rows with trailing text", with("--rows=10x"), rows_msg, ""},
        {"rows beyond 32 bits", with("--rows=4294967296"), rows_msg, ""},
        {"empty engine", with("--engine="), engine_msg, ""},
        {"engine with a blank", with("--engine=Inno DB"), engine_msg, ""},
        {"engine with table options after it", with("--engine=InnoDB ROW_FORMAT=COMPRESSED"), engine_msg, ""},
        {"engine closing the statement", with("--engine=MyISAM;DROP DATABASE mysql"), engine_msg, ""},
        {"engine in backquotes", with("--engine=`InnoDB`"), engine_msg, ""},
        {"engine of digits only", with("--engine=1"), engine_msg, ""},
        {"empty reject file name", with("--rejects="), "You should specify the reject file name after --rejects=\n", ""},
        {"empty report file name", with("--report="), "You should specify the report file name after --report=\n", ""},
        {"reject file is a folder", with("--rejects=" + samples), "The reject file name should specify a file, not folder.\n",
         ""},
        {"report file in a missing folder", with("--report=" + missing + "/r.json"),
         "The report file path does not exist.\nPlease verify the correct path was given.\n", ""},
        {"reject file over the dump", with("--rejects=" + dump), "The reject file would overwrite the dump file.\n", ""},
        {"report file over a table of the source", with("--report=" + samples + "/ORDERS.DBF"),
         "The report file would overwrite a file of the DBF database.\n", ""},
        {"report and reject file the same",
         {"--dump", "--src=" + samples, "--dest=" + dump, "--rejects=" + dest.file("x.sql"), "--report=" + dest.file("x.sql")},
         "The reject file and the report file should be two different files.\n", ""},
        {"no timeout", with("--timeout=0"), timeout_msg, ""},
        {"empty timeout", with("--timeout="), timeout_msg, ""},
        {"timeout beyond a day", with("--timeout=86401"), timeout_msg, ""},
        {"timeout with a unit", with("--timeout=10s"), timeout_msg, ""},
        {"negative timeout", with("--timeout=-1"), timeout_msg, ""},
        {"no jobs", with("--jobs=0"), jobs_msg, ""},
        {"empty jobs", with("--jobs="), jobs_msg, ""},
        {"more jobs than sessions allowed", with("--jobs=65"), jobs_msg, ""},
        {"jobs as a word", with("--jobs=all"), jobs_msg, ""},
    };
    expect_refusals(cases, dest.path());
}

// The first failing check wins, in the published order: options as they come, then
// unrecognised arguments, then source and destination, then port, then the destination itself.
TEST(tbmconv_refusals, checks_run_in_order) {
    const tbm_test::temp_folder dest;
    const std::string dump = dest.file("out.sql");
    const std::string missing = (dest.path() / "no-such-folder").string();
    const std::string mode_msg = "Invalid merge/overwrite mode\n";
    const std::string tab_msg = "Table names file does not exist.\nPlease verify the correct path/name was given.\n";
    const std::vector<refusal_case> cases = {
        {"an invalid option before an unrecognised one", {"--bogus", "--mode=9"}, mode_msg, ""},
        {"the first of two invalid options", {"--mode=9", "--tab_file=" + missing}, mode_msg, ""},
        {"the first of two invalid options, reversed", {"--tab_file=" + missing, "--mode=9"}, tab_msg, ""},
        {"an invalid mode before help", {"--mode=9", "--help"}, mode_msg, ""},
        {"unrecognised before a missing source", {"--dest=shop", "--bogus"}, usage_refusal, ""},
        {"source before destination", {"--dump"}, "You should specify path to DBF database\n", ""},
        {"destination before the source folder is looked at",
         {"--src=" + missing},
         "You should specify destination MySQL database or dump file name\n",
         ""},
        {"source folder before the port",
         {"--src=" + missing, "--dest=shop", "--port=0"},
         "Path to DBF database does not exist.\nPlease verify the correct path was given.\n",
         ""},
        {"port before the destination database",
         {"--src=" + samples, "--dest=shop", "--port=0"},
         "",
         "Error:\nInvalid port number\n"},
        {"letters as port", {"--src=" + samples, "--dest=shop", "--port=abc"}, "", "Error:\nInvalid port number\n"},
        {"a dump needs no port",
         {"--dump", "--src=" + samples, "--dest=" + missing + "/out.sql", "--port=0"},
         "",
         "Error:\nDestination path does not exist. Please verify the correct path was given.\n"},
    };
    expect_refusals(cases, dest.path());
}

TEST(tbmconv_refusals, unusable_dump_destinations_are_reported_as_errors) {
    tbm_test::temp_folder dest;
    fs::permissions(dest.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dest.path() / "folder");
    const std::string read_only = dest.file("read-only.sql");
    tbm_test::write_file(read_only, std::string_view("keep me"));
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    struct dest_case {
        const char* name;
        std::string dest;
        std::string message;
    };
    const std::vector<dest_case> cases = {
        {"a folder", dest.file("folder"), "Destination name should specify a file, not folder."},
        {"a read-only file", read_only, "Destination name specifies an existing read-only file."},
        {"in a missing folder", dest.file("missing/out.sql"),
         "Destination path does not exist. Please verify the correct path was given."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_options options;
        options.drop_root = true;  // root may write any file; an ordinary user may not
        const run_result r = run_tbmconv({"--dump", "--src=" + samples, "--dest=" + c.dest}, options);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Error:\n" + c.message + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(tbm_test::read_file(read_only).size(), 7u) << "the read-only file was changed";
    EXPECT_FALSE(fs::exists(dest.path() / "missing"));
}

// A dump named over a file the run reads would destroy the data it converts: refused before
// anything is deleted or opened, however the name reaches the file.
TEST(tbmconv_refusals, a_dump_over_a_file_of_the_source_is_refused_and_the_file_kept) {
    const tbm_test::temp_folder work;
    const fs::path source = work.path() / "db";
    fs::copy(samples, source);
    // Companions the samples lack: a structural index, a database container, a code page file.
    tbm_test::write_file(source / "orders.cdx", std::string_view("index bytes"));
    tbm_test::write_file(source / "shop.dbc", std::string_view("container bytes"));
    tbm_test::write_file(source / "regions.cpg", std::string_view("1252"));
    fs::create_symlink(source / "customers.dbt", work.path() / "link.sql");
    fs::create_hard_link(source / "products.fpt", work.path() / "hard.sql");
    const auto snapshot = [&] {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& entry : fs::directory_iterator(source))
            files[entry.path().filename().string()] = tbm_test::read_file(entry.path());
        return files;
    };
    const auto before = snapshot();
    const std::string db = source.string();

    struct source_case {
        const char* name;
        std::string dest;
        std::string source_file;  // the file the message names
    };
    const std::vector<source_case> cases = {
        {"the table file", db + "/orders.dbf", db + "/orders.dbf"},
        {"its memo file", db + "/customers.dbt", db + "/customers.dbt"},
        {"an index file", db + "/orders.cdx", db + "/orders.cdx"},
        {"the database container", db + "/shop.dbc", db + "/shop.dbc"},
        {"a code page file", db + "/regions.cpg", db + "/regions.cpg"},
        {"another spelling of the path", db + "/../db/./regions.dbf", db + "/regions.dbf"},
        {"a symbolic link to a memo file", work.file("link.sql"), db + "/customers.dbt"},
        {"a hard link to a memo file", work.file("hard.sql"), db + "/products.fpt"},
        // Not there yet, but a table of the folder would find it as its memo file.
        {"a new memo file name in the folder", db + "/ORDERS.FPT", db + "/ORDERS.FPT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_tbmconv({"--dump", "--mysqlv=10.11.0", "--src=" + db, "--dest=" + c.dest});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Error:\nDestination name specifies a file of the DBF database (" + c.source_file +
                             "). Please choose another dump file name.\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(snapshot() == before) << "a source file was changed, deleted or added";
    EXPECT_TRUE(fs::is_symlink(work.path() / "link.sql"));
    EXPECT_EQ(fs::hard_link_count(work.path() / "hard.sql"), 2u);

    // A dump of another kind of name beside the tables is what the user asked for.
    const run_result r = run_tbmconv({"--dump", "--src=" + db, "--dest=" + db + "/out.sql"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GT(fs::file_size(source / "out.sql"), 0u);
}

TEST(tbmconv_refusals, unreachable_server_is_reported_and_the_run_fails) {
    const run_result r = run_tbmconv(
        {"--src=" + samples, "--dest=shop", "--mysqlh=127.0.0.1", "--port=" + std::to_string(tbm_test::closed_port())});
    ASSERT_FALSE(r.timed_out);
    // Reported like any MySQL error, and since nothing could be converted the status says so:
    // a script must not take it for a finished conversion.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << r.out;
    // Today's client library reports a refused connection as 2002, older ones as 2003: the
    // user reads the same advice for both.
    EXPECT_NE(r.out.find("Can't connect to the MySQL server. Check to verify that MySQL server "
                         "is launched and the correct host/port values were given."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(tbmconv_trace, never_holds_the_password) {
    const tbm_test::temp_folder folder;
    const std::string trace = folder.file("trace.txt");
    run_options options;
    options.environment["TBM_TRACE"] = trace + ":1";
    // The settings are stored (and traced) before the port is found invalid.
    const run_result r = run_tbmconv(
        {"--src=" + samples, "--dest=shop", "--mysqlu=admin", "--mysqlp=Sesame-4711", "--port=0"}, options);
    EXPECT_EQ(r.status, 255);
    const auto bytes = tbm_test::read_file(trace);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("parse_cmd_line"), std::string::npos) << "the trace was not written";
    EXPECT_NE(text.find("admin"), std::string::npos) << "the connection settings were not traced";
    EXPECT_EQ(text.find("Sesame-4711"), std::string::npos);
}

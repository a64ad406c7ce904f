/*
 * Runs the standard mariadb client as a child process, turns its batch-mode output into rows, and
 * builds on that a byte-exact snapshot of a database. Column names come first from
 * information_schema. Then one script per database is run, and its output is read back table by
 * table in the same order the script was written. Each cell travels as '-' or '+' plus hex, so
 * NULLs and arbitrary bytes survive the text channel, and rows are sorted so two snapshots compare
 * as multisets. describe_differences pairs tables by name and reports differences in definitions,
 * columns and rows, while database_guard and as_admin use the same client for setting up and
 * tearing down test databases and users.
 */
#include "server_snapshot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/test_folder.h"
#include "toolkit/tk_error_converter.h"

// The child's environment is built from this, so every variable of the test passes through except
// MYSQL_PWD.
extern char** environ;

namespace tbm_agent_test {

namespace {

std::string read_text(const std::filesystem::path& file) {
    const auto bytes = tbm_test::read_file(file);
    return std::string(bytes.begin(), bytes.end());
}

// Batch mode writes a zero byte, a tab, a line feed and a backslash inside a value as \0, \t,
// \n and \\, so a line is a row and a tab separates its columns.
std::string unescape_batch(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as it is; any other backslash takes the next
        // character, so the text a\tb becomes a, tab, b.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
            case '0': out += '\0'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            // Any other escaped character, the backslash itself included, stands for itself, so
            // two backslashes yield one.
            default: out += next; break;
        }
    }
    return out;
}

// Always gives at least one part; adjacent separators or one at either end give empty parts, so
// "a,,b" split on ',' is "a", "", "b".
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::vector<std::vector<std::string>> batch_rows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    for (auto& line : split(out, '\n')) {
        // Skipping empty lines drops the empty part that follows the final line feed of the
        // output.
        if (line.empty()) continue;
        std::vector<std::string> row;
        for (const auto& field : split(line, '\t')) row.push_back(unescape_batch(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string from_hex(const std::string& hex) {
    // Each pair of hex digits becomes one byte, so "4142" gives "AB"; std::stoi throws on a pair
    // that is not hexadecimal.
    if (hex.size() % 2 != 0) throw std::runtime_error("odd hexadecimal text from the client: " + hex);
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Doubles any backquote inside the name, so a`b becomes `a``b`.
std::string quoted(const std::string& name) {
    std::string q = "`";
    for (const char c : name) {
        if (c == '`') q += '`';
        q += c;
    }
    return q + "`";
}

// A text literal for the client's statements; the test's own database names only.
std::string literal(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        // Quote and backslash each get a backslash before them, so O'Brien becomes 'O\'Brien'.
        if (c == '\'' || c == '\\') q += '\\';
        q += c;
    }
    return q + "'";
}

// NULL is '-'; any other value is '+' and the hexadecimal of its bytes as stored (CAST to
// BINARY keeps them as they are: no character set conversion, no rounding of numbers).
std::string cell_expression(const std::string& column) {
    const std::string c = quoted(column);
    return "IF(" + c + " IS NULL,'-',CONCAT('+',HEX(CAST(" + c + " AS BINARY))))";
}

cell decode_cell(const std::string& text) {
    // Reverses cell_expression: "-" is NULL, "+" alone is an empty value (not NULL), "+4142" is
    // "AB".
    if (text == "-") return std::nullopt;
    if (text.empty() || text[0] != '+') throw std::runtime_error("unexpected cell text from the client: " + text);
    return from_hex(text.substr(1));
}

}  // namespace

client_result run_client(const tbm_test::server_settings& server, const std::vector<std::string>& args,
                         const std::filesystem::path& input) {
    // The capture folder must outlive the child, since both output files are read after it exits.
    const tbm_test::temp_folder capture;
    const std::string out_file = capture.file("out");
    const std::string err_file = capture.file("err");
    // Without input the child reads /dev/null, so it never waits on the test's own standard input.
    const std::string in_file = input.empty() ? std::string("/dev/null") : input.string();

    std::vector<std::string> argv_texts = {"mariadb", "--no-defaults", "--host=" + server.host,
                                           "--port=" + std::to_string(server.port), "--user=" + server.user};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts;
    // Any inherited MYSQL_PWD is dropped, so the child sees exactly one, the server's password.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("MYSQL_PWD=", 0) != 0) env_texts.emplace_back(*e);
    env_texts.push_back("MYSQL_PWD=" + server.password);
    std::vector<char*> argv;
    // argv and envp point into the strings of argv_texts and env_texts, which must stay unchanged
    // until posix_spawnp returns.
    for (auto& t : argv_texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& t : env_texts) envp.push_back(t.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens its three standard streams before mariadb starts; out and err are created or
    // truncated with mode 0600.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    // posix_spawnp searches PATH for mariadb and reports failure through its return value rather
    // than errno.
    const int spawned = ::posix_spawnp(&child, "mariadb", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start the mariadb client");
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    client_result result;
    // Mirrors a shell: a normal exit gives its code, and a signal gives 128 plus its number, so
    // SIGKILL (9) gives 137; otherwise status keeps its -1.
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.status = 128 + WTERMSIG(wait_status);
    result.out = read_text(out_file);
    result.err = read_text(err_file);
    return result;
}

std::vector<std::vector<std::string>> client_rows(const tbm_test::server_settings& server, const std::string& sql) {
    // The binary character set: the bytes come back exactly as the server holds them.
    const client_result r =
        run_client(server, {"--default-character-set=binary", "--batch", "--skip-column-names", "-e", sql});
    // Any text on standard error counts as failure, even with exit status 0; the statements in the
    // message are cut to 2000 characters.
    if (r.status != 0 || !r.err.empty())
        throw std::runtime_error("the client failed (status " + std::to_string(r.status) + "): " + r.err +
                                 "\nstatements: " + sql.substr(0, 2000));
    return batch_rows(r.out);
}

std::string server_version_text(const tbm_test::server_settings& server) {
    const auto rows = client_rows(server, "SELECT VERSION()");
    if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("no server version");
    // "10.11.6-MariaDB-0+deb12u1" -> "10.11.6"
    const std::string& text = rows[0][0];
    std::size_t end = 0;
    int dots = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
        if (text[end] == '.' && ++dots == 3) break;
        ++end;
    }
    return text.substr(0, end);
}

std::vector<table_snapshot> read_database(const tbm_test::server_settings& server, const std::string& database) {
    std::map<std::string, std::vector<std::string>> columns;
    // Names come back as hex so any byte in them survives batch mode; the map orders tables by
    // their decoded names, and ORDINAL_POSITION keeps each table's columns in table order.
    for (const auto& row :
         client_rows(server, "SELECT HEX(TABLE_NAME), HEX(COLUMN_NAME) FROM information_schema.COLUMNS "
                             "WHERE TABLE_SCHEMA = " +
                                 literal(database) + " ORDER BY TABLE_NAME, ORDINAL_POSITION")) {
        if (row.size() != 2) throw std::runtime_error("unexpected column list from the client");
        columns[from_hex(row[0])].push_back(from_hex(row[1]));
    }
    std::vector<table_snapshot> tables;
    // No tables (or no such database) gives an empty result without a second client run.
    if (columns.empty()) return tables;

    // One client run for the whole database: per table its row count, its CREATE text (one
    // line in batch mode) and its rows.
    std::string script = "USE " + quoted(database) + ";";
    // With skip-column-names, result sets run together, so the COUNT row is what tells the reader
    // below how many rows belong to each table.
    for (const auto& [table, names] : columns) {
        std::string select;
        for (const auto& column : names) select += (select.empty() ? "" : ", ") + cell_expression(column);
        script += "SELECT COUNT(*) FROM " + quoted(table) + "; SHOW CREATE TABLE " + quoted(table) + "; SELECT " +
                  select + " FROM " + quoted(table) + ";";
    }
    const auto rows = client_rows(server, script);
    std::size_t at = 0;
    // Throws rather than reading past the end when the output is shorter than the counts promise.
    auto next = [&]() -> const std::vector<std::string>& {
        if (at == rows.size()) throw std::runtime_error("the client's output of " + database + " ends early");
        return rows[at++];
    };
    // Walks the same map in the same order the script was built from, which is what lets the rows
    // be consumed by position.
    for (const auto& [table, names] : columns) {
        table_snapshot t;
        t.name = table;
        t.columns = names;
        const std::size_t count = std::stoul(next().at(0));
        const auto& create = next();
        // SHOW CREATE TABLE gives the name and the text in two columns; only the text is kept.
        if (create.size() != 2) throw std::runtime_error("unexpected SHOW CREATE TABLE output for " + table);
        t.create_text = create[1];
        for (std::size_t i = 0; i < count; ++i) {
            const auto& row = next();
            if (row.size() != names.size()) throw std::runtime_error("a row of " + table + " has the wrong width");
            std::vector<cell> cells;
            for (const auto& text : row) cells.push_back(decode_cell(text));
            t.rows.push_back(std::move(cells));
        }
        // std::optional puts NULL before any value and vectors compare element by element, so the
        // server's row order does not matter; set_difference in describe_differences relies on
        // this sort.
        std::sort(t.rows.begin(), t.rows.end());
        tables.push_back(std::move(t));
    }
    // Leftover rows mean the output held more than the counts accounted for.
    if (at != rows.size()) throw std::runtime_error("the client's output of " + database + " has extra rows");
    return tables;
}

std::string show_cell(const cell& c) {
    if (!c) return "NULL";
    std::string s = "'";
    for (const char ch : *c) {
        const auto b = static_cast<unsigned char>(ch);
        // Printable ASCII stays except backslash and quote; everything else becomes \xHH, so a
        // line feed shows as \x0A and a quote as \x27.
        if (b >= 0x20 && b < 0x7f && ch != '\\' && ch != '\'') {
            s += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        }
    }
    return s + "'";
}

std::string describe_differences(const std::vector<table_snapshot>& a, const std::vector<table_snapshot>& b,
                                 const std::string& label_a, const std::string& label_b, std::size_t limit) {
    std::ostringstream out;
    std::map<std::string, const table_snapshot*> in_b;
    // Each match is erased from in_b, so whatever remains after the loop exists only in b and is
    // reported at the end in name order.
    for (const auto& t : b) in_b[t.name] = &t;
    for (const auto& ta : a) {
        const auto found = in_b.find(ta.name);
        if (found == in_b.end()) {
            out << "table " << ta.name << ": only in " << label_a << "\n";
            continue;
        }
        const table_snapshot& tb = *found->second;
        in_b.erase(found);
        if (ta.create_text != tb.create_text)
            out << "table " << ta.name << ": definitions differ\n  " << label_a << ": " << ta.create_text << "\n  "
                << label_b << ": " << tb.create_text << "\n";
        // Cells pair by position, so rows are compared only when both column lists are identical.
        if (ta.columns != tb.columns) {
            out << "table " << ta.name << ": columns differ, rows not compared\n";
            continue;
        }
        std::vector<std::vector<cell>> only_a;
        std::vector<std::vector<cell>> only_b;
        // Works on sorted rows and counts duplicates: a row twice in a and once in b lands once in
        // only_a.
        std::set_difference(ta.rows.begin(), ta.rows.end(), tb.rows.begin(), tb.rows.end(), std::back_inserter(only_a));
        std::set_difference(tb.rows.begin(), tb.rows.end(), ta.rows.begin(), ta.rows.end(), std::back_inserter(only_b));
        if (only_a.empty() && only_b.empty()) continue;
        out << "table " << ta.name << ": " << ta.rows.size() << " rows in " << label_a << ", " << tb.rows.size()
            << " in " << label_b << "; " << only_a.size() << " only in " << label_a << ", " << only_b.size()
            << " only in " << label_b << "\n";
        // Rows that differ pair up in sorted order when the difference is in a late column,
        // which is the common case (a key or name first, a mangled value after it).
        const std::size_t pairs = std::min(only_a.size(), only_b.size());
        // The first `pairs` rows of each side are shown as pairs, labelled by their first cell;
        // with 3 rows only in a and 1 only in b, there is one paired line and two "only in" lines
        // for a.
        for (std::size_t r = 0; r < std::min(pairs, limit); ++r) {
            out << "  row " << show_cell(only_a[r][0]) << ":";
            for (std::size_t c = 0; c < ta.columns.size(); ++c)
                if (only_a[r][c] != only_b[r][c])
                    out << " column " << ta.columns[c] << ": " << label_a << " " << show_cell(only_a[r][c]) << ", "
                        << label_b << " " << show_cell(only_b[r][c]) << ";";
            out << "\n";
        }
        // The unpaired rest of the longer side, at most `limit` more lines.
        for (std::size_t r = pairs; r < std::min(only_a.size(), pairs + limit); ++r)
            out << "  row " << show_cell(only_a[r][0]) << ": only in " << label_a << "\n";
        for (std::size_t r = pairs; r < std::min(only_b.size(), pairs + limit); ++r)
            out << "  row " << show_cell(only_b[r][0]) << ": only in " << label_b << "\n";
    }
    for (const auto& [name, t] : in_b) out << "table " << name << ": only in " << label_b << "\n";
    return out.str();
}

std::string friendly(int mysql_number) {
    // The MySQL number is offset by tk_mysql_error_base before the lookup; an empty text fails the
    // current test but is still returned.
    const tk_error_converter messages(mysql_error_messages_count, mysql_error_messages);
    std::string text = messages.convert(tk_mysql_error_base + mysql_number);
    EXPECT_FALSE(text.empty()) << mysql_number << " has no friendly text";
    // Line feeds become spaces so the text matches the console's one-line form.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

database_guard::database_guard(const tbm_test::server_settings& server, std::string name, std::string user)
    : server_(server), name_(std::move(name)), user_(std::move(user)) {
    // Cleaning up at construction removes what an earlier run may have left before the test
    // begins.
    cleanup();
}

database_guard::~database_guard() {
    // Exceptions are swallowed because one thrown from a destructor during stack unwinding would
    // terminate the program.
    try {
        cleanup();
    } catch (...) {
    }
}

void database_guard::cleanup() {
    client_rows(server_, "DROP DATABASE IF EXISTS `" + name_ + "`");
    // The user is dropped only when a name was given, and only for the '%' host.
    if (!user_.empty()) client_rows(server_, "DROP USER IF EXISTS '" + user_ + "'@'%'");
}

void as_admin(const tbm_test::server_settings& server, const std::string& sql) {
    // server.admin is a shell command line; the statements go to its standard input and its output
    // is discarded.
    std::FILE* client = ::popen((server.admin + " >/dev/null 2>&1").c_str(), "w");
    if (client == nullptr) throw std::runtime_error("cannot run the administrator's client");
    std::fwrite(sql.data(), 1, sql.size(), client);
    // pclose gives the child's wait status, so any nonzero exit or a signal throws.
    if (::pclose(client) != 0) throw std::runtime_error("the administrator's client failed: " + sql);
}

}  // namespace tbm_agent_test
